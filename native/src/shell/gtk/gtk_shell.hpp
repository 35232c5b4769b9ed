#pragma once
#include <filesystem>
#include <optional>

#include "app_shell.hpp"
#include "app_state.hpp"
#include "gtk/main_window.hpp"
#include "gtk/page_view.hpp"

// The Linux host as the portable side sees it. Built before the window exists; the window and its page are
// attached when the application is built.
class GtkShell final : public Shell {
 public:
  explicit GtkShell(AppState& state) : state_(state) {}

  void attach(MainWindow& window, PageView& page);

  // The executable's own folder: the packaged sidecar, its geo data and other resources lie beside it.
  std::optional<std::filesystem::path> resource_dir() const override;
  std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const override;

  Window* window(std::string_view label) override;
  Status emit(std::string_view event, const nlohmann::json& payload) override;
  // The exit request: shutdown runs, the window is let go (quitting is set) and the event loop ends.
  void request_exit(int code) override;

  int exit_code() const { return exit_code_; }

 private:
  AppState& state_;
  MainWindow* window_ = nullptr;
  PageView* page_ = nullptr;
  int exit_code_ = 0;
};
