/*
 * Converts between registry value bytes and numbers or text. Numbers are 4-byte values, read in
 * little- or big-endian order according to their type and always written little-endian. Text is
 * UTF-16LE; it is decoded with replacement characters and written with a terminating NUL unit.
 */
#include "platform/win/registry_values.hpp"

#include "unicode.hpp"

namespace platform::win {

using os::registry::Value;

std::optional<std::uint32_t> decode_dword(const Value& value) {
  if (value.bytes.size() != 4) return std::nullopt;
  const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(value.bytes[i])); };
  // Little-endian: the bytes 78 56 34 12 give 0x12345678.
  if (value.type == os::registry::reg_dword) return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  // Big-endian reverses the order, so the bytes 12 34 56 78 give the same 0x12345678.
  if (value.type == os::registry::reg_dword_big_endian) return byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
  return std::nullopt;
}

std::optional<std::string> decode_text(const Value& value) {
  if (value.type != os::registry::reg_sz && value.type != os::registry::reg_expand_sz &&
      value.type != os::registry::reg_multi_sz) {
    return std::nullopt;
  }
  // A trailing odd byte is no whole unit and is left out, as the system's readers do.
  std::u16string units;
  // The loop stops when fewer than two bytes remain; for example, 5 bytes yield two units.
  for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(value.bytes[i]) |
                                          static_cast<unsigned char>(value.bytes[i + 1]) << 8));
  }
  std::string text = unicode::utf16_to_utf8_lossy(units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Only trailing NULs were stripped, so the NULs that separate the entries of a REG_MULTI_SZ stay
  // in the text.
  return text;
}

Value encode_dword(std::uint32_t number) {
  Value value{os::registry::reg_dword, {}};
  // The lowest byte is written first, so 1 becomes 01 00 00 00, the layout that decode_dword's
  // reg_dword branch reads.
  for (int shift = 0; shift < 32; shift += 8) value.bytes.push_back(static_cast<char>((number >> shift) & 0xff));
  return value;
}

Value encode_text(std::string_view text) {
  Value value{os::registry::reg_sz, {}};
  std::u16string units = unicode::utf8_to_utf16(text);
  // The terminator is added as a whole unit, so "ab" becomes 6 bytes.
  units.push_back(u'\0');
  for (char16_t unit : units) {
    value.bytes.push_back(static_cast<char>(unit & 0xff));
    // Each unit is written low byte first, the UTF-16LE layout that decode_text reads back.
    value.bytes.push_back(static_cast<char>(unit >> 8));
  }
  return value;
}

}  // namespace platform::win
