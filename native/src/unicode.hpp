#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Conversions between UTF-8, UTF-16 and Unicode scalar values, each with the standard replacement rules.
namespace unicode {

inline constexpr char32_t replacement_character = 0xFFFD;

bool is_valid_utf8(std::string_view bytes);

// The scalar values of the bytes; each maximal invalid subsequence becomes one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

std::string encode_utf8(std::u32string_view scalars);

// The UTF-16 units; each unpaired surrogate becomes one U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-16 units of the text, decoded lossily first.
std::u16string utf8_to_utf16(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// The text's last `count` scalar values (all of it when it has no more); the text is UTF-8.
std::string last_scalars(std::string_view text, std::size_t count);

}  // namespace unicode
