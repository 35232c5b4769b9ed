#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "gtk/page_view.hpp"

// A line protocol on standard input and output that lets the app's own tests drive and watch the running
// program; only there when VELMORA_TEST_CONTROL is "1".
//   in:  "tray <item id>"      chooses a tray menu item
//        "eval <script body>"  runs the body as an async function in the page
//   out: "stage <name>" as the start-up passes each of its stages, "setup done", "loaded <uri>",
//        "call <command> ok|error <answer JSON>", "eval ok|error <text>", "tray <item id> chosen|unknown",
//        "page-terminated <reason>" when the page's process has ended, "message <text>" in place of a message
//        dialog
class TestControl {
 public:
  static std::unique_ptr<TestControl> from_environment(PageView& page);
  static bool enabled();
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

  // Writes one line while the control is on, nothing otherwise; callable from any thread, also before the
  // control exists.
  static void report(const std::string& line);

 private:
  explicit TestControl(PageView& page);
  void command(std::string_view line);

  PageView& page_;
  unsigned watch_ = 0;
};
