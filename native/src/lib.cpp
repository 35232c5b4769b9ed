#include "lib.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

#include "leftovers.hpp"

namespace lib {
namespace {

// RFC 3986: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ":".
bool is_absolute_url(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (std::isalpha(static_cast<unsigned char>(text[0])) == 0) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A fault inside the engine poisons the connection mutex on its way out; the lifecycle steps report
// nothing, so it ends here and later holders see the poison.
template <class Operation>
void under_connection_lock(AppState& state, Operation operation) {
  try {
    state.connection->run([&](std::unique_ptr<Tunnel>& engine) { operation(*engine); }, [] {});
  } catch (...) {
  }
}

}  // namespace

void show_main(Shell& shell) {
  Window* window = shell.window(main_window);
  if (window == nullptr) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

bool on_window_event(Window& window, const AppState& state, WindowEvent event) {
  switch (event) {
    case WindowEvent::resized: {
      Result<bool> minimized = window.is_minimized();
      if (minimized && minimized.value()) (void)window.hide();
      return false;
    }
    case WindowEvent::close_requested:
      if (state.quitting->load()) return false;
      (void)window.hide();
      return true;
    case WindowEvent::other:
      return false;
  }
  return false;
}

void setup_orphan_check(AppState& state) {
  // What killed runs of ours left behind goes first; the work folder of a sidecar still running is kept, since
  // its process id belongs to no dead process.
  leftovers::remove_dead();
  under_connection_lock(state, [](Tunnel& engine) { engine.heal_orphan(); });
}

void shutdown(AppState& state) {
  under_connection_lock(state, [](Tunnel& engine) { engine.shutdown(); });
}

void on_page_lost(AppState& state) {
  // Counted before the lock is taken: a connect that takes the lock after this sees the page gone.
  state.pages_lost->fetch_add(1, std::memory_order_seq_cst);
  under_connection_lock(state, [](Tunnel& engine) { engine.disconnect(); });
}

void on_second_instance(Shell& shell) { show_main(shell); }

void on_deep_link(Shell& shell, std::string_view payload) {
  nlohmann::json urls = nlohmann::json::parse(payload, nullptr, false);
  if (!urls.is_array()) return;
  for (const nlohmann::json& url : urls) {
    if (!url.is_string() || !is_absolute_url(url.get<std::string>())) return;
  }
  show_main(shell);
}

void on_tray_menu(Shell& shell, AppState& state, std::string_view item_id) {
  if (item_id == "disconnect") {
    (void)shell.emit("tray-disconnect", nullptr);
  } else if (item_id == "show") {
    show_main(shell);
  } else if (item_id == "quit") {
    state.quitting->store(true, std::memory_order_seq_cst);
    shell.request_exit(0);
  }
}

}  // namespace lib
