#include "main_window.hpp"

#include <shellscalingapi.h>
#include <windowsx.h>

#include "build_context.hpp"
#include "lib.hpp"
#include "window_arguments.hpp"
#include "os/windows/wide_text.hpp"
#include "win32/monitors.hpp"
#include "win32/window_geometry.hpp"

namespace {

using nlohmann::json;
constexpr wchar_t window_class_name[] = L"VelmoraMainWindow";

json size_json(LONG width, LONG height) { return json{{"width", width}, {"height", height}}; }
json position_json(LONG x, LONG y) { return json{{"x", x}, {"y", y}}; }

// The title bar's colour (the page's #fafcfb), shown in the strip over the page.
constexpr COLORREF title_bar_colour = RGB(0xfa, 0xfc, 0xfb);

UINT dpi_of(HWND window) {
  const UINT dpi = GetDpiForWindow(window);
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

UINT dpi_of(HMONITOR monitor) {
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) return USER_DEFAULT_SCREEN_DPI;
  return dpi_x;
}

// The system's resize borders at a DPI; without the system's title bar the top one is the strip over the page.
window_geometry::Insets frame_at(UINT dpi, bool decorated) {
  RECT frame{};
  AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return {-frame.left, decorated ? -frame.top : frame.bottom, frame.right, frame.bottom};
}

// The smallest window that leaves the page its minimum size at a DPI.
window_geometry::Size smallest_at(UINT dpi, bool decorated) {
  const build_context::WindowSettings& settings = build_context::main_window;
  return window_geometry::window_size(settings.min_width, settings.min_height, dpi, frame_at(dpi, decorated));
}

json monitor_json(HMONITOR monitor) {
  const std::optional<monitors::Facts> facts = monitors::facts(monitor);
  return facts ? monitors::describe(*facts) : json(nullptr);
}

}  // namespace

MainWindow::MainWindow(const AppState& state, HICON icon_large, HICON icon_small)
    : state_(state), decorations_(build_context::main_window.decorations) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hIcon = icon_large;
  window_class.hIconSm = icon_small;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = CreateSolidBrush(title_bar_colour);
  window_class.lpszClassName = window_class_name;
  RegisterClassExW(&window_class);

  const build_context::WindowSettings& settings = build_context::main_window;
  // The window opens on the primary monitor, at that monitor's scale.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = dpi_of(primary);
  const window_geometry::Size size =
      window_geometry::window_size(settings.width, settings.height, dpi, frame_at(dpi, decorations_));
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (settings.center) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(primary, &info)) {
      x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - width) / 2;
      y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - height) / 2;
    }
  }
  // The full frame style keeps the resize borders, the system's minimize and maximize and the shadow; without
  // decorations the caption is taken out of the non-client area (WM_NCCALCSIZE).
  window_ = CreateWindowExW(0, window_class_name, os::windows::to_wide(settings.title).c_str(), WS_OVERLAPPEDWINDOW,
                            x, y, width, height, nullptr, nullptr, instance, this);
  if (window_ != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_large));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small));
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  }
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

void MainWindow::set_page(Page* page) {
  page_ = page;
  fit_page();
}

