/*
 * Lets tests drive and watch the program over standard input and output. A detached reader thread
 * splits input into lines and posts each one to the UI thread. `report` writes lines under a
 * mutex. Commands a test build adds are looked up by the line's first word.
 */
#include "test_control.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "win32/ui_thread.hpp"

namespace {

// Holds each report's three writes together, so lines from different threads never interleave.
std::mutex output;

std::map<std::string, std::function<void(std::string_view)>, std::less<>>& added() {
  static std::map<std::string, std::function<void(std::string_view)>, std::less<>> commands;
  return commands;
}

}  // namespace

bool TestControl::enabled() {
  // Reads the variable once; later changes to the environment are not seen. message_box reads its
  // variable on every call.
  static const bool on = [] {
    const char* value = std::getenv("VELMORA_TEST_CONTROL");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

bool TestControl::message_box() {
  const char* value = std::getenv("VELMORA_TEST_MESSAGE_BOX");
  return value != nullptr && std::string_view(value) == "1";
}

void TestControl::report(const std::string& line) {
  if (!enabled()) return;
  std::lock_guard lock(output);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void TestControl::add_command(std::string verb, std::function<void(std::string_view argument)> command) {
  added()[std::move(verb)] = std::move(command);
}

bool TestControl::run_added(std::string_view line) {
  // For example, "click left" gives the verb "click" and the argument "left". A line with no
  // space, such as "quit", is the whole verb with an empty argument.
  const size_t space = line.find(' ');
  const auto found = added().find(line.substr(0, space));
  if (found == added().end()) return false;
  found->second(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
  return true;
}

TestControl::TestControl(std::function<void(std::string_view line)> command) {
  reader_ = std::thread([command = std::move(command)] {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    // Stops when ReadFile fails or reads zero bytes, which is the end of input.
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending.append(buffer, got);
      // A line split across two reads stays in pending until its line break arrives.
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Input with CRLF line ends, such as "show\r\n", yields "show".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ui_thread::post([command, line = std::move(line)] { command(line); });
      }
    }
  });
  // The reader blocks in ReadFile for the program's whole life; it ends with the process.
  reader_.detach();
}

TestControl::~TestControl() = default;
