/*
 * Stores and reads accounts and sign-in sessions through prepared statements, turning rows into
 * User values and JSON profiles. user_from decodes the user columns starting at a given column, so
 * one decoder reads both a plain user row and the user columns that follow the session columns of
 * the session join. A session is stored only as the SHA-256 hex of its bearer token: open_session
 * hands out the raw token once, and authenticate and with_session hash the incoming bearer token
 * again to find the row. Failed session checks throw http::ApiError with 401 or 403.
 */
#include "accounts.hpp"

#include "answer_read.hpp"
#include "crypto.hpp"
#include "time_text.hpp"

namespace velmora::accounts {
namespace {

// The column order of the three user-reading statements is what user_from expects: id, email,
// node_uuid, plan_code, entitlement_expires_at, purchased.
const db::Statement kFindUser{"user_by_id",
                              "SELECT id, email, node_uuid, plan_code, entitlement_expires_at, purchased FROM users "
                              "WHERE id = $1"};
const db::Statement kFindUserByEmail{"user_by_email",
                                     "SELECT id, email, node_uuid, plan_code, entitlement_expires_at, purchased FROM "
                                     "users WHERE email = $1"};
// ON CONFLICT (email) DO NOTHING lets two first sign-ins with the same address both run this
// insert: the later one inserts nothing, and the lookup after it finds the earlier row.
const db::Statement kInsertUser{"user_insert",
                                "INSERT INTO users (id, email, node_uuid, created_at) VALUES ($1, $2, $3, $4) "
                                "ON CONFLICT (email) DO NOTHING"};
const db::Statement kInsertSession{"session_insert",
                                   "INSERT INTO sessions (token_hash, user_id, created_at, expires_at) "
                                   "VALUES ($1, $2, $3, $4)"};
// The session columns come first (expires_at at 0, revoked at 1), so the user columns start at
// column 2, which is where session_from tells user_from to begin.
const db::Statement kSessionUser{
    "session_user",
    "SELECT s.expires_at, s.revoked, u.id, u.email, u.node_uuid, u.plan_code, u.entitlement_expires_at, u.purchased "
    "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = $1"};

// `at` is the column of the user id, and the six user columns follow it in fixed order; any
// non-zero purchased value counts as true.
User user_from(const db::Row& r, std::size_t at = 0) {
    User u;
    u.id = r.text(at);
    u.email = r.text(at + 1);
    u.node_uuid = r.text(at + 2);
    u.plan_code = r.opt_text(at + 3);
    u.entitlement_expires_at = r.opt_integer(at + 4);
    u.purchased = r.integer(at + 5) != 0;
    return u;
}

}  // namespace

std::optional<std::string> normalize_email(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::nullopt;
    std::size_t end = text.find_last_not_of(" \t\r\n");
    std::string email = text.substr(begin, end - begin + 1);
    for (char& c : email) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // The 254-byte limit is checked after trimming, so surrounding whitespace does not count
    // toward it.
    if (email.size() > 254) return std::nullopt;
    for (unsigned char c : email) {
        // Bytes up to 0x20 include space and the control characters, so an address with whitespace
        // inside it is refused.
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') return std::nullopt;
    }
    std::size_t at = email.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == email.size() || email.find('@', at + 1) != std::string::npos) {
        return std::nullopt;
    }
    std::string domain = email.substr(at + 1);
    // The domain needs a dot that is neither its first nor its last byte: "b.c" passes, while
    // "localhost", ".b" and "b." fail.
    if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.') return std::nullopt;
    return email;
}

std::optional<User> find_user(db::Connection& c, const std::string& id) {
    // When no row matches, the result is empty rather than an exception.
    auto rows = c.run(kFindUser, {id});
    if (rows.empty()) return std::nullopt;
    return user_from(rows[0]);
}

// The lookup, the insert when missing, and the second lookup all run on one connection. The
// returned User is always read back from the table, so it can be a row that another request
// inserted in between. A new account gets "u_" plus a random token as its id and a random UUID as
// its node_uuid.
User find_or_create_user(db::Database& db, const std::string& email, std::int64_t now_ms) {
    return db.with([&](db::Connection& c) {
        auto rows = c.run(kFindUserByEmail, {email});
        if (rows.empty()) {
            c.run(kInsertUser, {"u_" + crypto::random_token(12), email, crypto::random_uuid(), now_ms});
            rows = c.run(kFindUserByEmail, {email});
        }
        // rows.at(0) throws std::out_of_range if the second lookup still finds nothing.
        return user_from(rows.at(0));
    });
}

