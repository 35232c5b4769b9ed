#pragma once
// OpenID Connect ID-token checks: signature against the provider's JWKS (RS256 or ES256),
// issuer, audience, expiry, nonce, and a verified e-mail address.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace velmora::providers {

struct IdTokenExpectation {
    std::string issuer;
    std::string audience;  // the client id
    std::string nonce;
    std::int64_t now_ms;
};

struct IdTokenFailure {
    std::string reason;
};

// The verified, lower-cased e-mail address of the token, or why it was refused.
std::variant<std::string, IdTokenFailure> verify_id_token(const std::string& token, const nlohmann::json& jwks,
                                                          const IdTokenExpectation& expect);

}  // namespace velmora::providers
