#pragma once
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "app_shell.hpp"
#include "app_state.hpp"
#include "gtk/app_icon.hpp"

// The window "main": created from the build-time window settings, hidden to the tray by minimize and close
// (unless quitting), and moved, maximized and queried by the page's window commands.
class MainWindow final : public Window {
 public:
  MainWindow(const AppState& state, const std::vector<app_icon::Pixbuf>& icons);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk() const { return window_; }
  // Puts the widget (the page's view) in the window in place of what was there.
  void set_content(GtkWidget* content);
  // Lets the last button press on the content start a window move.
  void watch_presses(GtkWidget* content);
  // A close request, as the system's close command makes it: it hides the window unless quitting, and lets it
  // go while quitting.
  void close();

  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status hide() override;
  Result<bool> is_minimized() override;

  // One command of the window service ("minimize", "toggle_maximize", "is_maximized", ...).
  Result<nlohmann::json> command(std::string_view name, const nlohmann::json& args);

 private:
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer self);

  // Hands a resize to the window-event handler, unless it is the window manager's late answer to a show.
  void resized();
  bool minimized() const;
  Status start_dragging();
  nlohmann::json monitor_json(GdkMonitor* monitor) const;

  const AppState& state_;
  GtkWindow* window_;
  GdkWindowState window_state_ = static_cast<GdkWindowState>(0);
  GdkEvent* last_press_ = nullptr;
  // From a show or un-minimize of a hidden or minimized window until the window is mapped on the screen.
  bool restoring_ = false;
};
