#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text handed to the page: always valid, cut by Unicode scalar values.
namespace unicode_text {

// The bytes as UTF-8 with every ill-formed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The first `count` Unicode scalar values of lossy(bytes); a shorter text stays whole.
std::string first_chars(std::string_view bytes, std::size_t count);

}  // namespace unicode_text
