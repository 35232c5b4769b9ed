#pragma once
#include <chrono>
#include <deque>
#include <string_view>

// How often the page's engine may fail before the program stops bringing it back. A page that takes its engine
// down on every load would otherwise flicker between the engine's error page and a reload for ever, with the
// tunnel running behind a window nobody can use.
class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // The failure that makes `limit` failures within `window` is one too many.
  static constexpr int limit = 3;
  static constexpr std::chrono::seconds window{60};

  // Records a failure of the engine (its page's process or the engine as a whole) at `now`; true while bringing
  // the page back is still worth a try, false once the program should give up.
  bool recover(Clock::time_point now);

 private:
  // The failures within the window before the latest, oldest first.
  std::deque<Clock::time_point> recent_;
};

// What the user reads when the program gives up on its page and ends.
inline constexpr std::string_view page_keeps_failing_message =
    "Velmora 的页面接连崩溃，程序将退出。连接已断开，系统代理已还原。请稍后重新启动 Velmora。";
