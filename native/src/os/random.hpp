#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace os {

// Fills the buffer from the system's cryptographically secure random source; answers the error code on failure.
std::optional<int> fill_random(std::span<std::uint8_t> buffer);

}  // namespace os
