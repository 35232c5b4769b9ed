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

}  // namespace

void limit_per_client(App& app, const http::Request& request, const std::string& route, int limit) {
    std::int64_t window = app.config.rate_limits.window_seconds * 1000;
    std::int64_t now = app.clock.now_ms();
    std::string key = route + " " + client_network(request.remote_ip);
    std::int64_t count = app.db.run(kCount, {key, now - now % window}).at(0).integer(0);
    if (count > limit) throw http::ApiError(429, "RATE_LIMITED", "too many requests from this address; wait a minute");
}

}  // namespace velmora
