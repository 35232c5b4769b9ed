#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// The notification-area icon with its menu: the three items of the tray menu, the menu on the right click only,
// a left click (on release) showing the window. The icon is added again when Explorer restarts.
class Tray {
 public:
  struct Item {
    std::string id;
    std::string text;
  };
  // The menu, in order.
  static const std::vector<Item>& items();
  // "澄舟 Velmora · 回国加速"
  static std::string_view tooltip();

  // Fails with the system's error when the menu or the icon cannot be created.
  static Result<std::unique_ptr<Tray>> create(HICON icon, std::function<void(std::string_view item)> on_item,
                                              std::function<void()> on_left_click);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // As if the item with this id had been chosen from the menu; false when there is no such item.
  bool choose(std::string_view id);
  // As if the icon had been clicked and released: "left", "right" or "double".
  void click(std::string_view button);
  // The menu as the system holds it: "<id>=<text>" per item, in order.
  std::vector<std::string> menu_entries() const;
  // Whether the notification area shows the icon now.
  bool icon_shown() const;
  // What a restart of Explorer does: the notification area forgets the icon, then announces "TaskbarCreated".
  void restart_notification_area();

 private:
  Tray(HICON icon, std::function<void(std::string_view)> on_item, std::function<void()> on_left_click);
  Status add_icon();
  void show_menu();
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HICON icon_;
  std::function<void(std::string_view)> on_item_;
  std::function<void()> on_left_click_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  UINT taskbar_created_ = 0;
};
