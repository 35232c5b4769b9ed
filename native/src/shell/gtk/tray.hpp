#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "result.hpp"

// The tray icon and its menu ("显示主窗口", "断开连接", "退出"), through the desktop's StatusNotifier host.
namespace tray {

// Creates the menu items, the menu and the tray icon; the icon and menu live until removed.
// `on_item` gets the chosen item's id ("show", "disconnect", "quit"), on the UI thread.
Status setup(const std::filesystem::path& icon_file, std::function<void(std::string_view item_id)> on_item);

// Chooses the menu item with this id as a click on it would; false when there is none. For the test control.
bool activate(std::string_view item_id);

// Takes the icon and its menu away, for a program that ends; nothing when there is none.
void remove();

}  // namespace tray