void MainWindow::fit_page() {
  if (page_ == nullptr || window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const window_geometry::Box page =
      window_geometry::page_bounds({client.left, client.top, client.right, client.bottom},
                                   frame_at(dpi_of(window_), false).top, IsZoomed(window_) != FALSE, decorations_);
  page_->resize(RECT{page.left, page.top, page.right, page.bottom});
}

void MainWindow::show_page(bool visible) {
  if (page_ != nullptr) page_->set_visible(visible);
}

void MainWindow::close() {
  if (window_ == nullptr) return;
  if (!lib::on_window_event(*this, state_, lib::WindowEvent::close_requested)) {
    DestroyWindow(window_);
  }
}

Status MainWindow::show() {
  ShowWindow(window_, SW_SHOW);
  return {};
}

Status MainWindow::unminimize() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

Status MainWindow::set_focus() {
  SetForegroundWindow(window_);
  if (page_ != nullptr) page_->focus();
  return {};
}

Status MainWindow::hide() {
  ShowWindow(window_, SW_HIDE);
  return {};
}

Result<bool> MainWindow::is_minimized() { return IsIconic(window_) != FALSE; }

double MainWindow::scale() const { return static_cast<double>(dpi_of(window_)) / USER_DEFAULT_SCREEN_DPI; }

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The window's last message: from here on nothing of this object is used, the handle is the message's own.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCALCSIZE: {
      if (wparam == FALSE || decorations_) break;
      // The system's frame on the left, right and bottom stays (its resize borders); the caption and the top
      // border go. A maximized window overhangs the screen by its frame, which is taken back at the top.
      auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
      const LONG top = params->rgrc[0].top;
      const LRESULT result = DefWindowProcW(window_, message, wparam, lparam);
      params->rgrc[0].top = top;
      if (IsZoomed(window_)) params->rgrc[0].top += frame_at(dpi_of(window_), false).top;
      return result;
    }
    case WM_NCHITTEST: {
      const LRESULT hit = DefWindowProcW(window_, message, wparam, lparam);
      if (hit != HTCLIENT || decorations_ || IsZoomed(window_)) return hit;
      // The strip over the page, where the top border was before the caption took it along: the top edge resizes.
      RECT frame{};
      GetWindowRect(window_, &frame);
      return GET_Y_LPARAM(lparam) < frame.top + frame_at(dpi_of(window_), false).top ? HTTOP : hit;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const window_geometry::Size smallest = smallest_at(dpi_of(window_), decorations_);
      limits->ptMinTrackSize.x = smallest.width;
      limits->ptMinTrackSize.y = smallest.height;
      return 0;
    }
    case WM_DPICHANGED: {
      // Moved onto a monitor of another scale: the system suggests where the window goes, scaled to the new DPI.
      const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
      const window_geometry::Box bounds = window_geometry::dpi_changed_bounds(
          {suggested.left, suggested.top, suggested.right, suggested.bottom}, smallest_at(HIWORD(wparam), decorations_));
      SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.width(), bounds.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // Minimized, the page rests and keeps its last bounds: WebView2's child window hears nothing of it.
      if (wparam == SIZE_MINIMIZED) {
        show_page(false);
      } else {
        fit_page();
        show_page(IsWindowVisible(window_) != FALSE);
      }
      lib::on_window_event(*this, state_, lib::WindowEvent::resized);
      return 0;
    case WM_SHOWWINDOW:
      show_page(wparam != FALSE && !IsIconic(window_));
      break;
    case WM_MOVE:
      if (page_ != nullptr) page_->moved();
      break;
    case WM_SETFOCUS:
      // Every activation (Alt+Tab, a click on the taskbar) focuses the window itself through WM_ACTIVATE's default;
      // the keys belong to the page.
      if (page_ != nullptr) page_->focus();
      return 0;
    case WM_CLOSE:
      close();
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The process ends once this returns: the sidecar is stopped and the proxy put back first.
      if (wparam != FALSE && end_session_) end_session_();
      return 0;
    case WM_DESTROY:
      // The view goes while its parent window still exists.
      if (page_ != nullptr) page_->close();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

Result<json> MainWindow::command(std::string_view name, const json& args) {
  if (window_ == nullptr) return fail("窗口已关闭");
  if (name == "minimize") {
    ShowWindow(window_, SW_MINIMIZE);
    return json(nullptr);
  }
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
    return json(nullptr);
  }
  if (name == "close") {
    close();
    return json(nullptr);
  }
  if (name == "start_dragging") {
    // The page asks after its own mousedown, while the button is held: the system's move loop takes it from here.
    if ((GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) == 0) {
      return fail("鼠标按键已松开");
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    ReleaseCapture();
    PostMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
    return json(nullptr);
  }
  if (name == "set_decorations") {
    const auto value = args.find("value");
    if (value == args.end() || !value->is_boolean()) return fail("set_decorations 需要布尔值 value");
    decorations_ = value->get<bool>();
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    return json(nullptr);
  }

  if (name == "is_maximized") return json(IsZoomed(window_) != FALSE);
  if (name == "is_minimized") return json(IsIconic(window_) != FALSE);
  if (name == "is_fullscreen") return json(false);
  if (name == "is_always_on_top") return json((GetWindowLongPtrW(window_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0);
  if (name == "is_focused") return json(GetForegroundWindow() == window_);
  if (name == "is_visible") return json(IsWindowVisible(window_) != FALSE);
  if (name == "is_decorated") return json(decorations_);
  if (name == "is_resizable" || name == "is_maximizable" || name == "is_minimizable" || name == "is_closable") {
    return json(true);
  }
  if (name == "is_enabled") return json(IsWindowEnabled(window_) != FALSE);
  if (name == "title") {
    wchar_t title[256] = {};
    GetWindowTextW(window_, title, 256);
    return json(os::windows::to_utf8(title));
  }
  if (name == "scale_factor") return json(scale());
  if (name == "theme") return json("light");
  if (name == "get_all_windows") return json::array({std::string(build_context::main_window.label)});
  if (name == "inner_size") {
    RECT client{};
    GetClientRect(window_, &client);
    return size_json(client.right, client.bottom);
  }
  if (name == "outer_size") {
    RECT frame{};
    GetWindowRect(window_, &frame);
    return size_json(frame.right - frame.left, frame.bottom - frame.top);
  }
  if (name == "inner_position") {
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    return position_json(origin.x, origin.y);
  }
  if (name == "outer_position") {
    RECT frame{};
    GetWindowRect(window_, &frame);
    return position_json(frame.left, frame.top);
  }
  if (name == "cursor_position") {
    POINT cursor{};
    GetCursorPos(&cursor);
    return position_json(cursor.x, cursor.y);
  }
  if (name == "current_monitor") return monitor_json(MonitorFromWindow(window_, MONITOR_DEFAULTTONULL));
  if (name == "primary_monitor") return monitor_json(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
  if (name == "available_monitors") {
    json monitors = json::array();
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
          reinterpret_cast<json*>(list)->push_back(monitor_json(monitor));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    return monitors;
  }
  if (name == "monitor_from_point") {
    const Result<ScreenPoint> wanted = point_argument(args);
    if (!wanted) return fail(wanted.error());
    const POINT point{static_cast<LONG>(wanted.value().x), static_cast<LONG>(wanted.value().y)};
    return monitor_json(MonitorFromPoint(point, MONITOR_DEFAULTTONULL));
  }
  // Activities and scenes exist only on mobile platforms.
  if (name == "activity_name" || name == "scene_identifier") return json(nullptr);
  return fail("未知的窗口命令：" + std::string(name));
}
