#include "main_window.hpp"

#include <windowsx.h>

#include "build_context.hpp"
#include "lib.hpp"
#include "window_arguments.hpp"
#include "os/windows/wide_text.hpp"

namespace {

using nlohmann::json;
constexpr wchar_t window_class_name[] = L"VelmoraMainWindow";

json size_json(LONG width, LONG height) { return json{{"width", width}, {"height", height}}; }
json position_json(LONG x, LONG y) { return json{{"x", x}, {"y", y}}; }

UINT dpi_of(HWND window) {
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

json monitor_json(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return nullptr;
  const RECT& area = info.rcMonitor;
  const RECT& work = info.rcWork;
  return json{{"name", os::windows::to_utf8(info.szDevice)},
              {"size", size_json(area.right - area.left, area.bottom - area.top)},
              {"position", position_json(area.left, area.top)},
              {"workArea",
               {{"position", position_json(work.left, work.top)},
                {"size", size_json(work.right - work.left, work.bottom - work.top)}}},
              {"scaleFactor", static_cast<double>(GetDpiForSystem()) / USER_DEFAULT_SCREEN_DPI}};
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
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = window_class_name;
  RegisterClassExW(&window_class);

  const build_context::WindowSettings& settings = build_context::main_window;
  const double factor = static_cast<double>(dpi_of(nullptr)) / USER_DEFAULT_SCREEN_DPI;
  const int width = static_cast<int>(settings.width * factor);
  const int height = static_cast<int>(settings.height * factor);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (settings.center) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    POINT origin{0, 0};
    if (GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &info)) {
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
  RECT bounds{};
  GetClientRect(window_, &bounds);
  page_->resize(bounds);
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
      if (IsZoomed(window_)) {
        const UINT dpi = dpi_of(window_);
        params->rgrc[0].top += GetSystemMetricsForDpi(SM_CYFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
      }
      return result;
    }
    case WM_NCHITTEST: {
      const LRESULT hit = DefWindowProcW(window_, message, wparam, lparam);
      if (hit != HTCLIENT || decorations_ || IsZoomed(window_)) return hit;
      // The top border that the caption took along: the top edge resizes too.
      RECT frame{};
      GetWindowRect(window_, &frame);
      const UINT dpi = dpi_of(window_);
      const int border = GetSystemMetricsForDpi(SM_CYFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
      return GET_Y_LPARAM(lparam) < frame.top + border ? HTTOP : hit;
    }
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const double factor = scale();
      limits->ptMinTrackSize.x = static_cast<LONG>(build_context::main_window.min_width * factor);
      limits->ptMinTrackSize.y = static_cast<LONG>(build_context::main_window.min_height * factor);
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
