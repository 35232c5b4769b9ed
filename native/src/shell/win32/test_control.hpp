#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// A line protocol on standard input and output that lets the host's own tests drive and watch the running
// program; only there when VELMORA_TEST_CONTROL is "1". The commands arrive on the UI thread.
//   out: "step <name>" for each step of the start, "setup done", "message <text>" in place of a message box (or
//        before it, when VELMORA_TEST_MESSAGE_BOX is "1": then the box stands as the user sees it), "message-forward
//        foreground|behind" for a second start while it stands,
//        "open-external <url>" in place of the user's browser, "tray-icon removed|missing" when the icon goes,
//        "call <command> ok|error <answer JSON>", and each command's own answer line
class TestControl {
 public:
  // Whether the control is on; reports are written only then.
  static bool enabled();
  // Whether a message is shown as a box too, under the control.
  static bool message_box();
  // Writes one line while the control is on, nothing otherwise; callable from any thread.
  static void report(const std::string& line);
  // A command that a test build adds to the control (the WebView2 double's page commands): each line whose first
  // word is `verb` goes to `command` with the rest of the line. Called on the UI thread.
  static void add_command(std::string verb, std::function<void(std::string_view argument)> command);
  // Hands the line to the added command of its first word; false when there is none.
  static bool run_added(std::string_view line);

  // Reads standard input on a thread of its own and hands each line (without its line break) to `command`
  // on the UI thread.
  explicit TestControl(std::function<void(std::string_view line)> command);
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

 private:
  std::thread reader_;
};
