// E-mail sign-in: proof-of-work challenge, code by mail, code check.
#include "accounts.hpp"
#include "api/body.hpp"
#include "api/routes.hpp"
#include "crypto.hpp"
#include "log.hpp"
#include "otp_failures.hpp"
#include "time_text.hpp"

namespace velmora::api {
namespace {

// The difficulty is stored with the challenge, so a later configuration change does not alter what
// an issued challenge requires.
const db::Statement kInsertChallenge{
    "pow_insert", "INSERT INTO pow_challenges (challenge, email, difficulty, expires_at) VALUES ($1, $2, $3, $4)"};
// Taking the challenge deletes it: each one is good for a single code request.
const db::Statement kTakeChallenge{
    "pow_take", "DELETE FROM pow_challenges WHERE challenge = $1 RETURNING email, difficulty, expires_at"};
// Returns how many codes were sent in the window and the latest send time. MAX is NULL when there
// are no rows, which opt_integer reports as empty.
const db::Statement kRecentSends{"otp_sends_since", "SELECT COUNT(*), MAX(sent_at) FROM otp_sends WHERE email = $1 AND sent_at > $2"};
const db::Statement kRecordSend{"otp_send_insert", "INSERT INTO otp_sends (email, sent_at) VALUES ($1, $2)"};
// A new code replaces any earlier one for the address and resets attempts to 0, so only the latest
// code can be verified.
const db::Statement kStoreCode{
    "otp_upsert",
    "INSERT INTO otp_codes (email, code_hash, expires_at, attempts, sent_at) VALUES ($1, $2, $3, 0, $4) "
    "ON CONFLICT (email) DO UPDATE SET code_hash = excluded.code_hash, expires_at = excluded.expires_at, "
    "attempts = 0, sent_at = excluded.sent_at"};
// Counting the attempt before comparing makes concurrent guesses each use up one attempt.
const db::Statement kCountAttempt{
    "otp_attempt",
    "UPDATE otp_codes SET attempts = attempts + 1 WHERE email = $1 RETURNING code_hash, expires_at, attempts"};
// Matching the hash as well means a code replaced by a newer one in the meantime is not deleted
// here.
const db::Statement kDeleteCode{"otp_delete", "DELETE FROM otp_codes WHERE email = $1 AND code_hash = $2 RETURNING email"};
// Removes the address's code whatever its hash, used on mail failure and on expiry or too many
// attempts.
const db::Statement kDeleteCodeAny{"otp_delete_any", "DELETE FROM otp_codes WHERE email = $1"};

// A missing or non-text email gets 400. The normalized form is the key for challenges, sends,
// codes and failures, so spellings that normalize_email maps together share all of them.
std::string email_field(const nlohmann::json& body) {
    auto text = body.find("email");
    if (text == body.end() || !text->is_string()) throw http::ApiError(400, "EMAIL_INVALID", "email must be text");
    auto email = accounts::normalize_email(text->get<std::string>());
    if (!email) throw http::ApiError(400, "EMAIL_INVALID", "not a valid e-mail address");
    return *email;
}

// Keyed HMAC over "email:code", so the same six digits hash differently for two addresses and the
// database never holds a plain code.
std::string code_hash(const App& app, const std::string& email, const std::string& code) {
    return crypto::hmac_sha256_hex(app.code_key, email + ":" + code);
}

// Issues a challenge bound to one address. For example, with pow_ttl_seconds of 300 it expires
// 300,000 ms after issue.
http::Response pow(App& app, http::Request& request) {
    app.rate_limiter.check(request, "pow", app.config.rate_limits.pow_per_address);
    auto body = json_object_body(request);
    std::string email = email_field(body);
    std::int64_t now = app.clock.now_ms();
    std::string challenge = crypto::random_token(24);
    // The rate check runs before the body is parsed.
    std::int64_t expires = now + app.config.auth.pow_ttl_seconds * 1000;
    app.db.run(kInsertChallenge, {challenge, email, static_cast<std::int64_t>(app.config.auth.pow_difficulty), expires});
    return http::Response::json(
        200, {{"challenge", challenge}, {"difficulty", app.config.auth.pow_difficulty}, {"expiresAt", iso_time(expires)}});
}

http::Response otp(App& app, http::Request& request) {
    auto body = json_object_body(request);
    std::string email = email_field(body);
    std::string challenge = required_text(body, "powChallenge", "POW_INVALID");
    auto nonce = body.find("powNonce");
    // nlohmann marks non-negative JSON integers as unsigned, so 5 passes. -5 and 5.5 get the
    // "whole number" message, while "5" or a missing nonce gets "must be a number".
    if (nonce == body.end() || !nonce->is_number_unsigned()) {
        // A negative or fractional nonce can never have been found by the search.
        if (nonce == body.end() || !(nonce->is_number_integer() || nonce->is_number_float())) {
            throw http::ApiError(400, "POW_INVALID", "powNonce must be a number");
        }
        throw http::ApiError(400, "POW_INVALID", "powNonce must be a whole number of 0 or more");
    }
    std::int64_t now = app.clock.now_ms();
    // The challenge is deleted before any check, so a wrong address, an expired challenge or a bad
    // nonce still uses it up and the client must ask for a new one.
    auto taken = app.db.run(kTakeChallenge, {challenge});
    // The challenge must have been issued for this same address and must not have expired.
    if (taken.empty() || taken[0].text(0) != email || taken[0].integer(2) <= now) {
        throw http::ApiError(400, "POW_INVALID", "unknown, used or expired challenge");
    }
    // The difficulty comes from the stored row, not from the current configuration.
    if (!crypto::proof_of_work_valid(challenge, nonce->get<std::uint64_t>(), static_cast<int>(taken[0].integer(1)))) {
        throw http::ApiError(400, "POW_INVALID", "the nonce does not solve the challenge");
    }

    const auto& auth = app.config.auth;
    // The window is the last hour, 3,600,000 ms back from now.
    auto recent = app.db.run(kRecentSends, {email, now - 3'600'000});
    std::int64_t sends = recent[0].integer(0);
    // The resend gap is checked first. For example, with a 60-second interval and the last code
    // sent 30 s ago, the answer is OTP_RATE_LIMITED even when the hourly count is fine.
    if (auto last = recent[0].opt_integer(1); last && *last > now - auth.otp_resend_interval_seconds * 1000) {
        throw http::ApiError(429, "OTP_RATE_LIMITED", "a code was sent to this address moments ago");
    }
    // For example, with a cap of 5 and 5 sends in the last hour, the sixth request is refused.
    if (sends >= auth.otp_max_sends_per_hour) {
        throw http::ApiError(429, "RATE_LIMITED", "too many codes for this address in the last hour");
    }
    std::string code = crypto::random_digits(6);
    // The send is recorded before the mail goes out, so a failed delivery still counts toward both
    // limits.
    app.db.run(kRecordSend, {email, now});
    app.db.run(kStoreCode, {email, code_hash(app, email, code), now + auth.otp_ttl_seconds * 1000, now});
    try {
        // The mail states the lifetime in minutes, rounded up: a 90-second TTL gives (90 + 59) /
        // 60 = 2.
        app.mailer.send(mail::login_code_message(email, code, (auth.otp_ttl_seconds + 59) / 60));
    } catch (const std::exception& e) {
        // The stored code is removed so that no code exists that the user never received. The send
        // record stays.
        app.db.run(kDeleteCodeAny, {email});
        log_error(std::string("mail delivery failed: ") + e.what());
        throw http::ApiError(503, "SESSION_UNAVAILABLE", "the code could not be sent");
    }
    return http::Response::json(200, {{"sent", true}, {"expiresAt", iso_time(now + auth.otp_ttl_seconds * 1000)}});
}

http::Response verify(App& app, http::Request& request) {
    auto body = json_object_body(request);
    std::string email = email_field(body);
    std::string code = required_text(body, "code", "INVALID_CODE");
    // The code must be exactly six ASCII digits, checked before any database work.
    if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos) {
        throw http::ApiError(400, "INVALID_CODE", "the code is six digits");
    }
    std::int64_t now = app.clock.now_ms();
    const auto& auth = app.config.auth;
    // Each new code allows a few guesses; this bounds the guesses at an address over all its codes.
    // The guess counts as a failure until the code proves right.
    if (!otp_failures::count_guess(app.db, auth, email, request.remote_ip, now)) {
        throw http::ApiError(429, "RATE_LIMITED", "too many wrong codes for this address; try again later");
    }
    auto rows = app.db.run(kCountAttempt, {email});
    // No row means no code is stored for the address: it was never sent, already used or already
    // deleted.
    if (rows.empty()) throw http::ApiError(400, "OTP_INVALID", "no code was sent to this address");
    std::string stored = rows[0].text(0);
    // attempts is the count after this guess. With a maximum of 5, the sixth guess sees 6 > 5.
    // Either that or expiry deletes the code, so the next guess finds no code at all.
    if (rows[0].integer(1) <= now || rows[0].integer(2) > auth.otp_max_attempts) {
        app.db.run(kDeleteCodeAny, {email});
        throw http::ApiError(400, "OTP_INVALID", "the code has expired or too many attempts were made");
    }
    // Both sides are hex HMACs, compared in constant time.
    if (!crypto::constant_time_equal(stored, code_hash(app, email, code))) {
        throw http::ApiError(400, "OTP_INVALID", "wrong code");
    }
    // Deleting by hash lets only one of two concurrent right answers open a session.
    if (app.db.run(kDeleteCode, {email, stored}).empty()) throw http::ApiError(400, "OTP_INVALID", "code already used");
    // Reported only after the code row was deleted by this request.
    otp_failures::right_guess(app.db, email, request.remote_ip);
    // The account is created on its first successful verification.
    auto user = accounts::find_or_create_user(app.db, email, now);
    return http::Response::json(200, accounts::open_session(app, user));
}

}  // namespace

void add_email_auth(http::Router& router, App& app) {
    router.add("POST", "/v1/auth/pow", [&app](http::Request& r) { return pow(app, r); });
    router.add("POST", "/v1/auth/otp", [&app](http::Request& r) { return otp(app, r); });
    router.add("POST", "/v1/auth/verify", [&app](http::Request& r) { return verify(app, r); });
}

}  // namespace velmora::api
