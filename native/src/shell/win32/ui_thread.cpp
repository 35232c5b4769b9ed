/*
 * Runs work on the UI thread for any thread. init makes a message-only window on the calling
 * thread. post boxes the function on the heap and posts its address; post_after uses that address
 * as a timer id. The window procedure takes ownership of the box, runs it and frees it.
 */
#include "ui_thread.hpp"

#include <windows.h>

#include <atomic>
#include <memory>

namespace ui_thread {
namespace {

constexpr UINT run_message = WM_APP + 1;
// Atomic because post reads it from any thread while init writes it on the UI thread.
std::atomic<HWND> target{nullptr};
DWORD ui_thread_id = 0;

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    // The unique_ptr frees the box after the work runs, even if the work throws.
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  // A delayed work's timer is named by the work itself, and fires once.
  if (message == WM_TIMER) {
    // Killed before the work runs, so the timer fires only once. The id is the box's address,
    // which no other live timer can share.
    KillTimer(window, wparam);
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(wparam));
    (*work)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void init() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VelmoraUiThread";
  RegisterClassW(&window_class);
  ui_thread_id = GetCurrentThreadId();
  target = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, nullptr);
}

void post(std::function<void()> work) {
  const HWND window = target.load();
  if (window == nullptr) return;
  auto* boxed = new std::function<void()>(std::move(work));
  // If the post fails, nothing else will ever free the box, so it is deleted here.
  if (!PostMessageW(window, run_message, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  const HWND window = target.load();
  if (window == nullptr) return;
  auto* boxed = new std::function<void()>(std::move(work));
  // SetTimer returns 0 on failure. The delay is narrowed to UINT milliseconds.
  if (SetTimer(window, reinterpret_cast<UINT_PTR>(boxed), static_cast<UINT>(delay.count()), nullptr) == 0) delete boxed;
}

void run_or_post(std::function<void()> work) {
  if (GetCurrentThreadId() == ui_thread_id) {
    work();
  } else {
    post(std::move(work));
  }
}

}  // namespace ui_thread
