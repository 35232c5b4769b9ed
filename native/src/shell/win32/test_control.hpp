#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// A line protocol on standard input and output that lets the host's own tests drive and watch the running
// program; only there when VELMORA_TEST_CONTROL is "1". The commands arrive on the UI thread.
//   out: "step <name>" for each step of the start, "setup done", "message <text>" in place of a message box,
//        "call <command> ok|error <answer JSON>", and each command's own answer line
class TestControl {
 public:
  // Whether the control is on; reports are written only then.
  static bool enabled();
  // Writes one line while the control is on, nothing otherwise; callable from any thread.
  static void report(const std::string& line);

  // Reads standard input on a thread of its own and hands each line (without its line break) to `command`
  // on the UI thread.
  explicit TestControl(std::function<void(std::string_view line)> command);
  ~TestControl();
  TestControl(const TestControl&) = delete;
  TestControl& operator=(const TestControl&) = delete;

 private:
  std::thread reader_;
};
