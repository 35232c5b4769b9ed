#pragma once
// Per-client request limits kept in the database: every process that shares it counts alike.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "clock.hpp"
#include "config.hpp"
#include "db/database.hpp"
#include "http/message.hpp"

namespace velmora {

class RateLimiter {
public:
    RateLimiter(db::Database& db, const Clock& clock, const RateLimitSettings& settings)
        : db_(db), clock_(clock), settings_(settings) {}

    // Counts this request against `route`'s limit for the client's network (fixed windows of
    // rateLimits.windowSeconds); throws ApiError 429 RATE_LIMITED once more than `limit` were made
    // in the current window, by this process or any other.
    void check(const http::Request& request, const std::string& route, int limit);

private:
    db::Database& db_;
    const Clock& clock_;
    const RateLimitSettings& settings_;
    // Keys the database found over their limit, until their window ends: a flood from one client
    // is then refused without a write per request. The database stays the one source of counts.
    std::mutex mutex_;
    std::unordered_map<std::string, std::int64_t> refused_until_;
};

}  // namespace velmora
