/*
 * Formats milliseconds since the epoch as UTC text using gmtime_r.
 */
#include "time_text.hpp"

#include <ctime>
#include <fmt/format.h>

namespace velmora {

std::string iso_time(std::int64_t epoch_ms) {
    // Floor division keeps the milliseconds non-negative: -1 ms gives second -1 and 999 ms.
    std::int64_t seconds = epoch_ms >= 0 ? epoch_ms / 1000 : (epoch_ms - 999) / 1000;
    int millis = static_cast<int>(epoch_ms - seconds * 1000);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

}  // namespace velmora
