#include "tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <string>

#include "gtk/session_bus.hpp"

namespace tray {
namespace {

struct Item {
  const char* id;
  const char* text;
};

constexpr std::array<Item, 3> items = {{{"show", "显示主窗口"}, {"disconnect", "断开连接"}, {"quit", "退出"}}};
constexpr const char* tooltip = "澄舟 Velmora · 回国加速";

// Kept for the life of the process: the handler of every item, and the menu with its "show" item. The icon (the
// indicator's, or the XEmbed one alone), and the items by id, until removed.
std::function<void(std::string_view)>* handler = nullptr;
GtkWidget* menu = nullptr;
GtkWidget* show_item = nullptr;
AppIndicator* shown = nullptr;
GtkStatusIcon* shown_alone = nullptr;
std::array<GtkWidget*, items.size()> entries{};

void activated(GtkMenuItem*, gpointer id) { (*handler)(static_cast<const char*>(id)); }

// Without a StatusNotifier host the indicator falls back to an icon in the desktop's XEmbed tray. The library's
// own icon is named after GTK has shown it, and GTK re-creates the window of a shown icon to name it, which it
// reports as a critical about that window's updates; its middle-click handler takes the icon for a widget (another
// critical, and the window never shows). The indicator below makes an icon of its own, without a name (only the
// tray's order of icons would use it) and with its own middle click.
struct Indicator {
  AppIndicator parent;
};
struct IndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(Indicator, indicator, APP_INDICATOR_TYPE)

// The fallback icon's image file; kept for the life of the process, as the fallback may come at any time.
std::string fallback_image;

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// Left and right click open the menu, as StatusNotifier hosts do.
void open_menu(GtkStatusIcon*, gpointer) { gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr); }

void open_menu_on_request(GtkStatusIcon* icon, guint, guint, gpointer) { open_menu(icon, nullptr); }

// A middle click on the icon is the secondary activation, as a StatusNotifier host reports it: the "show" item.
gboolean released_on_icon(GtkStatusIcon* icon, GdkEventButton* event, gpointer) {
  if (event->button != 2) return FALSE;
  // Only a release over the icon counts, as for a press that the pointer took away and let go elsewhere.
  GdkRectangle area{};
  if (!gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) return FALSE;
  const bool over = event->x_root >= area.x && event->x_root < area.x + area.width && event->y_root >= area.y &&
                    event->y_root < area.y + area.height;
  if (!over || !gtk_widget_is_sensitive(show_item)) return FALSE;
  gtk_widget_activate(show_item);
  return TRUE;
}

GtkStatusIcon* xembed_icon() {
  GtkStatusIcon* icon = gtk_status_icon_new_from_file(fallback_image.c_str());
  gtk_status_icon_set_title(icon, tooltip);
  gtk_status_icon_set_tooltip_text(icon, tooltip);
  g_signal_connect(icon, "activate", G_CALLBACK(open_menu), nullptr);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(open_menu_on_request), nullptr);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(released_on_icon), nullptr);
  return icon;
}

GtkStatusIcon* fall_back(AppIndicator*) { return xembed_icon(); }

G_GNUC_END_IGNORE_DEPRECATIONS

void indicator_class_init(IndicatorClass* type) { APP_INDICATOR_CLASS(type)->fallback = fall_back; }
void indicator_init(Indicator*) {}

// The indicator looks the session bus up twice as it is made, once for itself and once to watch for the desktop's
// StatusNotifier watcher, and it makes the watcher's proxy from its own lookup's connection. GLib finishes each
// lookup on a thread of its own, so the watch's answer can come first, and then the proxy is made from no
// connection: a critical, and neither a StatusNotifier item nor the XEmbed icon. So while the indicator's own lookup
// is out, the messages that come in from the bus (the watch's answer among them) are held back in GDBus's message
// thread. The lookup's reference to the indicator is the sign that it has answered: it is given back then, which
// leaves only ours. The lookup needs nothing from the bus, as the process is connected already (session_bus).
struct Gate {
  GMutex lock;
  GCond opened_signal;
  bool opened = false;
  guint filter = 0;
};
Gate gate;

GDBusMessage* hold_until_opened(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming) return message;
  g_mutex_lock(&gate.lock);
  while (!gate.opened) g_cond_wait(&gate.opened_signal, &gate.lock);
  g_mutex_unlock(&gate.lock);
  return message;
}

void open_gate() {
  if (gate.filter == 0) return;
  g_mutex_lock(&gate.lock);
  gate.opened = true;
  g_cond_broadcast(&gate.opened_signal);
  g_mutex_unlock(&gate.lock);
  g_dbus_connection_remove_filter(session_bus::connection(), gate.filter);
  gate.filter = 0;
}

void toggled(gpointer, GObject*, gboolean only_ours) {
  if (only_ours) open_gate();
}

}  // namespace

Status setup(const std::filesystem::path& icon_file, std::function<void(std::string_view)> on_item) {
  handler = new std::function<void(std::string_view)>(std::move(on_item));

  menu = gtk_menu_new();
  if (menu == nullptr) return fail("创建托盘菜单失败");
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
    if (entry == nullptr) return fail(std::string("创建托盘菜单项失败：") + item.id);
    gtk_widget_set_name(entry, item.id);
    g_signal_connect(entry, "activate", G_CALLBACK(activated), const_cast<char*>(item.id));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    if (std::string_view(item.id) == "show") show_item = entry;
    entries[i] = entry;
  }
  gtk_widget_show_all(menu);

  // The host draws the icon from a file: the icon's folder is the theme path and its base name the icon name.
  fallback_image = icon_file.string();
  const std::string folder = icon_file.parent_path().string();
  const std::string name = icon_file.stem().string();
  GDBusConnection* bus = session_bus::connection();
  // Without the bus there is no StatusNotifier host to find, and on a connection the bus has closed, the indicator's
  // watch for one would be a critical (GIO reports a subscription it cannot send so): the XEmbed icon alone.
  if (bus == nullptr || g_dbus_connection_is_closed(bus)) {
    shown_alone = xembed_icon();
    return {};
  }
  gate.filter = g_dbus_connection_add_filter(bus, hold_until_opened, nullptr, nullptr);
  auto* indicator = static_cast<AppIndicator*>(g_object_new(indicator_get_type(), "id", "main", "category",
                                                            "ApplicationStatus", "icon-name", name.c_str(),
                                                            "icon-theme-path", folder.c_str(), nullptr));
  g_object_add_toggle_ref(G_OBJECT(indicator), toggled, nullptr);
  g_object_unref(indicator);
  app_indicator_set_title(indicator, tooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // StatusNotifier hosts open the menu on a click, and so does the fallback icon on a left click; the middle click
  // (the secondary activation) shows the window, as "显示主窗口" does.
  app_indicator_set_secondary_activate_target(indicator, show_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  shown = indicator;
  return {};
}

bool activate(std::string_view item_id) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].id != item_id || entries[i] == nullptr) continue;
    gtk_menu_item_activate(GTK_MENU_ITEM(entries[i]));
    return true;
  }
  return false;
}

void remove() {
  // The menu and its items go with the icon.
  entries.fill(nullptr);
  if (shown != nullptr) {
    // An indicator taken away before its lookup has answered no longer needs the bus's messages held.
    open_gate();
    app_indicator_set_status(shown, APP_INDICATOR_STATUS_PASSIVE);
    g_object_remove_toggle_ref(G_OBJECT(shown), toggled, nullptr);
    shown = nullptr;
  }
  if (shown_alone != nullptr) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(shown_alone, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(shown_alone);
    shown_alone = nullptr;
  }
}

}  // namespace tray
