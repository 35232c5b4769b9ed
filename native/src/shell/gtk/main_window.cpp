/*
 * Wraps the one GTK top-level window. The constructor applies the build's window settings and
 * icons and connects four signals, which feed close, state and size changes into
 * lib::on_window_event. restoring_ marks a show or un-minimize in progress until the next map, so
 * resized asks again for de-iconify instead of reporting a fresh minimize. window_state_ caches
 * the last state event for the maximize, full-screen and on-top queries, while minimized reads the
 * live GDK state. on_press keeps the latest button press for start_dragging, and command answers
 * the page's window commands by name in physical pixels.
 */
#include "main_window.hpp"

#include "build_context.hpp"
#include "lib.hpp"
#include "window_arguments.hpp"

namespace {

using nlohmann::json;

// The JSON shapes {width, height} and {x, y} shared by the size, position and monitor answers.
json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }
json position_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

}  // namespace

MainWindow::MainWindow(const AppState& state, const std::vector<app_icon::Pixbuf>& icons)
    : state_(state), window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  // The object holds its own reference, released in the destructor after gtk_widget_destroy.
  g_object_ref_sink(window_);
  const build_context::WindowSettings& settings = build_context::main_window;
  gtk_window_set_title(window_, std::string(settings.title).c_str());
  // The settings' doubles are truncated to whole pixels: 890 by 612 here.
  gtk_window_set_default_size(window_, static_cast<int>(settings.width), static_cast<int>(settings.height));
  GdkGeometry minimum{};
  minimum.min_width = static_cast<int>(settings.min_width);
  minimum.min_height = static_cast<int>(settings.min_height);
  // Only a minimum size is hinted (860 by 560); no maximum or aspect is set.
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (settings.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, settings.decorations ? TRUE : FALSE);

  GList* list = nullptr;
  // g_list_free frees only the list cells; the pixbufs stay owned by icons.
  for (const app_icon::Pixbuf& icon : icons) list = g_list_append(list, icon.get());
  gtk_window_set_icon_list(window_, list);
  g_list_free(list);

  // Each handler gets this as user data, so the object must outlive the window; the destructor
  // destroys the window before the object goes.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
}

MainWindow::~MainWindow() {
  if (last_press_) gdk_event_free(last_press_);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
}

void MainWindow::set_content(GtkWidget* content) {
  // The window holds one child, so any earlier content is removed first.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), old);
  gtk_container_add(GTK_CONTAINER(window_), content);
  gtk_widget_show(content);
}

void MainWindow::watch_presses(GtkWidget* content) {
  // Presses are recorded on the content widget, which receives the page's clicks, so
  // start_dragging has the latest one.
  g_signal_connect(content, "button-press-event", G_CALLBACK(on_press), this);
}

void MainWindow::close() {
  // A false answer lets the close go ahead, which here only hides the window; a true answer keeps
  // it as it is.
  if (!lib::on_window_event(*this, state_, lib::WindowEvent::close_requested)) gtk_widget_hide(GTK_WIDGET(window_));
}

Status MainWindow::show() {
  GtkWidget* widget = GTK_WIDGET(window_);
  if (!gtk_widget_get_visible(widget)) {
    restoring_ = true;
    // A window hidden because it was minimized keeps that mark and would be mapped minimized again, so drop the
    // mark first; on a hidden window this changes nothing on the screen.
    gtk_window_deiconify(window_);
  }
  gtk_widget_show(widget);
  return {};
}

Status MainWindow::unminimize() {
  // restoring_ is set only when there is a minimize to undo; deiconify is asked for either way.
  if (minimized()) restoring_ = true;
  gtk_window_deiconify(window_);
  return {};
}

Status MainWindow::set_focus() {
  // gtk_window_present also shows and raises the window besides giving it focus.
  gtk_window_present(window_);
  return {};
}

Status MainWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Result<bool> MainWindow::is_minimized() { return minimized(); }

bool MainWindow::minimized() const {
  // The window's own state, which a show or un-minimize updates at once, rather than the last state event, which
  // may still be on its way.
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void MainWindow::resized() {
  // Example: the window is hidden while minimized and shown again; if the window manager still
  // reports it iconified before the map, this asks for de-iconify again instead of passing a
  // minimize to lib.
  if (restoring_ && minimized()) {
    // A window manager that still maps the window minimized, or reports a minimize from before the show: ask
    // again rather than hide it to the tray a second time.
    gtk_window_deiconify(window_);
    return;
  }
  lib::on_window_event(*this, state_, lib::WindowEvent::resized);
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  return lib::on_window_event(*window, window->state_, lib::WindowEvent::close_requested) ? TRUE : FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Cached for command's maximize, full-screen and on-top queries; minimized does not use it.
  window->window_state_ = event->new_window_state;
  // Minimizing changes no size on X11; the state change is the resize that tells the window it is minimized.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) window->resized();
  return FALSE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<MainWindow*>(self)->resized();
  return FALSE;
}

gboolean MainWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  // Once mapped, the restore is over: any later minimize is a real one and reaches lib.
  static_cast<MainWindow*>(self)->restoring_ = false;
  return FALSE;
}

gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Only the latest press is kept; the copy outlives the signal, and the earlier copy is freed
  // here.
  if (window->last_press_) gdk_event_free(window->last_press_);
  window->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

Status MainWindow::start_dragging() {
  // The page asks after its own mousedown; the move starts from that press while the button is still held.
  if (last_press_ == nullptr) return fail("没有可用于拖动窗口的鼠标按下事件");
  const GdkEventButton& press = last_press_->button;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkModifierType modifiers{};
  gdk_window_get_device_position(press.window, gdk_seat_get_pointer(seat), nullptr, nullptr, &modifiers);
  // Button 1 tests GDK_BUTTON1_MASK, and button 3 shifts it by two to GDK_BUTTON3_MASK; a released
  // button fails rather than starting a drag that no held button drives.
  if ((modifiers & (GDK_BUTTON1_MASK << (press.button - 1))) == 0) return fail("鼠标按键已松开");
  // The press's root coordinates and time tie the move to that press.
  gtk_window_begin_move_drag(window_, static_cast<int>(press.button), static_cast<int>(press.x_root),
                             static_cast<int>(press.y_root), press.time);
  return {};
}

json MainWindow::monitor_json(GdkMonitor* monitor) const {
  // An unknown monitor answers JSON null.
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK gives logical pixels at an integer scale; at scale 2, a 1920 by 1080 monitor is reported
  // as 3840 by 2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", size_json(area.width * scale, area.height * scale)},
              {"position", position_json(area.x * scale, area.y * scale)},
              {"workArea",
               {{"position", position_json(work.x * scale, work.y * scale)},
                {"size", size_json(work.width * scale, work.height * scale)}}},
              {"scaleFactor", scale}};
}

Result<json> MainWindow::command(std::string_view name, const json& args) {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkDisplay* display = gtk_widget_get_display(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  // From the last state event, so a maximize still on its way is not yet seen here.
  const bool maximized = (window_state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;

  if (name == "minimize") {
    gtk_window_iconify(window_);
    return json(nullptr);
  }
  // Both names toggle by the cached state: maximized windows are unmaximized, others maximized.
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    if (maximized) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
    return json(nullptr);
  }
  if (name == "close") {
    close();
    return json(nullptr);
  }
  if (name == "start_dragging") {
    if (Status started = start_dragging(); !started) return fail(started.error());
    return json(nullptr);
  }
  if (name == "set_decorations") {
    const auto value = args.find("value");
    // A missing or non-boolean value fails without touching the window.
    if (value == args.end() || !value->is_boolean()) return fail("set_decorations 需要布尔值 value");
    gtk_window_set_decorated(window_, value->get<bool>() ? TRUE : FALSE);
    return json(nullptr);
  }

  if (name == "is_maximized") return json(maximized);
  if (name == "is_minimized") return json(minimized());
  if (name == "is_fullscreen") return json((window_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (name == "is_always_on_top") return json((window_state_ & GDK_WINDOW_STATE_ABOVE) != 0);
  if (name == "is_focused") return json(gtk_window_is_active(window_) != FALSE);
  if (name == "is_visible") return json(gtk_widget_get_visible(widget) != FALSE);
  if (name == "is_decorated") return json(gtk_window_get_decorated(window_) != FALSE);
  if (name == "is_resizable") return json(gtk_window_get_resizable(window_) != FALSE);
  // Answered as true without asking GTK; the window never changes these.
  if (name == "is_maximizable" || name == "is_minimizable" || name == "is_closable" || name == "is_enabled") {
    return json(true);
  }
  // A window without a title answers "".
  if (name == "title") return json(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (name == "scale_factor") return json(scale);
  if (name == "theme") return json("light");
  if (name == "get_all_windows") return json::array({std::string(build_context::main_window.label)});
  // Both names use gtk_window_get_size: at scale 2, 890 by 612 answers 1780 by 1224.
  if (name == "inner_size" || name == "outer_size") {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    return size_json(width * scale, height * scale);
  }
  // Inner and outer positions are the same value, gtk_window_get_position times the scale.
  if (name == "inner_position" || name == "outer_position") {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_, &x, &y);
    return position_json(x * scale, y * scale);
  }
  if (name == "cursor_position") {
    int x = 0;
    int y = 0;
    // The pointer's position on its screen, scaled like the other coordinates.
    gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), nullptr, &x, &y);
    return position_json(x * scale, y * scale);
  }
  if (name == "current_monitor") {
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    return monitor_json(gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr);
  }
  if (name == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (name == "available_monitors") {
    json monitors = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }
  if (name == "monitor_from_point") {
    const Result<ScreenPoint> point = point_argument(args);
    if (!point) return fail(point.error());
    // The point is divided back by the scale and truncated to whole numbers: (1001, 501) at scale
    // 2 becomes (500, 250).
    return monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(point.value().x / scale),
                                                         static_cast<int>(point.value().y / scale)));
  }
  // Activities and scenes exist only on mobile platforms.
  if (name == "activity_name" || name == "scene_identifier") return json(nullptr);
  // Any other name is an error that carries the name asked for.
  return fail("未知的窗口命令：" + std::string(name));
}