nlohmann::json user_profile(const User& user, std::int64_t now_ms) {
    std::string status = "none";
    // The status is "none" when no expiry was ever set, "active" while the expiry lies after
    // now_ms, and "expired" once now_ms reaches it.
    if (user.entitlement_expires_at) status = user.entitled(now_ms) ? "active" : "expired";
    nlohmann::json entitlement{
        {"status", status},
        {"planCode", user.plan_code ? nlohmann::json(*user.plan_code) : nlohmann::json(nullptr)},
        {"expiresAt", user.entitlement_expires_at ? nlohmann::json(iso_time(*user.entitlement_expires_at))
                                                  : nlohmann::json(nullptr)},
        {"trialUsedAt", nullptr},
        {"firstSubscriptionOfferEligible", !user.purchased},
    };
    // uid and revenueCatAppUserId carry the same value, the account id.
    return {{"email", user.email}, {"uid", user.id}, {"revenueCatAppUserId", user.id}, {"entitlement", entitlement}};
}

nlohmann::json open_session(App& app, const User& user) {
    std::string token = crypto::random_token();
    std::int64_t now = app.clock.now_ms();
    // session_ttl_days times 86,400,000 ms per day: a TTL of 30 days puts the expiry 2,592,000,000
    // ms after now.
    std::int64_t expires = now + app.config.auth.session_ttl_days * 86'400'000;
    // Only the token's SHA-256 hex goes into the table; the raw token leaves only in this answer.
    app.db.run(kInsertSession, {crypto::sha256_hex(token), user.id, now, expires});
    return {{"accessToken", token}, {"expiresAt", iso_time(expires)}, {"user", user_profile(user, now)}};
}

namespace {

// A request without a bearer token is refused with 401 before any database work.
std::string bearer_hash(const http::Request& request) {
    auto token = request.bearer();
    if (!token) throw http::ApiError(401, "SESSION_INVALID", "a bearer session token is required");
    return crypto::sha256_hex(*token);
}

// The checks run in this order: unknown, then expired (an expiry at or before now_ms counts as
// expired), then revoked. A session that is both expired and evicted therefore answers 401, not
// 403.
Authenticated session_from(const db::Rows& rows, const std::string& hash, std::int64_t now_ms) {
    if (rows.empty()) throw http::ApiError(401, "SESSION_INVALID", "unknown session");
    const db::Row& r = rows[0];
    if (r.integer(0) <= now_ms) throw http::ApiError(401, "SESSION_INVALID", "session expired");
    if (auto revoked = r.opt_text(1)) {
        // Only the revoked value "evicted" gives 403 DEVICE_EVICTED; any other non-null revoked
        // value gives 401.
        if (*revoked == "evicted") throw http::ApiError(403, "DEVICE_EVICTED", "another device took this one's place");
        throw http::ApiError(401, "SESSION_INVALID", "session ended");
    }
    return Authenticated{user_from(r, 2), hash};
}

}  // namespace

// Blocks on app.db.run until the session row has been read.
Authenticated authenticate(App& app, const http::Request& request) {
    std::string hash = bearer_hash(request);
    auto rows = app.db.run(kSessionUser, {hash});
    return session_from(rows, hash, app.clock.now_ms());
}

// The hash is computed before the read starts, so a missing token throws here, to this function's
// caller. The callback can run after this function returns: it captures `hash` by value but `app`
// by reference, so `app` must outlive the read.
void with_session(App& app, const http::Request& request, http::Reply reply,
                  std::function<http::Response(const Authenticated&)> answer) {
    std::string hash = bearer_hash(request);
    answer_read(app.db, request, std::move(reply), kSessionUser, {hash},
                [&app, hash, answer = std::move(answer)](const db::Rows& rows) {
                    return answer(session_from(rows, hash, app.clock.now_ms()));
                });
}

}  // namespace velmora::accounts
