#pragma once
// Outgoing HTTPS requests of the providers (token endpoint, JWKS).
#include <optional>
#include <string>

namespace velmora::providers {

struct Fetched {
    long status = 0;
    std::string body;
};

// Nothing on a transport failure. `form` empty: GET, otherwise POST of the urlencoded form.
std::optional<Fetched> fetch(const std::string& url, const std::string& form = {});

}  // namespace velmora::providers
