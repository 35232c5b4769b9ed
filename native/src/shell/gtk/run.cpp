#include "run.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "assets.hpp"
#include "build_context.hpp"
#include "command_handler.hpp"
#include "connection_manager.hpp"
#include "deep_link.hpp"
#include "gtk/app_icon.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/main_window.hpp"
#include "gtk/page_view.hpp"
#include "gtk/session_bus.hpp"
#include "gtk/test_control.hpp"
#include "gtk/tray.hpp"
#include "gtk/ui_thread.hpp"
#include "http_client.hpp"
#include "ipc_router.hpp"
#include "lib.hpp"
#include "opened_links.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "page_recovery.hpp"
#include "single_instance.hpp"

namespace {

constexpr size_t context_stack_size = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // Worker and listener threads are still running: end without running static destructors under them.
  std::_Exit(101);
}

// A message for the user: a message dialog (and standard error), or under the test control a line on standard
// output. The dialog's own loop runs until the user has read it, or until a stop signal (Ctrl-C, or a SIGTERM
// from the session's end) asks the program to end.
void tell(const std::string& message) {
  if (TestControl::enabled()) {
    TestControl::report("message " + message);
    return;
  }
  std::fprintf(stderr, "%s\n", message.c_str());
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(build_context::product_name).c_str());
  std::vector<guint> stops;
  for (int number : {SIGINT, SIGTERM}) {
    stops.push_back(g_unix_signal_add(
        number,
        [](gpointer shown) -> gboolean {
          gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CLOSE);
          return G_SOURCE_CONTINUE;
        },
        dialog));
  }
  gtk_dialog_run(GTK_DIALOG(dialog));
  for (guint stop : stops) g_source_remove(stop);
  gtk_widget_destroy(dialog);
}

// The end when the page cannot be brought back, on the tray's quit road: the connection stopped and the proxy put
// back, the tray icon and the window taken away; then the user is told, and the program ends with code 1. A quit
// chosen while the message is read finds nothing left to do, and the code stays 1.
void end_without_page(GtkShell& shell, AppState& state, MainWindow& window) {
  state.quitting->store(true, std::memory_order_seq_cst);
  lib::shutdown(state);
  tray::remove();
  window.close();
  tell(std::string(page_keeps_failing_message));
  shell.request_exit(1);
}

// What the executable carries about itself, beyond the compile-time settings of build_context.
struct Context {
  const assets::AssetTable* assets = nullptr;
  std::vector<app_icon::Pixbuf> icons;
};

// Decompressing the asset table's index and decoding the icons are the context's heavy parts; they run on a
// thread of their own with a large stack, while the main thread waits.
Context assemble_context() {
  struct Job {
    Context context;
    bool faulted = false;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "context");
        try {
          work->context.assets = &assets::embedded_table();
          work->context.icons = app_icon::load();
        } catch (...) {
          work->faulted = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack: " + os::error_text(created));
  pthread_join(thread, nullptr);
  if (job.faulted) fatal("the generated build-time context failed during creation");
  return std::move(job.context);
}

std::string working_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

// Ctrl-C in the terminal of `make run` and a SIGTERM from whoever started the program end it as the tray's quit
// does, so the sidecar stops and the user's proxy is put back; without this the default action would end the
// process and leave both for the next start's repair.
void quit_on_stop_signals(GtkShell& shell, AppState& state) {
  struct Target {
    GtkShell* shell;
    AppState* state;
  };
  static Target target{&shell, &state};
  for (int number : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        number,
        [](gpointer data) -> gboolean {
          auto* quit = static_cast<Target*>(data);
          lib::on_tray_menu(*quit->shell, *quit->state, "quit");
          return G_SOURCE_CONTINUE;
        },
        &target);
  }
}

// A setup that cannot finish still repairs the proxy that a run which died while connected left pointing at its
// closed ports: that repair, the setup's last step, would otherwise wait for a start that gets that far.
[[noreturn]] void setup_failed(AppState& state, const std::string& message) {
  lib::setup_orphan_check(state);
  lib::shutdown(state);
  fatal(message);
}

// The setup step, once the event loop is ready.
void setup(GtkShell& shell, AppState& state, const Context& context) {
  std::optional<std::filesystem::path> executable = os::current_exe();
  if (!executable) setup_failed(state, "Failed to setup app: 无法确定程序文件");
  const std::string entry = std::string(build_context::identifier) + ".desktop";
  if (Status registered = deep_link::register_schemes(build_context::product_name, entry, *executable,
                                                      build_context::deep_link_schemes);
      !registered) {
    setup_failed(state, "Failed to setup app: " + registered.error());
  }
  TestControl::report("stage schemes registered");
  if (context.icons.empty()) setup_failed(state, "missing default window icon");
  Result<std::filesystem::path> icon_file = app_icon::write_tray_file(context.icons);
  if (!icon_file) setup_failed(state, "Failed to setup app: " + icon_file.error());
  if (Status created = tray::setup(icon_file.value(),
                                   [&shell, &state](std::string_view item) { lib::on_tray_menu(shell, state, item); });
      !created) {
    setup_failed(state, "Failed to setup app: " + created.error());
  }
  TestControl::report("stage tray created");
  lib::setup_orphan_check(state);
  TestControl::report("setup done");
}

