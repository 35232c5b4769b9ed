#pragma once
#include <chrono>
#include <functional>

// Work handed to the UI thread (the thread that runs the message loop) from any thread.
namespace ui_thread {

// Called once on the UI thread before anything is posted.
void init();
// Runs `work` on the UI thread, soon; dropped before init() and once the message loop has ended.
void post(std::function<void()> work);
// Runs `work` on the UI thread once `delay` has passed; call on the UI thread. Dropped as post's work is.
void post_after(std::chrono::milliseconds delay, std::function<void()> work);
// Runs `work` now when called on the UI thread, else posts it.
void run_or_post(std::function<void()> work);

}  // namespace ui_thread
