/*
 * Builds the browser URL for a sign-in attempt and, for OpenID Connect providers, turns the
 * callback's parameters into a verified e-mail address. complete() first looks for a provider
 * error, then trades the code at the token endpoint using the same redirect URI as the browser
 * URL. It then fetches the JWKS and hands the ID token to verify_id_token with the attempt's
 * nonce. Each failure maps to the provider's code from invalid_code or cancelled_code. The
 * development provider only points at this server's own page and refuses every callback.
 */
#include "providers/sign_in.hpp"

#include <stdexcept>

#include "http/message.hpp"
#include "log.hpp"
#include "providers/http_fetch.hpp"
#include "providers/id_token.hpp"

namespace velmora::providers {
namespace {

class DevSignIn final : public SignInProvider {
public:
    std::string browser_url(const std::string& base_url, const std::string& state, const std::string&) const override {
        return base_url + "/dev/sign-in?state=" + http::url_encode(state);
    }
    bool is_dev() const override { return true; }
    // The development page confirms directly; a provider callback never names this provider.
    CallbackOutcome complete(const std::string&, const std::map<std::string, std::string>&, const std::string&,
                             std::int64_t) const override {
        return CallbackOutcome{std::nullopt, "failed", "DESKTOP_AUTH_UNAVAILABLE"};
    }
};

class OidcSignIn final : public SignInProvider {
public:
    OidcSignIn(std::string name, OidcSettings settings) : name_(std::move(name)), s_(std::move(settings)) {}

    // The token request must repeat the authorization request's redirect URI exactly, so
    // browser_url and complete both derive it here from the base URL and the provider name.
    std::string redirect_uri(const std::string& base_url) const { return base_url + "/v1/auth/desktop/callback/" + name_; }

    std::string browser_url(const std::string& base_url, const std::string& state,
                            const std::string& nonce) const override {
        std::string url = s_.authorization_endpoint;
        // An endpoint that already carries a query gets '&', and any other gets '?'.
        url += url.find('?') == std::string::npos ? '?' : '&';
        url += "response_type=code&client_id=" + http::url_encode(s_.client_id) +
               "&redirect_uri=" + http::url_encode(redirect_uri(base_url)) + "&scope=" + http::url_encode("openid email") +
               "&state=" + http::url_encode(state) + "&nonce=" + http::url_encode(nonce);
        // Apple sends the e-mail scope's answer only as a form post.
        if (name_ == "apple") url += "&response_mode=form_post";
        return url;
    }

    bool is_dev() const override { return false; }

    CallbackOutcome complete(const std::string& base_url, const std::map<std::string, std::string>& params,
                             const std::string& nonce, std::int64_t now_ms) const override {
        std::string invalid = invalid_code(name_);
        if (auto e = params.find("error"); e != params.end()) {
            // These two error values count as the user backing out; any other error value is a
            // plain failure.
            bool cancelled = e->second == "access_denied" || e->second == "user_cancelled_authorize";
            if (cancelled) return {std::nullopt, "cancelled", cancelled_code(name_)};
            return {std::nullopt, "failed", invalid};
        }
        auto code = params.find("code");
        if (code == params.end() || code->second.empty()) return {std::nullopt, "failed", invalid};
        std::string form = "grant_type=authorization_code&code=" + http::url_encode(code->second) +
                           "&redirect_uri=" + http::url_encode(redirect_uri(base_url)) + "&client_id=" + http::url_encode(s_.client_id) +
                           "&client_secret=" + http::url_encode(s_.client_secret);
        // A missing answer or any status other than 200 ends the attempt as failed; only the log
        // tells the two apart.
        auto answer = fetch(s_.token_endpoint, form);
        if (!answer || answer->status != 200) {
            log_error(name_ + " token endpoint refused the code");
            return {std::nullopt, "failed", invalid};
        }
        // Parsing with exceptions off yields a discarded value on bad JSON, which then fails the
        // is_object check below.
        auto tokens = nlohmann::json::parse(answer->body, nullptr, false);
        if (!tokens.is_object() || !tokens.contains("id_token") || !tokens["id_token"].is_string()) {
            return {std::nullopt, "failed", invalid};
        }
        auto keys = fetch(s_.jwks_uri);
        // When the key set cannot be fetched, an empty JSON value is passed on and verify_id_token
        // decides the outcome.
        auto jwks = keys && keys->status == 200 ? nlohmann::json::parse(keys->body, nullptr, false) : nlohmann::json();
        auto verified = verify_id_token(tokens["id_token"].get<std::string>(), jwks,
                                        IdTokenExpectation{s_.issuer, s_.client_id, nonce, now_ms});
        if (auto* failure = std::get_if<IdTokenFailure>(&verified)) {
            log_error(name_ + " ID token refused: " + failure->reason);
            return {std::nullopt, "failed", invalid};
        }
        // Success carries no error code.
        return {std::get<std::string>(verified), "authorized", {}};
    }

private:
    std::string name_;
    OidcSettings s_;
};

}  // namespace

std::string invalid_code(const std::string& provider) {
    std::string upper;
    // Upper-cases ASCII letters without regard to locale and leaves other characters as they are:
    // "google" gives "GOOGLE".
    for (char c : provider) upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return upper + "_AUTH_INVALID";
}

std::string cancelled_code(const std::string& provider) {
    // Only Apple has a cancellation code of its own; "google" gives GOOGLE_AUTH_INVALID.
    return provider == "apple" ? "APPLE_AUTH_CANCELLED" : invalid_code(provider);
}

std::unique_ptr<SignInProvider> make_sign_in_provider(const std::string& name, const SignInSettings& settings) {
    // The settings' kind picks the class, while `name` sets the callback path and Apple's
    // form-post handling.
    if (settings.kind == "dev") return std::make_unique<DevSignIn>();
    if (settings.kind == "oidc") return std::make_unique<OidcSignIn>(name, settings.oidc);
    throw std::runtime_error("unknown sign-in provider kind " + settings.kind);
}

}  // namespace velmora::providers
