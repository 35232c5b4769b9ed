#include "run.hpp"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_info.hpp"
#include "app_state.hpp"
#include "assets.hpp"
#include "build_context.hpp"
#include "command_handler.hpp"
#include "commands.hpp"
#include "connection_manager.hpp"
#include "http_client.hpp"
#include "ipc_router.hpp"
#include "lib.hpp"
#include "opened_links.hpp"
#include "os/error.hpp"
#include "os/files.hpp"
#include "os/process.hpp"
#include "os/windows/wide_text.hpp"
#include "single_instance.hpp"
#include "win32/main_window.hpp"
#include "win32/page.hpp"
#include "win32/test_control.hpp"
#include "win32/tray.hpp"
#include "win32/ui_thread.hpp"
#include "win32/url_scheme.hpp"
#include "win32/win32_shell.hpp"

namespace {

constexpr SIZE_T context_stack_size = 8 * 1024 * 1024;
// The executable's icon group (velmora.rc).
constexpr WORD icon_resource = 1;

// A message for the user: a message box, or under the test control a line on standard output (and the box too
// when the test asks for it).
void tell(const std::string& message) {
  if (TestControl::enabled()) {
    TestControl::report("message " + message);
    if (!TestControl::message_box()) return;
  } else {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  MessageBoxW(nullptr, os::windows::to_wide(message).c_str(), os::windows::to_wide(build_context::product_name).c_str(),
              MB_OK | MB_ICONERROR);
}

// Worker and listener threads are still running: the process ends without running static destructors under them.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message, int code = 101) {
  tell(message);
  end_process(code);
}

// A second start while the message of a failed run stands: the message comes to the front, not the window that
// is already hidden behind it.
void bring_message_forward() {
  HWND box = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND candidate, LPARAM found) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(candidate, name, 16);
        if (std::wstring_view(name) != L"#32770" || !IsWindowVisible(candidate)) return TRUE;
        *reinterpret_cast<HWND*>(found) = candidate;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  if (box != nullptr) SetForegroundWindow(box);
  TestControl::report(std::string("message-forward ") +
                      (box != nullptr && GetForegroundWindow() == box ? "foreground" : "behind"));
}

void step(const char* name) { TestControl::report(std::string("step ") + name); }

// A web page for the user's browser, as open_external hands it over; under the test control a line on standard
// output instead, as for messages.
void open_in_browser(const std::string& url) {
  if (TestControl::enabled()) {
    TestControl::report("open-external " + url);
    return;
  }
  (void)commands::open_external(url);
}

// What the executable carries about itself, beyond the compile-time settings of build_context.
struct Context {
  const assets::AssetTable* assets = nullptr;
  HICON icon_large = nullptr;
  HICON icon_small = nullptr;
};

// Decompressing the asset table's index and loading the icons are the context's heavy parts; they run on a
// thread of their own with a large stack, while the main thread waits.
Context assemble_context() {
  struct Job {
    Context context;
    bool faulted = false;
  } job;
  const HANDLE thread = CreateThread(
      nullptr, context_stack_size,
      [](void* data) -> DWORD {
        auto* work = static_cast<Job*>(data);
        try {
          work->context.assets = &assets::embedded_table();
          const HINSTANCE instance = GetModuleHandleW(nullptr);
          work->context.icon_large = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                                                   GetSystemMetrics(SM_CXICON),
                                                                   GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
          work->context.icon_small = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_resource), IMAGE_ICON,
                                                                   GetSystemMetrics(SM_CXSMICON),
                                                                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
        } catch (...) {
          work->faulted = true;
        }
        return 0;
      },
      &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) fatal("unable to create thread with 8MiB stack: " + os::error_text(os::last_error()));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  if (job.faulted) fatal("the generated build-time context failed during creation");
  return job.context;
}

std::vector<std::string> arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(os::windows::to_utf8(words[i]));
  LocalFree(words);
  return args;
}

// Windows brings a window forward only for the process in front, or one that it lets: this second start, which the
// user just made, lets the running instance raise its window when the hand-over arrives. The test control is told
// which process it let ("allow-foreground <process id>").
void allow_forward(std::optional<std::uint32_t> running) {
  if (!running) return;
  AllowSetForegroundWindow(*running);
  TestControl::report("allow-foreground " + std::to_string(*running));
}

std::string working_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : os::display_path(folder);
}

