/*
 * Builds the notification-area icon from three parts: a popup menu made from items(), a hidden
 * window, and an icon added with protocol version 4. The window's procedure reaches the Tray
 * through the pointer in the window's user data, which create sets before add_icon. The procedure
 * handles the icon's callbacks and Explorer's TaskbarCreated. The test entry points choose, click,
 * menu_entries, icon_shown and restart_notification_area go through the same messages and menu.
 */
#include "tray.hpp"

#include <shellapi.h>

#include <memory>

#include "os/error.hpp"
#include "os/windows/wide_text.hpp"
#include "win32/test_control.hpp"

namespace {

constexpr UINT icon_message = WM_APP + 2;
constexpr UINT icon_id = 1;
// Menu command ids are first_item + index: id 101 maps back to items()[1], "disconnect".
constexpr UINT first_item = 100;
constexpr wchar_t window_class_name[] = L"VelmoraTray";

}  // namespace

const std::vector<Tray::Item>& Tray::items() {
  static const std::vector<Item> menu = {{"show", "显示主窗口"}, {"disconnect", "断开连接"}, {"quit", "退出"}};
  return menu;
}

std::string_view Tray::tooltip() { return "澄舟 Velmora · 回国加速"; }

Tray::Tray(HICON icon, std::function<void(std::string_view)> on_item, std::function<void()> on_left_click)
    : icon_(icon), on_item_(std::move(on_item)), on_left_click_(std::move(on_left_click)) {}

Result<std::unique_ptr<Tray>> Tray::create(HICON icon, std::function<void(std::string_view item)> on_item,
                                           std::function<void()> on_left_click) {
  // Uses new because the constructor is private, which make_unique cannot reach.
  std::unique_ptr<Tray> tray(new Tray(icon, std::move(on_item), std::move(on_left_click)));
  tray->menu_ = CreatePopupMenu();
  // Each early return destroys the half-built Tray; the destructor checks window_ and menu_ for
  // null.
  if (tray->menu_ == nullptr) return fail("无法创建托盘菜单：" + os::error_text(os::last_error()));
  for (size_t i = 0; i < items().size(); ++i) {
    const std::wstring text = os::windows::to_wide(items()[i].text);
    if (!AppendMenuW(tray->menu_, MF_STRING | MF_ENABLED, first_item + i, text.c_str())) {
      return fail("无法创建托盘菜单项 " + items()[i].id + "：" + os::error_text(os::last_error()));
    }
  }

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = window_class_name;
  // If the class is already registered, the earlier registration stays in place and
  // CreateWindowExW still finds it by name.
  RegisterClassW(&window_class);
  // A hidden top-level window (not a message-only one): only those hear Explorer's "TaskbarCreated".
  tray->window_ = CreateWindowExW(0, window_class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (tray->window_ == nullptr) return fail("无法创建托盘图标：" + os::error_text(os::last_error()));
  // Messages that arrive before this line, such as those sent during creation, see a null pointer
  // and go to DefWindowProcW.
  SetWindowLongPtrW(tray->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));
  // The system gives the same number for the same string in every process. The procedure compares
  // against it at run time.
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // On failure the destructor still tries NIM_DELETE and reports "tray-icon missing".
  if (Status added = tray->add_icon(); !added) return fail(added.error());
  return tray;
}

Tray::~Tray() {
  if (window_ != nullptr) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = icon_id;
    // Gives "missing" when the icon is already gone, for example after restart_notification_area
    // deleted it and nothing added it back.
    const bool removed = Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
    TestControl::report(std::string("tray-icon ") + (removed ? "removed" : "missing"));
    DestroyWindow(window_);
  }
  if (menu_ != nullptr) DestroyMenu(menu_);
}

Status Tray::add_icon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = icon_id;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = icon_message;
  data.hIcon = icon_;
  // Copies at most the buffer size less one; the zeroed struct keeps the terminator, so a longer
  // tooltip is cut.
  wcsncpy(data.szTip, os::windows::to_wide(tooltip()).c_str(), ARRAYSIZE(data.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return fail("无法创建托盘图标");
  // Under version 4, lparam carries the event in its low word and the icon id in its high word,
  // which procedure and click both rely on.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return {};
}

bool Tray::choose(std::string_view id) {
  for (const Item& item : items()) {
    if (item.id == id) {
      on_item_(item.id);
      return true;
    }
  }
  return false;
}

void Tray::click(std::string_view button) {
  // "left" maps to NIN_SELECT (on_left_click), "right" to WM_CONTEXTMENU (the menu), and anything
  // else to WM_LBUTTONDBLCLK, which procedure ignores. SendMessageW runs the handler before
  // returning.
  const UINT event = button == "left" ? NIN_SELECT : button == "right" ? WM_CONTEXTMENU : WM_LBUTTONDBLCLK;
  SendMessageW(window_, icon_message, 0, MAKELPARAM(event, icon_id));
}

std::vector<std::string> Tray::menu_entries() const {
  std::vector<std::string> entries;
  // On failure GetMenuItemCount returns -1, so the loop runs zero times.
  const int count = GetMenuItemCount(menu_);
  for (int i = 0; i < count; ++i) {
    wchar_t text[128] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
    info.dwTypeData = text;
    info.cch = ARRAYSIZE(text);
    if (!GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info)) continue;
    // Unsigned subtraction: an id below first_item wraps to a large value, fails the size check,
    // and shows as "?".
    const UINT index = info.wID - first_item;
    const std::string id = index < items().size() ? items()[index].id : "?";
    const bool enabled = (info.fState & (MFS_DISABLED | MFS_GRAYED)) == 0;
    // Example entry: "quit=退出", with " (disabled)" appended when the item is greyed.
    entries.push_back(id + "=" + os::windows::to_utf8(text) + (enabled ? "" : " (disabled)"));
  }
  return entries;
}

bool Tray::icon_shown() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = icon_id;
  // Only an icon that is there can be modified.
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void Tray::restart_notification_area() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = icon_id;
  // The send is synchronous, so procedure has already added the icon again when this returns.
  Shell_NotifyIconW(NIM_DELETE, &data);
  SendMessageW(window_, taskbar_created_, 0, 0);
}

void Tray::show_menu() {
  POINT cursor{};
  GetCursorPos(&cursor);
  // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
  SetForegroundWindow(window_);
  // With TPM_RETURNCMD the chosen id comes back as the return value instead of a WM_COMMAND. A
  // dismissed menu gives 0, which is below first_item and so chooses nothing.
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu_, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                       cursor.x, cursor.y, 0, window_, nullptr));
  // Posting to the owner after the menu closes lets a later click on the icon open the menu
  // normally.
  PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen >= first_item && chosen - first_item < items().size()) on_item_(items()[chosen - first_item].id);
}

LRESULT CALLBACK Tray::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tray = reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // TaskbarCreated is a registered message, so it cannot be a case label and is checked first. A
  // failing re-add is dropped because no caller waits for it.
  if (tray != nullptr && message == tray->taskbar_created_) {
    (void)tray->add_icon();
    return 0;
  }
  if (tray != nullptr && message == icon_message) {
    // Version 4 of the notification protocol: the event in the low word of lparam.
    switch (LOWORD(lparam)) {
      case NIN_SELECT:
      // Enter or space on the focused icon acts like a left click.
      case NIN_KEYSELECT:
        tray->on_left_click_();
        break;
      case WM_CONTEXTMENU:
        tray->show_menu();
        break;
      // Double clicks and pointer moves end here and do nothing.
      default:
        break;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
