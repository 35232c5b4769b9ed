#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace uuid {

// The random bytes as a version-4 UUID (version and variant bits set), hyphenated, lower case, 36 characters.
std::string v4_text(std::array<std::uint8_t, 16> bytes);

// A fresh random version-4 UUID from the system's secure random source; nothing when that source fails.
std::optional<std::string> new_v4();

}  // namespace uuid
