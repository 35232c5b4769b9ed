#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

// The sidecar's last standard-error lines, shared between the supervisor and the error reader of each start.
namespace xray {

class StderrTail {
 public:
  static constexpr std::size_t lines_kept = 20;

  // Appends at the back and drops lines from the front while more than 20 remain.
  void append(std::string line);
  void clear();
  // The lines joined with "\n", oldest first, no newline after the last.
  std::string joined() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// One read of the error stream: up to `size` bytes, 0 at its end, or an error code.
using ReadChunk = std::function<std::variant<std::size_t, int>(char* buffer, std::size_t size)>;

// The error reader: reads lines through an 8192-byte buffer until the end of the stream, the first read error or
// the first line that is not UTF-8, and keeps each line (without "\n" and a "\r" before it) in the tail.
void read_error_lines(const ReadChunk& read, StderrTail& tail);

}  // namespace xray
