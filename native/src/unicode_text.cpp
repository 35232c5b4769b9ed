/*
 * Produces UTF-8 that is always well formed from any bytes. Well-formed sequences are copied as
 * they are, and each maximal invalid subpart is replaced. sequence_length does the checking.
 * first_chars counts one scalar value for each copied sequence or replacement, and lossy is
 * first_chars with no limit.
 */
#include "unicode_text.hpp"

namespace unicode_text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

// Length of the well-formed sequence that starts at `at`, or 0 with `consumed` set to the length of
// its maximal invalid subpart (at least 1), following the Unicode table of well-formed byte sequences.
std::size_t sequence_length(std::string_view text, std::size_t at, std::size_t& consumed) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // consumed starts at 1, so a bad lead byte is skipped alone.
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    unsigned char next = byte(at + i);
    bool fits = i == 1 ? in(next, second_low, second_high) : in(next, 0x80, 0xBF);
    if (!fits) return 0;
    // consumed grows with each accepted continuation. For F0 90 41 it is 2 when 41 fails, so F0 90
    // becomes one replacement and 41 is then copied as it is.
    consumed = i + 1;
  }
  return length;
}

}  // namespace

std::string lossy(std::string_view bytes) { return first_chars(bytes, std::string_view::npos); }

std::string first_chars(std::string_view bytes, std::size_t count) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  for (std::size_t taken = 0; at < bytes.size() && taken < count; ++taken) {
    std::size_t consumed = 0;
    std::size_t length = sequence_length(bytes, at, consumed);
    if (length == 0) {
      out += replacement;
      at += consumed;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
  }
  return out;
}

}  // namespace unicode_text
