/*
 * Tests the conversion between raw registry values and plain data. decode_dword reads four bytes
 * of a double-word type, honouring its byte order. decode_text turns the UTF-16LE string types
 * into UTF-8. encode_dword and encode_text build the values to write back. Each decoder answers
 * nullopt for a value of another type, and decode_dword does so for any length but four. The local
 * utf16le helper builds the raw bytes a registry string would hold.
 */
#include "platform/win/registry_values.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;
using os::registry::Value;
using platform::win::decode_dword;
using platform::win::decode_text;

// Writes each UTF-16 code unit as two bytes, low byte first; a character beyond the basic plane is
// already two units in the view, so its surrogates pass through as they are.
std::string utf16le(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xff));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(RegistryValues, DwordNeedsExactlyFourBytesOfADoubleWordType) {
  struct Case {
    Value value;
    std::optional<std::uint32_t> expected;
  };
  // Example: bytes 00 00 00 01 give 0x01000000 under the little-endian type but 1 under the
  // big-endian one; three or five bytes, a binary value or a string value all give nullopt.
  const Case cases[] = {
      {{os::registry::reg_dword, std::string("\x01\x00\x00\x00", 4)}, 1},
      {{os::registry::reg_dword, std::string("\x00\x00\x00\x01", 4)}, 0x01000000},
      {{os::registry::reg_dword_big_endian, std::string("\x00\x00\x00\x01", 4)}, 1},
      {{os::registry::reg_dword, std::string("\x00\x00\x00\x00", 4)}, 0},
      {{os::registry::reg_dword, std::string("\x01\x00\x00", 3)}, std::nullopt},
      {{os::registry::reg_dword, std::string("\x01\x00\x00\x00\x00", 5)}, std::nullopt},
      {{os::registry::reg_binary, std::string("\x01\x00\x00\x00", 4)}, std::nullopt},
      {{os::registry::reg_sz, utf16le(u"1"sv)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_dword(c.value), c.expected) << c.value.type << " " << c.value.bytes.size();
}

TEST(RegistryValues, StringTypesDecodeUtf16AndDropTrailingNuls) {
  struct Case {
    Value value;
    std::optional<std::string> expected;
  };
  // Every trailing NUL unit is dropped but inner ones stay, so a multi-string keeps its separator;
  // an empty value decodes to an empty string, not nullopt.
  const Case cases[] = {
      {{os::registry::reg_sz, utf16le(u"proxy.corp:8080\0"sv)}, "proxy.corp:8080"},
      {{os::registry::reg_expand_sz, utf16le(u"%HOST%:1\0\0\0"sv)}, "%HOST%:1"},
      {{os::registry::reg_multi_sz, utf16le(u"a\0b\0\0"sv)}, std::string("a\0b", 3)},
      {{os::registry::reg_sz, utf16le(u"代理\0"sv)}, "代理"},
      {{os::registry::reg_sz, utf16le(u"\U0001F600"sv)}, "\xF0\x9F\x98\x80"},
      // A lone surrogate and an odd trailing byte: the unit is replaced, the byte left out.
      {{os::registry::reg_sz, utf16le(u"a\xD800z"sv) + "\x41"}, "a\xEF\xBF\xBDz"},
      {{os::registry::reg_sz, ""}, ""},
      {{os::registry::reg_binary, utf16le(u"text"sv)}, std::nullopt},
      {{os::registry::reg_dword, std::string("\x01\x00\x00\x00", 4)}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.value), c.expected) << c.value.type;
}

TEST(RegistryValues, WritesLittleEndianDwordAndNulTerminatedUtf16) {
  EXPECT_EQ(platform::win::encode_dword(1).bytes, std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(platform::win::encode_dword(1).type, os::registry::reg_dword);
  // encode_text appends a single NUL unit, and a round trip through decode_text keeps non-ASCII
  // text as it was.
  const Value text = platform::win::encode_text("127.0.0.1:10802");
  EXPECT_EQ(text.type, os::registry::reg_sz);
  EXPECT_EQ(text.bytes, utf16le(u"127.0.0.1:10802\0"sv));
  EXPECT_EQ(decode_text(platform::win::encode_text("<local>;*.例子")), "<local>;*.例子");
}

}  // namespace
