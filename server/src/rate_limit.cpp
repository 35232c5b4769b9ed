/*
 * Counts requests per route and client network in one database row per fixed window and throws 429
 * once the count passes the limit. A map in this process remembers keys refused in the current
 * window, so repeat requests are turned away without a database write. The mutex guards only that
 * map, never the database call.
 */
#include "rate_limit.hpp"

#include "network_range.hpp"

namespace velmora {
namespace {

// One row per route and client network; a request in a new window starts the count again.
const db::Statement kCount{
    "rate_count",
    "INSERT INTO rate_counters (key, window_start, count) VALUES ($1, $2, 1) "
    "ON CONFLICT (key) DO UPDATE SET count = CASE WHEN rate_counters.window_start = excluded.window_start "
    "THEN rate_counters.count + 1 ELSE 1 END, window_start = excluded.window_start RETURNING count"};

// Remembered refusals beyond this many are dropped, expired ones first.
constexpr std::size_t kMaxRemembered = 100'000;

http::ApiError refusal() {
    return http::ApiError(429, "RATE_LIMITED", "too many requests from this address; wait a minute");
}

}  // namespace

void RateLimiter::check(const http::Request& request, const std::string& route, int limit) {
    std::int64_t window = settings_.window_seconds * 1000;
    std::int64_t now = clock_.now_ms();
    // Windows align to multiples of their length: with 60,000 ms, now 125,000 falls in the window
    // 120,000 to 180,000.
    std::int64_t window_start = now - now % window;
    std::string key = route + " " + client_network(request.remote_ip);
    {
        std::lock_guard lock(mutex_);
        auto it = refused_until_.find(key);
        if (it != refused_until_.end()) {
            if (it->second > now) throw refusal();
            refused_until_.erase(it);
        }
    }
    std::int64_t count = db_.run(kCount, {key, window_start}).at(0).integer(0);
    if (count <= limit) return;
    std::lock_guard lock(mutex_);
    if (refused_until_.size() >= kMaxRemembered) {
        std::erase_if(refused_until_, [now](const auto& entry) { return entry.second <= now; });
        // If dropping expired entries leaves the map still full, the whole map is cleared; the
        // database count still refuses those keys on their next request.
        if (refused_until_.size() >= kMaxRemembered) refused_until_.clear();
    }
    refused_until_[key] = window_start + window;
    throw refusal();
}

}  // namespace velmora
