#pragma once
#include <string_view>

#include "app_shell.hpp"
#include "app_state.hpp"

// The application's lifecycle as the shell drives it: the setup step's orphan check, the handlers of
// a second start, an opened deep link and the tray menu, and the shutdown at exit.
namespace lib {

// Label of the one window.
inline constexpr std::string_view main_window = "main";

// The window events the lifecycle acts on; the host reports every other one as `other`.
enum class WindowEvent { resized, close_requested, other };

// The window-event handler: a minimized window is hidden to the tray, and a close request hides the window
// unless the program is quitting. Answers true when the host must cancel the close request.
bool on_window_event(Window& window, const AppState& state, WindowEvent event);

// Shows, un-minimizes and focuses the window "main"; each step is tried even when an earlier one
// failed, and every failure is dropped.
void show_main(Shell& shell);

// The orphan check of the setup step: repairs a system proxy left behind by a run that died while
// connected. Skipped when the connection mutex is poisoned; reports nothing.
void setup_orphan_check(AppState& state);

// Stops the sidecar and restores the user's proxy; run on the exit request and on the final exit.
// Waits for a running connect; does nothing when the connection mutex is poisoned. Never fails.
void shutdown(AppState& state);

// The page has gone with its engine's process and another is about to take its place: the connection stops and the
// user's proxy is put back, so that the new page, which starts idle, tells the truth; a connect the old page asked
// for and that has not reached the engine is refused, one that has is undone. Unlike `shutdown` the program goes on.
// Run on the event-loop thread, outside the engine's callback, before the page is brought back; waits for a running
// connect; does nothing to the engine when the connection mutex is poisoned.
void on_page_lost(AppState& state);

// A second start handed over: the running instance comes to the front. The second start's
// arguments and working folder are deliberately not read.
void on_second_instance(Shell& shell);

// The deep-link service's opened-URL event; its payload is a JSON array of URLs. A well-formed one
// shows the window; the links themselves carry nothing the program acts on. Anything else is ignored.
void on_deep_link(Shell& shell, std::string_view payload);

// A chosen tray menu item by id: "show", "disconnect" (the page runs its own disconnect on the event
// "tray-disconnect") or "quit"; other ids do nothing.
void on_tray_menu(Shell& shell, AppState& state, std::string_view item_id);

}  // namespace lib
