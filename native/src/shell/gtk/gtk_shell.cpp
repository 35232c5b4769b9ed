/*
 * Ties the portable host to the GTK window and page that attach records; until attach runs, window
 * answers nothing and emit fails. Events reach the page by evaluating bridge_script's event
 * script. request_exit stores the code, shuts the app state down, closes the window and leaves the
 * GTK main loop.
 */
#include "gtk_shell.hpp"

#include <gtk/gtk.h>

#include "bridge_script.hpp"
#include "lib.hpp"
#include "os/process.hpp"

void GtkShell::attach(MainWindow& window, PageView& page) {
  window_ = &window;
  page_ = &page;
}

std::optional<std::filesystem::path> GtkShell::resource_dir() const {
  std::optional<std::filesystem::path> executable = os::current_exe();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

std::optional<std::filesystem::path> GtkShell::resolve_resource(const std::filesystem::path& relative) const {
  std::optional<std::filesystem::path> base = resource_dir();
  if (!base) return std::nullopt;
  return *base / relative;
}

Window* GtkShell::window(std::string_view label) {
  // Only the main window's label finds a window.
  if (window_ == nullptr || label != lib::main_window) return nullptr;
  return window_;
}

Status GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
  if (page_ == nullptr) return fail("页面还没有创建");
  page_->evaluate(bridge_script::event_script(event, payload));
  return {};
}

void GtkShell::request_exit(int code) {
  exit_code_ = code;
  lib::shutdown(state_);
  if (window_ != nullptr) window_->close();
  gtk_main_quit();
}
