#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/registry.hpp"

// How the proxy values are read out of, and written into, their registry form.
namespace platform::win {

// The number of a double-word value of exactly 4 bytes, in the byte order of its type; nothing for another type
// or another size.
std::optional<std::uint32_t> decode_dword(const os::registry::Value& value);

// The text of a string-type value (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ): UTF-16 decoded with invalid units
// replaced and trailing NUL characters removed; nothing for another type.
std::optional<std::string> decode_text(const os::registry::Value& value);

os::registry::Value encode_dword(std::uint32_t number);

// REG_SZ: the text as UTF-16 with its terminating NUL.
os::registry::Value encode_text(std::string_view text);

}  // namespace platform::win
