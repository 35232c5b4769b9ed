#pragma once
#include <cstdint>
#include <string>

namespace velmora {
// RFC 3339 UTC with milliseconds: 2025-01-31T08:00:00.000Z.
std::string iso_time(std::int64_t epoch_ms);
}  // namespace velmora
