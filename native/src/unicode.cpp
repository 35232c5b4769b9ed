/*
 * Converts between UTF-8 bytes, UTF-16 units and Unicode scalar values. All UTF-8 decoding goes
 * through decode_one, which checks one sequence against the well-formed byte ranges. is_valid_utf8
 * stops at its first refusal, while decode_utf8_lossy keeps the replacement value and skips the
 * bytes it reports. Encoding goes through append_utf8, and utf8_to_utf16 decodes lossily first, so
 * no surrogate from the input reaches its output.
 */
#include "unicode.hpp"

namespace unicode {
namespace {

struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes one scalar value at `at`: the value and how many bytes it took, or U+FFFD and the length of the maximal
// invalid subsequence (at least one byte).
Decoded decode_one(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t value;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // After E0 the next byte must be A0..BF, which refuses overlong forms below U+0800; after ED
    // it must be 80..9F, which refuses the surrogates U+D800..U+DFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // After F0 the next byte must be 90..BF, which refuses overlong forms below U+10000; after F4
    // it must be 80..8F, so nothing above U+10FFFF decodes.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 80..C1 (stray continuations and overlong two-byte leads) and F5..FF never start a sequence,
    // so only this byte is replaced.
    return {replacement_character, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {replacement_character, i, false};
    const unsigned char next = byte(at + i);
    // The i bytes read so far are the maximal invalid subsequence. For E0 80 the check fails at i
    // = 1, so only E0 is replaced and 80 is then read as its own (invalid) sequence. A sequence
    // cut off by the end of the bytes is replaced the same way.
    if (next < low || next > high) return {replacement_character, i, false};
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded decoded = decode_one(bytes, at);
    if (!decoded.valid) return false;
    at += decoded.length;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string scalars;
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded decoded = decode_one(bytes, at);
    scalars.push_back(decoded.value);
    at += decoded.length;
  }
  return scalars;
}

std::string encode_utf8(std::u32string_view scalars) {
  std::string out;
  for (char32_t c : scalars) append_utf8(out, c);
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // A high surrogate followed by a low one combines. D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, and the low unit is skipped.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      append_utf8(out, replacement_character);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string units;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      // Values above U+FFFF split into a pair. For 0x1F600, 0x1F600 - 0x10000 = 0xF600 gives high
      // 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string last_scalars(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    // Continuation bytes belong to the scalar value that starts before them.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++taken;
  }
  return std::string(text.substr(start));
}

}  // namespace unicode
