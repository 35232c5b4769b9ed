// Browser sign-in of the desktop client: an attempt polled with its poll token, completed by a
// provider in the system browser, exchanged for a session with the PKCE verifier.
#include "accounts.hpp"
#include "api/body.hpp"
#include "api/routes.hpp"
#include "crypto.hpp"
#include "providers/sign_in.hpp"
#include "time_text.hpp"

namespace velmora::api {
namespace {

// Only hashes of the poll token and the state are stored; the raw values reach the client only
// through create's answer. Every attempt starts as 'pending'.
const db::Statement kInsert{
    "attempt_insert",
    "INSERT INTO desktop_attempts (id, provider, platform, code_challenge, poll_token_hash, state_hash, nonce, status, "
    "created_at, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 'pending', $8, $9)"};
// load relies on this column order: poll_token_hash 0, status 1, error_code 2, expires_at 3,
// code_challenge 4, user_id 5.
const db::Statement kFind{"attempt_by_id",
                          "SELECT poll_token_hash, status, error_code, expires_at, code_challenge, user_id "
                          "FROM desktop_attempts WHERE id = $1"};
// The callback finds its attempt by the hash of the state that the provider sends back, not by the
// attempt's id.
const db::Statement kFindByState{"attempt_by_state",
                                 "SELECT id, provider, nonce, status, expires_at FROM desktop_attempts "
                                 "WHERE state_hash = $1"};
// Because of the status and expiry conditions, the move to 'authorized' happens at most once and
// only before expiry. An empty RETURNING result tells finish that the attempt had already moved on
// or expired.
const db::Statement kAuthorize{"attempt_authorize",
                               "UPDATE desktop_attempts SET status = 'authorized', user_id = $2 "
                               "WHERE id = $1 AND status = 'pending' AND expires_at > $3 RETURNING id"};
// Only pending or authorized attempts can be failed or cancelled; an attempt in any other status
// keeps it.
const db::Statement kFail{"attempt_fail",
                          "UPDATE desktop_attempts SET status = $2, error_code = $3 "
                          "WHERE id = $1 AND status IN ('pending', 'authorized') RETURNING id"};
// Moving from 'authorized' to 'exchanged' in one conditional update means that only one of two
// simultaneous exchanges gets a row back, so at most one session is opened per attempt.
const db::Statement kExchange{"attempt_exchange",
                              "UPDATE desktop_attempts SET status = 'exchanged' "
                              "WHERE id = $1 AND status = 'authorized' RETURNING user_id"};

// Both length bounds are inclusive. The allowed characters are base64url letters, digits, '-' and
// '_', with no '=' padding.
bool base64url_text(const std::string& s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Decoded from kFind's row. load can rewrite status to "expired" while the stored status stays as
// it is.
struct Attempt {
    std::string status;
    std::optional<std::string> error_code;
    std::int64_t expires_at;
    std::string code_challenge;
    std::optional<std::string> user_id;
};

// The attempt of the path, checked against the bearer poll token. Unknown attempts and wrong
// tokens look alike to the caller.
Attempt load(App& app, const http::Request& request) {
    auto token = request.bearer();
    auto rows = app.db.run(kFind, {request.param("id")});
    // The poll token is hashed and compared in constant time with the stored hash. A missing
    // token, an unknown id and a wrong token all throw the same 404.
    if (!token || rows.empty() || !crypto::constant_time_equal(rows[0].text(0), crypto::sha256_hex(*token))) {
        throw http::ApiError(404, "DESKTOP_AUTH_NOT_FOUND", "unknown attempt");
    }
    const auto& r = rows[0];
    Attempt a{r.text(1), r.opt_text(2), r.integer(3), r.text(4), r.opt_text(5)};
    // Expiry is worked out on read: a pending or authorized attempt past expires_at is reported as
    // "expired", while an attempt in any other status keeps it.
    if ((a.status == "pending" || a.status == "authorized") && a.expires_at <= app.clock.now_ms()) a.status = "expired";
    return a;
}

http::Response create(App& app, http::Request& request) {
    // The rate limit is checked per address before the body is read.
    app.rate_limiter.check(request, "desktop_attempt", app.config.rate_limits.desktop_attempts_per_address);
    auto body = json_object_body(request);
    std::string provider = required_text(body, "provider", "PROVIDER_INVALID");
    std::string platform = required_text(body, "platform", "PLATFORM_INVALID");
    std::string challenge = required_text(body, "codeChallenge", "CODE_CHALLENGE_INVALID");
    // An S256 challenge is the SHA-256 digest in unpadded base64url: 32 bytes encode to exactly 43
    // characters.
    if (!base64url_text(challenge, 43, 43)) {
        throw http::ApiError(400, "CODE_CHALLENGE_INVALID", "codeChallenge is a 43-character base64url S256 digest");
    }
    if (platform.empty() || platform.size() > 32) throw http::ApiError(400, "PLATFORM_INVALID");
    // A provider name that app.sign_in does not hold answers 400 DESKTOP_AUTH_UNAVAILABLE.
    auto it = app.sign_in.find(provider);
    if (it == app.sign_in.end()) {
        throw http::ApiError(400, "DESKTOP_AUTH_UNAVAILABLE", "sign-in with " + provider + " is not offered");
    }
    std::int64_t now = app.clock.now_ms();
    std::string id = "da_" + crypto::random_token(16);
    std::string poll_token = crypto::random_token();
    std::string state = crypto::random_token();
    std::string nonce = crypto::random_token(16);
    // The TTL in seconds times 1000: a TTL of 600 seconds expires the attempt 600,000 ms after
    // creation.
    std::int64_t expires = now + app.config.auth.desktop_attempt_ttl_seconds * 1000;
    app.db.run(kInsert, {id, provider, platform, challenge, crypto::sha256_hex(poll_token), crypto::sha256_hex(state),
                         nonce, now, expires});
    // This is the only answer that carries the pollToken; the state and nonce travel inside the
    // provider's browser URL.
    return http::Response::json(200, {{"attemptId", id},
                                      {"pollToken", poll_token},
                                      {"browserUrl", it->second->browser_url(app.base_url, state, nonce)},
                                      {"pollIntervalMs", app.config.auth.desktop_poll_interval_ms},
                                      {"expiresAt", iso_time(expires)},
                                      {"status", "pending"}});
}

http::Response poll(App& app, http::Request& request) {
    Attempt a = load(app, request);
    nlohmann::json answer{{"status", a.status}, {"expiresAt", iso_time(a.expires_at)}};
    if (a.error_code) answer["errorCode"] = *a.error_code;
    return http::Response::json(200, answer);
}

http::Response exchange(App& app, http::Request& request) {
    Attempt a = load(app, request);
    auto body = json_object_body(request);
    std::string verifier = required_text(body, "codeVerifier", "PKCE_INVALID");
    // The verifier is read before the status checks, so a body without it answers 400 PKCE_INVALID
    // even when the attempt has expired.
    if (a.status == "expired") throw http::ApiError(410, "DESKTOP_AUTH_EXPIRED", "the attempt has expired");
    if (a.status != "authorized") {
        throw http::ApiError(409, "DESKTOP_AUTH_NOT_AUTHORIZED", "the attempt is " + a.status);
    }
    // The verifier must be 43 to 128 base64url characters, and its challenge must equal the stored
    // one, compared in constant time.
    if (!base64url_text(verifier, 43, 128) ||
        !crypto::constant_time_equal(crypto::pkce_challenge(verifier), a.code_challenge)) {
        // A wrong verifier ends the attempt: a guesser gets one try.
        app.db.run(kFail, {request.param("id"), std::string("failed"), std::string("PKCE_INVALID")});
        throw http::ApiError(400, "PKCE_INVALID", "codeVerifier does not match codeChallenge");
    }
    // kExchange returns nothing when another exchange or a failure changed the status after load
    // read it.
    auto rows = app.db.run(kExchange, {request.param("id")});
    if (rows.empty()) throw http::ApiError(409, "DESKTOP_AUTH_NOT_AUTHORIZED", "the attempt was already exchanged");
    // find_user needs a connection, so the lookup runs inside db.with.
    auto user = app.db.with([&](db::Connection& c) { return accounts::find_user(c, rows[0].text(0)); });
    // The account can be deleted between authorization and exchange; that case answers like an
    // expired attempt.
    if (!user) throw http::ApiError(410, "DESKTOP_AUTH_EXPIRED", "the account is gone");
    return http::Response::json(200, accounts::open_session(app, *user));
}

// load checks the poll token first, so only its holder can cancel. Cancelling an attempt that is
// no longer pending or authorized changes nothing and still answers 204.
http::Response cancel(App& app, http::Request& request) {
    load(app, request);
    app.db.run(kFail, {request.param("id"), std::string("cancelled"), nullptr});
    return http::Response::no_content();
}

// The title and the text are HTML-escaped before they go into the page.
http::Response browser_page(const std::string& title, const std::string& text, int status = 200) {
    return http::Response::html(
        status, "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + http::html_escape(title) +
                    "</title></head><body><h1>" + http::html_escape(title) + "</h1><p>" + http::html_escape(text) +
                    "</p></body></html>");
}

struct StateAttempt {
    std::string id;
    std::string provider;
    std::string nonce;
};

// Only a pending, unexpired attempt is returned. Once an attempt has been authorized or failed,
// its state finds nothing here, so a replayed callback cannot authorize it twice.
std::optional<StateAttempt> attempt_by_state(App& app, const std::string& state) {
    auto rows = app.db.run(kFindByState, {crypto::sha256_hex(state)});
    if (rows.empty() || rows[0].text(3) != "pending" || rows[0].integer(4) <= app.clock.now_ms()) return std::nullopt;
    return StateAttempt{rows[0].text(0), rows[0].text(1), rows[0].text(2)};
}

// With an email, the account is found or created before the conditional authorize runs, so an
// account is created even when the attempt expires in between. Without an email, the attempt is
// failed with the given status and error code.
http::Response finish(App& app, const StateAttempt& attempt, const std::optional<std::string>& email,
                      const std::string& status, const std::string& error_code) {
    if (email) {
        auto user = accounts::find_or_create_user(app.db, *email, app.clock.now_ms());
        if (app.db.run(kAuthorize, {attempt.id, user.id, app.clock.now_ms()}).empty()) {
            return browser_page("登录请求已过期", "请回到澄舟重新发起登录。", 410);
        }
        return browser_page("登录成功", "请回到澄舟继续。");
    }
    app.db.run(kFail, {attempt.id, status, error_code});
    return browser_page("登录未完成", "请回到澄舟重新发起登录。");
}

http::Response callback(App& app, http::Request& request) {
    // A provider can return by form POST or by query string, so the parameters are read from the
    // body or from the query to match.
    auto params = request.method == "POST" ? http::parse_form(request.body) : http::parse_form(request.query);
    auto provider = app.sign_in.find(request.param("provider"));
    auto state = params.find("state");
    // Development providers are refused here, so their attempts can only finish through the
    // /dev/sign-in pages.
    if (provider == app.sign_in.end() || provider->second->is_dev() || state == params.end()) {
        return browser_page("登录请求无效", "请回到澄舟重新发起登录。", 400);
    }
    auto attempt = attempt_by_state(app, state->second);
    // The attempt must belong to the provider named in the path, so one provider's callback cannot
    // complete another provider's attempt.
    if (!attempt || attempt->provider != request.param("provider")) {
        return browser_page("登录请求已过期", "请回到澄舟重新发起登录。", 410);
    }
    // The attempt's nonce goes into the provider's check. outcome.email is set on success;
    // otherwise status and error_code describe the failure.
    auto outcome = provider->second->complete(app.base_url, params, attempt->nonce, app.clock.now_ms());
    return finish(app, *attempt, outcome.email, outcome.status, outcome.error_code);
}

// Development provider: a page of this server where one types the address to sign in with.
http::Response dev_page(App& app, http::Request& request) {
    auto state = request.query_param("state").value_or("");
    auto attempt = attempt_by_state(app, state);
    // The page is served only for attempts whose provider is a development one.
    if (!attempt || !app.sign_in.at(attempt->provider)->is_dev()) {
        return browser_page("登录请求已过期", "请回到澄舟重新发起登录。", 410);
    }
    // The state travels in a hidden field and is escaped; formnovalidate lets Cancel be sent with
    // the email field left empty.
    return http::Response::html(
        200, "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Velmora development sign-in</title>"
             "</head><body><h1>Development sign-in (" + http::html_escape(attempt->provider) +
                 ")</h1><form method=\"post\" action=\"/dev/sign-in\"><input type=\"hidden\" name=\"state\" value=\"" +
                 http::html_escape(state) +
                 "\"><label>E-mail <input type=\"email\" name=\"email\" required></label> "
                 "<button name=\"action\" value=\"allow\">Sign in</button> "
                 "<button name=\"action\" value=\"deny\" formnovalidate>Cancel</button></form></body></html>");
}

http::Response dev_confirm(App& app, http::Request& request) {
    auto form = http::parse_form(request.body);
    auto attempt = attempt_by_state(app, form["state"]);
    // The posted state must again name a pending, unexpired attempt of a development provider.
    if (!attempt || !app.sign_in.at(attempt->provider)->is_dev()) {
        return browser_page("登录请求已过期", "请回到澄舟重新发起登录。", 410);
    }
    // Deny fails the attempt as cancelled, with the error code that providers::cancelled_code
    // gives for its provider.
    if (form["action"] == "deny") return finish(app, *attempt, std::nullopt, "cancelled", providers::cancelled_code(attempt->provider));
    // The address is normalized as everywhere else. A bad address leaves the attempt pending, so
    // the form can be sent again.
    auto email = accounts::normalize_email(form["email"]);
    if (!email) return browser_page("邮箱地址无效", "请返回上一页重新输入。", 400);
    return finish(app, *attempt, email, "authorized", {});
}

}  // namespace

// Every attempt route except create takes the id from the path and checks the poll token through
// load.
void add_desktop_auth(http::Router& router, App& app) {
    router.add("POST", "/v1/auth/desktop/attempts", [&app](http::Request& r) { return create(app, r); });
    router.add("GET", "/v1/auth/desktop/attempts/:id", [&app](http::Request& r) { return poll(app, r); });
    router.add("DELETE", "/v1/auth/desktop/attempts/:id", [&app](http::Request& r) { return cancel(app, r); });
    router.add("POST", "/v1/auth/desktop/attempts/:id/exchange", [&app](http::Request& r) { return exchange(app, r); });
    router.add("GET", "/v1/auth/desktop/callback/:provider", [&app](http::Request& r) { return callback(app, r); });
    router.add("POST", "/v1/auth/desktop/callback/:provider", [&app](http::Request& r) { return callback(app, r); });
    // The /dev/sign-in routes are added only when development mode is on and at least one provider
    // is a development one.
    bool any_dev = false;
    for (const auto& [name, provider] : app.sign_in) any_dev = any_dev || provider->is_dev();
    if (app.config.development && any_dev) {
        router.add("GET", "/dev/sign-in", [&app](http::Request& r) { return dev_page(app, r); });
        router.add("POST", "/dev/sign-in", [&app](http::Request& r) { return dev_confirm(app, r); });
    }
}

}  // namespace velmora::api
