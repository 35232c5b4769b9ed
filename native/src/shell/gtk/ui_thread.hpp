#pragma once
#include <functional>

// The GTK main loop's thread, where every window, web view and lifecycle call is made.
namespace ui_thread {

// Runs the task on the UI thread after what is already queued there; callable from any thread, also before the
// main loop runs.
void post(std::function<void()> task);

// Runs the task now when called on the UI thread, else posts it.
void run_or_post(std::function<void()> task);

}  // namespace ui_thread