// The setup step, once the message loop runs; what failed, as the user reads it.
Result<std::unique_ptr<Tray>> setup(Win32Shell& shell, AppState& state, const Context& context) {
  std::optional<std::filesystem::path> executable = os::current_exe();
  if (!executable) return fail("Failed to setup app: 无法确定程序文件");
  step("url-scheme");
  if (Status registered = url_scheme::register_schemes(build_context::product_name, *executable,
                                                       build_context::deep_link_schemes);
      !registered) {
    return fail("Failed to setup app: " + registered.error());
  }
  if (context.icon_small == nullptr) return fail("missing default window icon");
  step("tray");
  Result<std::unique_ptr<Tray>> tray = Tray::create(
      context.icon_small, [&shell, &state](std::string_view item) { lib::on_tray_menu(shell, state, item); },
      [&shell] { lib::show_main(shell); });
  if (!tray) return fail("Failed to setup app: " + tray.error());
  step("orphan-check");
  lib::setup_orphan_check(state);
  TestControl::report("setup done");
  return tray;
}

// Under the test control every answer to the page is reported too.
commands::Reply reporting(std::string_view request, const commands::Reply& reply) {
  if (!TestControl::enabled()) return reply;
  Result<ipc::Request> parsed = ipc::parse_request(request);
  const std::string command = parsed ? parsed.value().command : "?";
  return [reply, command](commands::Answer outcome) {
    TestControl::report("call " + command + (outcome.ok ? " ok " : " error ") + outcome.json);
    reply(std::move(outcome));
  };
}

std::string window_state(HWND window) {
  return std::string("window visible=") + (IsWindowVisible(window) ? "1" : "0") +
         " minimized=" + (IsIconic(window) ? "1" : "0") + " maximized=" + (IsZoomed(window) ? "1" : "0") +
         " foreground=" + (GetForegroundWindow() == window ? "1" : "0");
}

