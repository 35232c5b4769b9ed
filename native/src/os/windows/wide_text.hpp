#pragma once
#include <string>
#include <string_view>

// Conversions between the system's UTF-16 text and the UTF-8 text used everywhere else.
namespace os::windows {

// Unpaired surrogates become U+FFFD, as the system itself does when it shows such a name.
std::string to_utf8(std::wstring_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::wstring to_wide(std::string_view text);

}  // namespace os::windows
