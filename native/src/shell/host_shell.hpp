#pragma once
#include <filesystem>
#include <optional>

#include "app_paths.hpp"
#include "app_shell.hpp"
#include "app_state.hpp"
#include "bridge_script.hpp"
#include "lib.hpp"

// A desktop host as the portable side sees it: built before the window exists, with the window "main" and its
// page attached when the application is built; resources lie beside the executable and events reach the page as
// scripts. The host itself ends its event loop.
template <class MainWindowType, class PageType>
class HostShell : public Shell {
 public:
  explicit HostShell(AppState& state) : state_(state) {}

  void attach(MainWindowType& window, PageType& page) {
    window_ = &window;
    page_ = &page;
  }

  // The executable's own folder: the packaged sidecar, its geo data and other resources lie beside it.
  std::optional<std::filesystem::path> resource_dir() const override { return app_paths::resource_dir(); }
  std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const override {
    return app_paths::resolve_resource(relative);
  }

  Window* window(std::string_view label) override {
    if (window_ == nullptr || label != lib::main_window) return nullptr;
    return window_;
  }

  Status emit(std::string_view event, const nlohmann::json& payload) override {
    if (page_ == nullptr) return fail("页面还没有创建");
    page_->evaluate(bridge_script::event_script(event, payload));
    return {};
  }

  // The exit request: shutdown runs, the window is let go (quitting is set) and the event loop ends.
  void request_exit(int code) override {
    exit_code_ = code;
    lib::shutdown(state_);
    if (window_ != nullptr) window_->close();
    end_event_loop(code);
  }

  int exit_code() const { return exit_code_; }

 protected:
  virtual void end_event_loop(int code) = 0;

 private:
  AppState& state_;
  MainWindowType* window_ = nullptr;
  PageType* page_ = nullptr;
  int exit_code_ = 0;
};
