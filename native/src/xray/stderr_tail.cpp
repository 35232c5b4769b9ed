/*
 * Collects the sidecar's standard-error output line by line into a bounded tail guarded by a
 * mutex. read_error_lines splits each chunk at "\n" and carries a partial line across reads. keep
 * validates each finished line and stores it. joined copies the lines under the lock and joins
 * them outside it.
 */
#include "xray/stderr_tail.hpp"

#include <vector>

#include "unicode.hpp"

namespace xray {

void StderrTail::append(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > lines_kept) lines_.pop_front();
}

void StderrTail::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

std::string StderrTail::joined() const {
  std::deque<std::string> copy;
  {
    std::lock_guard lock(mutex_);
    copy = lines_;
  }
  std::string text;
  for (size_t i = 0; i < copy.size(); ++i) {
    if (i > 0) text += '\n';
    text += copy[i];
  }
  return text;
}

namespace {

constexpr std::size_t kBufferSize = 8192;

// Keeps one finished line; answers false when the line is not UTF-8, which ends the reading.
bool keep(std::string& line, bool ended_by_newline, StderrTail& tail) {
  if (!unicode::is_valid_utf8(line)) return false;
  if (ended_by_newline && !line.empty() && line.back() == '\r') line.pop_back();
  tail.append(std::move(line));
  line.clear();
  return true;
}

}  // namespace

void read_error_lines(const ReadChunk& read, StderrTail& tail) {
  std::vector<char> buffer(kBufferSize);
  std::string line;
  for (;;) {
    auto got = read(buffer.data(), buffer.size());
    // A read error ends reading at once and the unfinished line is dropped. Only the stream's end
    // keeps it: "a\r\nb" followed by the end keeps "a" and "b".
    if (std::holds_alternative<int>(got)) return;
    const std::size_t size = std::get<std::size_t>(got);
    if (size == 0) break;
    for (std::size_t at = 0; at < size; ++at) {
      if (buffer[at] == '\n') {
        if (!keep(line, true, tail)) return;
      } else {
        line.push_back(buffer[at]);
      }
    }
  }
  if (!line.empty()) keep(line, false, tail);
}

}  // namespace xray
