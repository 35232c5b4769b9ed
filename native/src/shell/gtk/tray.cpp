#include "tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <string>

namespace tray {
namespace {

struct Item {
  const char* id;
  const char* text;
};

constexpr std::array<Item, 3> items = {{{"show", "显示主窗口"}, {"disconnect", "断开连接"}, {"quit", "退出"}}};
constexpr const char* tooltip = "澄舟 Velmora · 回国加速";

// Kept for the life of the process: the handler of every item, and the items by id.
std::function<void(std::string_view)>* handler = nullptr;
std::array<GtkWidget*, items.size()> entries{};

void activated(GtkMenuItem*, gpointer id) { (*handler)(static_cast<const char*>(id)); }

}  // namespace

Status setup(const std::filesystem::path& icon_file, std::function<void(std::string_view)> on_item) {
  handler = new std::function<void(std::string_view)>(std::move(on_item));

  GtkWidget* menu = gtk_menu_new();
  if (menu == nullptr) return fail("创建托盘菜单失败");
  GtkWidget* show_item = nullptr;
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
  const std::string folder = icon_file.parent_path().string();
  const std::string name = icon_file.stem().string();
  AppIndicator* indicator =
      app_indicator_new_with_path("main", name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
  if (indicator == nullptr) return fail("创建托盘图标失败");
  app_indicator_set_title(indicator, tooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // StatusNotifier hosts open the menu on a click; the middle click shows the window, as "显示主窗口" does.
  app_indicator_set_secondary_activate_target(indicator, show_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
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

}  // namespace tray