int run_application(int argc, char** argv) {
  PageView::choose_painting();
  // Single instance first: a second start hands over and ends before it has a window, a tray or an orphan check.
  Result<std::filesystem::path> socket = single_instance::socket_path(build_context::identifier);
  if (!socket) fatal("error while building Velmora: " + socket.error());
  single_instance::Handover mine{std::vector<std::string>(argv + 1, argv + argc), working_folder()};
  GtkShell* running = nullptr;
  auto listener = single_instance::acquire(socket.value(), mine, [&running](single_instance::Handover handover) {
    ui_thread::post([&running, args = std::move(handover.args)] {
      if (running == nullptr) return;
      lib::on_second_instance(*running);
      if (std::optional<std::string> links = opened_links_payload(args)) lib::on_deep_link(*running, *links);
    });
  });
  if (!listener) fatal("error while building Velmora: " + listener.error());
  if (!listener.value()) return 0;
  TestControl::report("stage single instance");

  auto http_client = http::HttpClient::create({{}, http::dev_ca_file()});
  if (!http_client) fatal("error while building Velmora: " + http_client.error());

  AppState state(std::make_unique<ConnectionManager>());
  GtkShell shell(state);
  commands::Handler handler(shell, state);

  const Context context = assemble_context();
  TestControl::report("stage context assembled");

  if (!gtk_init_check(&argc, &argv)) fatal("error while building Velmora: 无法连接到图形显示");
  TestControl::report("stage gtk ready");
  session_bus::connect();
  quit_on_stop_signals(shell, state);
  // WebKitWebDriver starts the browser it drives with "--automation"; VELMORA_AUTOMATION=1 does the same by hand.
  const char* automation_env = std::getenv("VELMORA_AUTOMATION");
  bool automation = automation_env != nullptr && std::string_view(automation_env) == "1";
  for (int i = 1; i < argc; ++i) automation = automation || std::string_view(argv[i]) == "--automation";
  MainWindow window(state, context.icons);
  std::unique_ptr<TestControl> test_control;
  ipc::Router router = ipc::host_router(handler, window, *http_client.value(), shell);
  PageView page(
      window,
      [&router, &test_control](std::string_view request, bool is_local, const commands::Reply& reply) {
        commands::Reply answer = reply;
        if (test_control) {
          Result<ipc::Request> parsed = ipc::parse_request(request);
          const std::string command = parsed ? parsed.value().command : "?";
          answer = [reply, command](commands::Answer outcome) {
            TestControl::report("call " + command + (outcome.ok ? " ok " : " error ") + outcome.json);
            reply(std::move(outcome));
          };
        }
        router.route(request, ipc::Caller{lib::main_window, is_local}, answer);
      },
      automation);
  TestControl::report("stage window and web view");
  shell.attach(window, page);
  test_control = TestControl::from_environment(page);
  if (test_control) page.on_loaded([](const std::string& uri) { TestControl::report("loaded " + uri); });
  // A page whose process has ended is loaded again once the connection it may have started is stopped, so that
  // the new page, which starts idle, tells the truth; this runs outside the engine's signal, as the disconnect waits
  // for a running connect. A page that keeps failing ends the program instead, also outside the signal, as the
  // message dialog runs a loop.
  PageRecovery recovery;
  page.on_terminated([&](std::string_view reason) {
    TestControl::report("page-terminated " + std::string(reason));
    if (recovery.recover(PageRecovery::Clock::now())) {
      ui_thread::post([&] {
        lib::on_page_lost(state);
        page.load_page();
      });
      return;
    }
    ui_thread::post([&] {
      running = nullptr;
      end_without_page(shell, state, window);
    });
  });
  page.load_page();
  (void)window.show();
  (void)window.set_focus();
  running = &shell;
  TestControl::report("stage window shown");

  ui_thread::post([&shell, &state, &context] { setup(shell, state, context); });
  gtk_main();

  // The final exit: shutdown again, which finds nothing left to do after a quit.
  lib::shutdown(state);
  running = nullptr;
  return shell.exit_code();
}

}  // namespace

void run(int argc, char** argv) {
  const int code = run_application(argc, argv);
  std::fflush(stdout);
  std::_Exit(code);
}
