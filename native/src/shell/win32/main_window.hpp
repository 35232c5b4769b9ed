#pragma once
#include <windows.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app_shell.hpp"
#include "app_state.hpp"
#include "win32/page.hpp"

// The window "main": created from the build-time window settings without the system's frame (the page draws its
// own title bar) yet resizable from its edges, hidden to the tray by minimize and close (unless quitting), and
// moved, maximized and queried by the page's window commands.
class MainWindow final : public Window {
 public:
  // `icon_large` and `icon_small` are the executable's icon in the system's two sizes.
  MainWindow(const AppState& state, HICON icon_large, HICON icon_small);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  // The page's view, fitted to the client area from now on.
  void set_page(Page* page);
  // Called when Windows ends the session (log-off, shut-down): the program must put things back now.
  void on_end_session(std::function<void()> ending) { end_session_ = std::move(ending); }
  // A close request, as the system's close command makes it: hides the window unless quitting, and lets it go
  // (destroys it) while quitting.
  void close();

  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status hide() override;
  Result<bool> is_minimized() override;

  // One command of the window service ("minimize", "toggle_maximize", "is_maximized", ...).
  Result<nlohmann::json> command(std::string_view name, const nlohmann::json& args);

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  double scale() const;
  void fit_page();
  void show_page(bool visible);

  const AppState& state_;
  HWND window_ = nullptr;
  Page* page_ = nullptr;
  bool decorations_;
  std::function<void()> end_session_;
};
