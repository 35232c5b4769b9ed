// QR sign-in: the desktop shows a code, the phone app (signed in) confirms it, the desktop's
// poll then answers a session of the phone's account.
#include "accounts.hpp"
#include "api/body.hpp"
#include "api/routes.hpp"
#include "crypto.hpp"
#include "time_text.hpp"

namespace velmora::api {
namespace {

// Only hashes of the code and of the poll secret are stored. The plain values go to the desktop
// once, in create's answer.
const db::Statement kInsert{"qr_insert",
                            "INSERT INTO qr_sessions (poll_hash, code_hash, platform, status, created_at, expires_at) "
                            "VALUES ($1, $2, $3, 'pending', $4, $5)"};
// A poll is counted only when it keeps the minimum gap; the row answers either way.
const db::Statement kPoll{"qr_poll",
                          "UPDATE qr_sessions SET last_poll_at = $2 WHERE poll_hash = $1 "
                          "AND (last_poll_at IS NULL OR last_poll_at <= $3) RETURNING status, expires_at"};
// Lets poll and cancel tell an unknown session from one they could not update.
const db::Statement kExists{"qr_exists", "SELECT status FROM qr_sessions WHERE poll_hash = $1"};
// Only a confirmed session can be consumed, and only once, so exactly one poll receives the new
// session.
const db::Statement kConsume{"qr_consume",
                             "UPDATE qr_sessions SET status = 'consumed' WHERE poll_hash = $1 AND status = 'confirmed' "
                             "RETURNING user_id"};
// Pending and confirmed sessions can be cancelled. Consumed or already cancelled ones return no
// row.
const db::Statement kCancel{"qr_cancel",
                            "UPDATE qr_sessions SET status = 'cancelled' WHERE poll_hash = $1 "
                            "AND status IN ('pending', 'confirmed') RETURNING status"};
const db::Statement kByCode{"qr_by_code", "SELECT status, expires_at FROM qr_sessions WHERE code_hash = $1"};
// Decides only a pending session that has not expired, and records the deciding user either way.
const db::Statement kDecide{"qr_decide",
                            "UPDATE qr_sessions SET status = $2, user_id = $3 WHERE code_hash = $1 "
                            "AND status = 'pending' AND expires_at > $4 RETURNING status"};

std::string poll_hash(const nlohmann::json& body) {
    // Sessions are looked up by the hash of the secret, so a missing secret is reported with
    // QR_NOT_FOUND.
    return crypto::sha256_hex(required_text(body, "pollSecret", "QR_NOT_FOUND"));
}

http::Response create(App& app, http::Request& request) {
    app.rate_limiter.check(request, "qr_session", app.config.rate_limits.qr_sessions_per_address);
    auto body = json_object_body(request);
    std::string platform = required_text(body, "platform", "PLATFORM_INVALID");
    if (platform.empty() || platform.size() > 32) throw http::ApiError(400, "PLATFORM_INVALID");
    std::int64_t now = app.clock.now_ms();
    // The 16-byte token is the value shown as the QR code. The poll secret uses random_token's
    // default length.
    std::string code = crypto::random_token(16);
    std::string secret = crypto::random_token();
    std::int64_t expires = now + app.config.auth.qr_ttl_seconds * 1000;
    app.db.run(kInsert, {crypto::sha256_hex(secret), crypto::sha256_hex(code), platform, now, expires});
    return http::Response::json(200, {{"code", code},
                                      {"pollSecret", secret},
                                      {"expiresAt", iso_time(expires)},
                                      {"pollIntervalMs", app.config.auth.qr_poll_interval_ms}});
}

http::Response poll(App& app, http::Request& request) {
    auto body = json_object_body(request);
    std::string hash = poll_hash(body);
    std::int64_t now = app.clock.now_ms();
    // The threshold is now minus the minimum gap. For example, with a 1000 ms gap, a last poll at
    // 5000 and now at 5600, the threshold is 4600, no row returns, and since the session exists
    // the answer is 429.
    auto rows = app.db.run(kPoll, {hash, now, now - app.config.auth.qr_min_poll_gap_ms});
    if (rows.empty()) {
        if (app.db.run(kExists, {hash}).empty()) throw http::ApiError(404, "QR_NOT_FOUND", "unknown QR session");
        throw http::ApiError(429, "RATE_LIMITED", "polled too fast");
    }
    std::string status = rows[0].text(0);
    // A session that was already consumed answers 404, the same as an unknown one.
    if (status == "consumed") throw http::ApiError(404, "QR_NOT_FOUND", "the QR session was used");
    if (status == "confirmed") {
        // When two polls both read confirmed, only the one whose consume returns a row opens a
        // session; the other gets 404.
        auto taken = app.db.run(kConsume, {hash});
        if (taken.empty()) throw http::ApiError(404, "QR_NOT_FOUND", "the QR session was used");
        auto user = app.db.with([&](db::Connection& c) { return accounts::find_user(c, taken[0].text(0)); });
        if (!user) throw http::ApiError(404, "QR_NOT_FOUND", "the confirming account is gone");
        return http::Response::json(200, accounts::open_session(app, *user));
    }
    // Expiry is reported but never stored, and kDecide refuses expired rows on its own.
    if (status == "pending" && rows[0].integer(1) <= now) status = "expired";
    return http::Response::json(200, {{"status", status}});
}

http::Response cancel(App& app, http::Request& request) {
    auto body = json_object_body(request);
    std::string hash = poll_hash(body);
    // Cancelling answers 204 even when the session was already cancelled or consumed. Only an
    // unknown secret gets 404.
    if (app.db.run(kCancel, {hash}).empty() && app.db.run(kExists, {hash}).empty()) {
        throw http::ApiError(404, "QR_NOT_FOUND", "unknown QR session");
    }
    return http::Response::no_content();
}

// The phone app, signed in with its own session, confirms or refuses the code it scanned.
http::Response decide(App& app, http::Request& request, bool approve) {
    auto who = accounts::authenticate(app, request);
    auto body = json_object_body(request);
    std::string code_hash = crypto::sha256_hex(required_text(body, "code", "QR_NOT_FOUND"));
    std::int64_t now = app.clock.now_ms();
    // Approving stores status confirmed; refusing stores cancelled. The deciding user's id is
    // recorded in both cases.
    if (app.db.run(kDecide, {code_hash, std::string(approve ? "confirmed" : "cancelled"), who.user.id, now}).empty()) {
        auto rows = app.db.run(kByCode, {code_hash});
        if (rows.empty()) throw http::ApiError(404, "QR_NOT_FOUND", "unknown QR code");
        // A row still pending here can only have failed the expiry test, so the answer is 410.
        if (rows[0].text(0) == "pending") throw http::ApiError(410, "QR_EXPIRED", "the QR code has expired");
        // Any other status means the code was already confirmed, consumed or cancelled.
        throw http::ApiError(409, "QR_NOT_PENDING", "the QR code was already used or cancelled");
    }
    return http::Response::json(200, {{"status", approve ? "confirmed" : "cancelled"}});
}

}  // namespace

void add_qr_auth(http::Router& router, App& app) {
    router.add("POST", "/v1/auth/qr/session", [&app](http::Request& r) { return create(app, r); });
    router.add("DELETE", "/v1/auth/qr/session", [&app](http::Request& r) { return cancel(app, r); });
    router.add("POST", "/v1/auth/qr/poll", [&app](http::Request& r) { return poll(app, r); });
    // Confirm and reject share decide, and differ only in the status they set.
    router.add("POST", "/v1/auth/qr/confirm", [&app](http::Request& r) { return decide(app, r, true); });
    router.add("POST", "/v1/auth/qr/reject", [&app](http::Request& r) { return decide(app, r, false); });
}

}  // namespace velmora::api
