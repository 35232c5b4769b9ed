/*
 * Tests read_error_lines, which pulls a stream through a ReadChunk function into a StderrTail, and
 * tests the tail's own joining. chunks builds a scripted reader over a list of parts, with state
 * shared so that copies of the function advance together. The cases cover line endings, lines
 * split across reads, invalid UTF-8 and read errors.
 */
#include "xray/stderr_tail.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using xray::StderrTail;

// Hands out the chunks one read at a time (each cut to the reader's buffer), then the end or an error.
xray::ReadChunk chunks(std::vector<std::string> parts, int final_error = 0) {
  // The parts and the index of the next one, kept across calls and copies.
  auto state = std::make_shared<std::pair<std::vector<std::string>, size_t>>(std::move(parts), 0);
  // Returns a byte count, 0 for the end, or the int error once the parts run out.
  return [state, final_error](char* buffer, std::size_t size) -> std::variant<std::size_t, int> {
    auto& [list, next] = *state;
    while (next < list.size() && list[next].empty()) ++next;
    if (next == list.size()) {
      if (final_error != 0) return final_error;
      return std::size_t{0};
    }
    std::string& part = list[next];
    // A part longer than the buffer is cut, and its rest stays for the next read.
    const std::size_t taken = std::min(size, part.size());
    std::memcpy(buffer, part.data(), taken);
    part.erase(0, taken);
    return taken;
  };
}

std::string read_all(std::vector<std::string> parts, int final_error = 0) {
  StderrTail tail;
  xray::read_error_lines(chunks(std::move(parts), final_error), tail);
  return tail.joined();
}

TEST(ErrorReader, KeepsTheLastTwentyLines) {
  std::string output;
  for (int i = 1; i <= 25; ++i) output += "line " + std::to_string(i) + "\n";
  std::string expected;
  for (int i = 6; i <= 25; ++i) expected.append(i > 6 ? "\n" : "").append("line ").append(std::to_string(i));
  EXPECT_EQ(read_all({output}), expected);
}

TEST(ErrorReader, SplitsLinesTheWayTheStreamEndsThem) {
  // CRLF counts as one ending even when it is split across reads, a lone CR before CRLF stays in
  // the line, a last line without a newline is kept, empty lines are kept, a character split
  // across reads is joined back together, and a 9000-byte line survives whole.
  const struct {
    std::vector<std::string> parts;
    std::string expected;
  } cases[] = {
      {{"a\r\nb\r\n"}, "a\nb"},
      {{"a\r", "\nb"}, "a\nb"},
      {{"a\r\r\n"}, "a\r"},
      {{"last without newline\r"}, "last without newline\r"},
      {{"\n\nx\n"}, "\n\nx"},
      {{"中", "文\n"}, "中文"},
      {{std::string(9000, 'x') + "\n"}, std::string(9000, 'x')},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.parts), c.expected) << c.expected;
}

TEST(ErrorReader, StopsAtTheFirstLineThatIsNotUtf8) {
  // Reading stops at the invalid line, so later lines are not read.
  EXPECT_EQ(read_all({"before\r\n", "bad \xff line\n", "after\n"}), "before");
  // A trailing unfinished multibyte sequence also counts as not UTF-8.
  EXPECT_EQ(read_all({"before\n\xe4\xb8"}), "before");
}

TEST(ErrorReader, StopsAtAReadErrorAndDropsTheUnfinishedLine) {
  // The error comes after the parts: the finished line is kept and the unfinished one is dropped.
  EXPECT_EQ(read_all({"kept\npartial"}, EIO), "kept");
}

TEST(ErrorReader, TailJoinsOldestFirstWithoutATrailingNewline) {
  StderrTail tail;
  EXPECT_EQ(tail.joined(), "");
  tail.append("only");
  EXPECT_EQ(tail.joined(), "only");
  tail.append("next");
  EXPECT_EQ(tail.joined(), "only\nnext");
  tail.clear();
  EXPECT_EQ(tail.joined(), "");
}

}  // namespace
