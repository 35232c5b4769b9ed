#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A text that a reader accepts, with a raw NUL byte put in at each kind of place: after the value, between two
// values, in trailing white space, before the value, inside the structure and inside the first string. A reader
// that takes the NUL for the end of the text accepts the first three.
inline std::vector<std::string> with_nul_bytes(std::string_view accepted) {
  using namespace std::string_literals;
  const std::string text(accepted);
  const size_t quote = text.find('"');
  return {text + "\0"s,
          text + "\0"s + text,
          text + " \n\0 "s,
          "\0"s + text,
          text.substr(0, 1) + "\0"s + text.substr(1),
          text.substr(0, quote + 1) + "\0"s + text.substr(quote + 1)};
}

}  // namespace test_support
