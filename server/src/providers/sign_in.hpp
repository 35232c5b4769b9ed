#pragma once
// Browser sign-in providers. A provider says where the browser goes for an attempt and, for an
// OpenID Connect provider, turns the callback into a verified e-mail address.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config.hpp"

namespace velmora::providers {

// The outcome of a provider callback: a verified address, or the attempt's end status and the
// error code the desktop client shows.
struct CallbackOutcome {
    std::optional<std::string> email;
    std::string status;      // "failed" or "cancelled" when there is no email
    std::string error_code;  // e.g. "GOOGLE_AUTH_INVALID", "APPLE_AUTH_CANCELLED"
};

class SignInProvider {
public:
    virtual ~SignInProvider() = default;
    virtual std::string browser_url(const std::string& base_url, const std::string& state,
                                    const std::string& nonce) const = 0;
    // Development providers confirm through this server's own page and take no callback.
    virtual bool is_dev() const = 0;
    // The parameters the provider sent back (query or form); `nonce` is the one of the attempt.
    virtual CallbackOutcome complete(const std::string& base_url, const std::map<std::string, std::string>& params,
                                     const std::string& nonce, std::int64_t now_ms) const = 0;
};

// "GOOGLE_AUTH_INVALID" for "google": the code the client shows when this provider's sign-in fails.
std::string invalid_code(const std::string& provider);

// The code the client shows when the user cancels this provider's sign-in: Apple's has its own
// text, the others read as a failed sign-in.
std::string cancelled_code(const std::string& provider);

std::unique_ptr<SignInProvider> make_sign_in_provider(const std::string& name, const SignInSettings& settings);

}  // namespace velmora::providers
