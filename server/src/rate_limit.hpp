#pragma once
// Per-client request limits kept in the database: every process that shares it counts alike.
#include <string>

#include "app.hpp"
#include "http/message.hpp"

namespace velmora {

// Counts this request against `route`'s limit for the client's network (fixed windows of
// rateLimits.windowSeconds); throws ApiError 429 RATE_LIMITED once more than `limit` were made in
// the current window.
void limit_per_client(App& app, const http::Request& request, const std::string& route, int limit);

}  // namespace velmora
