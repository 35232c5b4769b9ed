#pragma once
// Accounts and sessions shared by the sign-in flows and the account endpoints.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace velmora::accounts {

struct User {
    std::string id;
    std::string email;
    std::string node_uuid;
    std::optional<std::string> plan_code;
    std::optional<std::int64_t> entitlement_expires_at;
    bool purchased = false;

    bool entitled(std::int64_t now_ms) const { return entitlement_expires_at && *entitlement_expires_at > now_ms; }
};

struct Authenticated {
    User user;
    std::string token_hash;
};

// Trimmed and lower-cased address, or nothing when it is not a usable address.
std::optional<std::string> normalize_email(const std::string& text);

std::optional<User> find_user(db::Connection& c, const std::string& id);
// The account of the address, created when the address is unknown.
User find_or_create_user(db::Database& db, const std::string& email, std::int64_t now_ms);

nlohmann::json user_profile(const User& user, std::int64_t now_ms);
// A new session for the account: the VerifiedSession answer {accessToken, expiresAt, user}.
nlohmann::json open_session(App& app, const User& user);

// The session of the request's bearer token: 401 "SESSION_INVALID" for none, an unknown or
// expired one; 403 "DEVICE_EVICTED" for a session whose device was pushed out.
Authenticated authenticate(App& app, const http::Request& request);
// The same check without holding a thread while the database looks the session up: `answer` runs
// with the session once it is found and its response, or the refusal, goes to `reply`.
void with_session(App& app, const http::Request& request, http::Reply reply,
                  std::function<http::Response(const Authenticated&)> answer);

}  // namespace velmora::accounts