// The test control's commands (see test_control.hpp):
//   "tray <item id>", "tray-click left|right|double", "tray-menu", "tray-icon", "explorer-restart", "window",
//   "dpi-changed <dpi> <left> <top> <right> <bottom>", "minimize", "close", "end-session", "page-call <request JSON>"
void test_command(std::string_view line, MainWindow& window, Tray* tray, ipc::Router& router) {
  const size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string argument(space == std::string_view::npos ? "" : line.substr(space + 1));
  if (verb == "tray" && tray != nullptr) {
    TestControl::report("tray " + argument + (tray->choose(argument) ? " chosen" : " unknown"));
  } else if (verb == "tray-click" && tray != nullptr) {
    // A menu that opens is closed again at once, from inside its own message loop.
    ui_thread::post([] { EndMenu(); });
    tray->click(argument);
    TestControl::report("tray-click " + argument + " done");
  } else if (verb == "tray-menu" && tray != nullptr) {
    std::string entries;
    for (const std::string& entry : tray->menu_entries()) entries += (entries.empty() ? "" : "|") + entry;
    TestControl::report("tray-menu " + std::string(Tray::tooltip()) + "|" + entries);
  } else if (verb == "tray-icon" && tray != nullptr) {
    TestControl::report(std::string("tray-icon ") + (tray->icon_shown() ? "shown" : "missing"));
  } else if (verb == "explorer-restart" && tray != nullptr) {
    tray->restart_notification_area();
    TestControl::report("explorer-restart done");
  } else if (verb == "window") {
    TestControl::report(window_state(window.handle()));
  } else if (verb == "dpi-changed") {
    // As Windows sends it when the window reaches a monitor of another scale: the new DPI and the suggested place.
    unsigned dpi = 0;
    RECT suggested{};
    std::sscanf(argument.c_str(), "%u %ld %ld %ld %ld", &dpi, &suggested.left, &suggested.top, &suggested.right,
                &suggested.bottom);
    SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    TestControl::report("dpi-changed done");
  } else if (verb == "minimize") {
    ShowWindow(window.handle(), SW_MINIMIZE);
    TestControl::report("minimize done");
  } else if (verb == "close") {
    SendMessageW(window.handle(), WM_CLOSE, 0, 0);
    TestControl::report("close done");
  } else if (verb == "end-session") {
    SendMessageW(window.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendMessageW(window.handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  } else if (verb == "page-call") {
    router.route(argument, ipc::Caller{lib::main_window, true}, reporting(argument, [](commands::Answer) {}));
  } else if (!TestControl::run_added(line)) {
    TestControl::report("unknown " + std::string(line));
  }
}

int run_application() {
  // The UI thread's mailbox (a message-only window) before anything can post to it, a hand-over included.
  ui_thread::init();
  // Single instance first: a second start hands over and ends before it has a window, a tray or an orphan check.
  step("single-instance");
  Result<std::filesystem::path> address = single_instance::socket_path(build_context::identifier);
  if (!address) fatal("error while building Velmora: " + address.error());
  single_instance::Handover mine{arguments(), working_folder()};
  Win32Shell* running = nullptr;
  // Set once a failure ends the program: from then on nothing starts, and only the message is left to the user.
  bool ending = false;
  auto listener = single_instance::acquire(address.value(), mine, [&running, &ending](single_instance::Handover handover) {
    ui_thread::post([&running, &ending, args = std::move(handover.args)] {
      if (ending) return bring_message_forward();
      if (running == nullptr) return;
      TestControl::report("second-instance");
      lib::on_second_instance(*running);
      if (std::optional<std::string> links = opened_links_payload(args)) lib::on_deep_link(*running, *links);
    });
  }, allow_forward);
  if (!listener) fatal("error while building Velmora: " + listener.error());
  if (!listener.value()) return 0;

  // Who this build is (its flavour's data folder and API origin), told before the engine check, which a machine
  // without WebView2 never passes: the shipped folder's test reads it there.
  TestControl::report("app-info " + write_app_info(make_app_info()));

  // Without the page's engine there is nothing to show: say so before anything of the machine is changed.
  step("engine");
  Result<std::string> engine = Page::engine_version();
  if (!engine) {
    fatal("Velmora 需要 Microsoft Edge WebView2 运行时，但在这台电脑上找不到它（" + engine.error() +
              "）。请安装 WebView2 运行时后再启动 Velmora。",
          1);
  }

  step("http-client");
  auto http_client = http::HttpClient::create({{}, http::dev_ca_file()});
  if (!http_client) fatal("error while building Velmora: " + http_client.error());

  step("state");
  AppState state(std::make_unique<ConnectionManager>());
  Win32Shell shell(state);
  commands::Handler handler(shell, state);

  step("context");
  const Context context = assemble_context();

  step("window");
  MainWindow window(state, context.icon_large, context.icon_small);
  if (window.handle() == nullptr) fatal("error while building Velmora: 无法创建窗口：" + os::error_text(os::last_error()));
  window.on_end_session([&shell, &state] { lib::on_tray_menu(shell, state, "quit"); });
  ipc::Router router = ipc::host_router(handler, window, *http_client.value(), shell);
  step("page");
  std::unique_ptr<Tray> tray;
  std::unique_ptr<Page> page;
  // A failure once the window exists ends the way quitting does (the connection stopped, the proxy put back, the
  // page closed, the window hidden and the tray icon removed), and only then come the message and the end. Quitting
  // is set first, so that a connect still queued on a worker is refused whenever it reaches the engine. A run that
  // ends before its setup has finished still repairs the proxy that a run killed while connected left pointing at
  // its closed ports: that repair, the setup's last step, would otherwise wait for a start that gets that far (after
  // the setup it finds our own ports open, or nothing to repair). The message box runs a message loop of its own:
  // the setup and the page's calls that it may still reach do nothing, and a connect that was already under way
  // meanwhile is stopped by the second shutdown.
  const auto end_after_failure = [&state, &tray, &page, &window, &ending](const std::string& message, int code) {
    if (ending) return;
    ending = true;
    state.quitting->store(true, std::memory_order_seq_cst);
    lib::setup_orphan_check(state);
    if (page) page->close();
    ShowWindow(window.handle(), SW_HIDE);
    lib::shutdown(state);
    tray.reset();
    tell(message);
    lib::shutdown(state);
    end_process(code);
  };
  page = Page::create(
      window.handle(),
      Page::Host{[&router, &ending](std::string_view request, const commands::Reply& reply) {
                   if (ending) return;
                   router.route(request, ipc::Caller{lib::main_window, true}, reporting(request, reply));
                 },
                 // The way a missing engine takes, with its exit code.
                 [&end_after_failure](const std::string& message) { end_after_failure(message, 1); },
                 [&state, &ending] {
                   if (!ending) lib::on_page_lost(state);
                 },
                 open_in_browser});
  window.set_page(page.get());
  shell.attach(window, *page);
  (void)window.show();
  (void)window.set_focus();
  running = &shell;

  std::unique_ptr<TestControl> control;
  ui_thread::post([&] {
    if (ending) return;
    Result<std::unique_ptr<Tray>> made = setup(shell, state, context);
    if (!made) return end_after_failure(made.error(), 101);
    tray = std::move(made.value());
    if (TestControl::enabled()) {
      control = std::make_unique<TestControl>(
          [&](std::string_view line) { test_command(line, window, tray.get(), router); });
    }
  });

  MSG message{};
  int exit_code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      exit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got < 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  // The final exit: shutdown again, which finds nothing left to do after a quit.
  lib::shutdown(state);
  running = nullptr;
  return exit_code;
}

}  // namespace

void run() {
  // Per-monitor DPI awareness comes from the executable's manifest (velmora.manifest), before any window exists.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  end_process(run_application());
}
