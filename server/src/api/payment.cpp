// Payment sessions per plan, their checkout (development page or hosted provider), and the
// entitlement a paid session grants.
#include <iostream>

#include "accounts.hpp"
#include "api/body.hpp"
#include "api/routes.hpp"
#include "catalog.hpp"
#include "crypto.hpp"
#include "providers/payment.hpp"
#include "qr_png.hpp"
#include "time_text.hpp"

namespace velmora::api {
namespace {

// Every session starts as 'pending'. The provider's name is recorded with it.
const db::Statement kInsert{
    "payment_insert",
    "INSERT INTO payment_sessions (id, user_id, plan_code, period_days, amount_minor, currency, provider, status, "
    "created_at, expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, 'pending', $8, $9)"};
const db::Statement kFind{"payment_by_id",
                          "SELECT user_id, status, plan_code, amount_minor, currency, expires_at "
                          "FROM payment_sessions WHERE id = $1"};
// Cancels every pending session of the user at once.
const db::Statement kCancelOpen{"payment_cancel_open",
                                "UPDATE payment_sessions SET status = 'cancelled' "
                                "WHERE user_id = $1 AND status = 'pending'"};
// Only a pending session can be moved to an end state. A paid or already ended session is left as
// it is, and notify does not read the returned id.
const db::Statement kEnd{"payment_end",
                         "UPDATE payment_sessions SET status = $2 WHERE id = $1 AND status = 'pending' RETURNING id"};
// Paid wins over every other end: money taken for a session that had expired still counts.
const db::Statement kMarkPaid{"payment_mark_paid",
                              "UPDATE payment_sessions SET status = 'paid', paid_at = $2, provider_ref = $3 "
                              "WHERE id = $1 AND status <> 'paid' RETURNING user_id, plan_code, period_days"};
// Setting purchased to itself only takes the user row's lock. It returns the current membership
// end and the purchased flag.
const db::Statement kLockUser{"user_entitlement",
                              "UPDATE users SET purchased = purchased WHERE id = $1 "
                              "RETURNING entitlement_expires_at, purchased"};
// purchased = 1 marks the account, so later grants no longer receive the first-purchase bonus.
const db::Statement kGrant{"user_grant",
                           "UPDATE users SET plan_code = $2, entitlement_expires_at = $3, purchased = 1 WHERE id = $1"};

// An in-memory view of one row. Its status may read "expired" while the stored row still says
// pending.
struct Session {
    std::string user_id;
    std::string status;
    std::string plan_code;
    std::int64_t amount_minor;
    std::string currency;
    std::int64_t expires_at;
};

// Expiry is derived at read time and never written back. For example, with expires_at equal to
// now, a pending session reads as expired because of the <=.
std::optional<Session> find(App& app, const std::string& id) {
    auto rows = app.db.run(kFind, {id});
    if (rows.empty()) return std::nullopt;
    const auto& r = rows[0];
    Session s{r.text(0), r.text(1), r.text(2), r.integer(3), r.text(4), r.integer(5)};
    if (s.status == "pending" && s.expires_at <= app.clock.now_ms()) s.status = "expired";
    return s;
}

nlohmann::json session_json(const std::string& id, const Session& s) {
    return {{"id", id},
            {"status", s.status},
            {"mode", "payment"},
            {"planCode", s.plan_code},
            {"amountMinor", s.amount_minor},
            {"currency", s.currency},
            {"expiresAt", iso_time(s.expires_at)}};
}

// Marks the session paid once and extends the account's membership by the plan's period, counted
// from its current end when that lies ahead; an account's first purchase brings the bonus days
// on top. The account's row stays locked from the read to the grant, so two sessions paid at once
// see one another and only the first of them is the first purchase.
bool mark_paid(App& app, const std::string& id, const std::string& provider_ref) {
    // now is fixed once and used for both paid_at and the grant.
    std::int64_t now = app.clock.now_ms();
    return app.db.transaction([&](db::Connection& c) {
        auto paid = c.run(kMarkPaid, {id, now, provider_ref});
        // No row means the session is unknown or already paid, so a repeated notification grants
        // nothing more.
        if (paid.empty()) return false;
        std::string user_id = paid[0].text(0);
        auto current = c.run(kLockUser, {user_id});
        if (current.empty()) return false;
        // The period counts from the later of now and the current end. For example, with 10 days
        // left and a 30-day plan, the end moves to 40 days ahead; with no end or a past end, it
        // becomes now plus 30 days.
        std::int64_t from = std::max(now, current[0].opt_integer(0).value_or(0));
        // period_days comes from the session row, fixed when the session was created.
        std::int64_t days = paid[0].integer(2);
        // purchased 0 means first purchase. For example, 30 days plus a 7-day bonus gives 37.
        if (current[0].integer(1) == 0) days += app.config.payment.first_purchase_bonus_days;
        // Days are turned into milliseconds at 86,400,000 ms per day.
        c.run(kGrant, {user_id, paid[0].text(1), from + days * 86'400'000});
        return true;
    });
}

http::Response create(App& app, http::Request& request) {
    auto who = accounts::authenticate(app, request);
    // Answers 503 before the body is read when no provider is configured.
    if (!app.payment) throw http::ApiError(503, "PAYMENT_UNAVAILABLE", "no payment provider is configured");
    auto body = json_object_body(request);
    std::string code = required_text(body, "planCode", "PLAN_NOT_FOUND");
    auto plan = catalog::plan_by_code(app.db, code);
    if (!plan) throw http::ApiError(400, "PLAN_NOT_FOUND", "no plan " + code);
    std::int64_t now = app.clock.now_ms();
    std::string id = "ps_" + crypto::random_token(16);
    // The amount, currency and period come from the catalog plan, never from the client.
    Session s{who.user.id, "pending", plan->code, plan->period_amount_minor, plan->currency,
              now + app.config.payment.session_ttl_seconds * 1000};
    // period_days is stored with the session, so a later change to the plan does not change what
    // this session grants.
    app.db.run(kInsert, {id, s.user_id, s.plan_code, plan->period_days, s.amount_minor, s.currency,
                         app.payment->name(), now, s.expires_at});
    // The QR image encodes the same checkout URL.
    std::string url = app.payment->checkout_url(app.base_url, {id, s.plan_code, s.amount_minor, s.currency});
    return http::Response::json(200, {{"session", session_json(id, s)},
                                      {"pollIntervalMs", app.config.payment.poll_interval_ms},
                                      {"checkoutUrl", url},
                                      {"qrDataUrl", qr_png_data_url(url)}});
}

http::Response get(App& app, http::Request& request) {
    auto who = accounts::authenticate(app, request);
    auto s = find(app, request.param("id"));
    // A session of another account answers the same 404 as an unknown id.
    if (!s || s->user_id != who.user.id) throw http::ApiError(404, "PAYMENT_SESSION_NOT_FOUND");
    return http::Response::json(200, {{"session", session_json(request.param("id"), *s)}});
}

http::Response drop_open(App& app, http::Request& request) {
    auto who = accounts::authenticate(app, request);
    // Answers 204 even when nothing was pending.
    app.db.run(kCancelOpen, {who.user.id});
    return http::Response::no_content();
}

// Splits the header at commas, strips leading spaces and returns the text after "key=" in the
// first piece that starts with it. For example, "t=12, v1=ab" with key "v1" gives "ab". A key "t"
// does not match "tx=1", because the "=" must follow right after the key.
std::optional<std::string> signature_part(const std::string& header, const std::string& key) {
    std::size_t start = 0;
    while (start <= header.size()) {
        std::size_t end = header.find(',', start);
        if (end == std::string::npos) end = header.size();
        std::string piece = header.substr(start, end - start);
        while (!piece.empty() && piece.front() == ' ') piece.erase(piece.begin());
        if (piece.rfind(key + "=", 0) == 0) return piece.substr(key.size() + 1);
        // After the last piece, start becomes size + 1 and the loop stops.
        start = end + 1;
    }
    return std::nullopt;
}

// Hosted provider notification: header "Velmora-Signature: t=<unix seconds>,v1=<hex>", where
// v1 = HMAC-SHA256(notifySecret, t + "." + body); body {sessionId, status, amountMinor, currency,
// providerReference}.
http::Response notify(App& app, http::Request& request) {
    // A missing header becomes empty text, so both parts are missing and the request gets 401.
    auto header = request.header("velmora-signature").value_or("");
    auto t = signature_part(header, "t");
    auto v1 = signature_part(header, "v1");
    // t must be 1 to 12 digits, which keeps std::stoll below within range.
    if (!t || !v1 || t->empty() || t->size() > 12 || t->find_first_not_of("0123456789") != std::string::npos) {
        throw http::ApiError(401, "SIGNATURE_INVALID", "missing or malformed signature");
    }
    // The HMAC covers the raw body before parsing, so the checked bytes are exactly those that
    // were sent.
    std::string expected = crypto::hmac_sha256_hex(app.config.payment.notify_secret, *t + "." + request.body);
    if (!crypto::constant_time_equal(expected, *v1)) throw http::ApiError(401, "SIGNATURE_INVALID", "bad signature");
    // Age is checked in both directions. For example, with a tolerance of 300 s, a t from 400 s
    // ago is refused and one 200 s ahead is accepted.
    std::int64_t age = app.clock.now_ms() / 1000 - std::stoll(*t);
    if (age > app.config.payment.notify_tolerance_seconds || age < -app.config.payment.notify_tolerance_seconds) {
        throw http::ApiError(401, "SIGNATURE_INVALID", "signature too old");
    }
    auto body = json_object_body(request);
    std::string id = required_text(body, "sessionId", "PAYMENT_SESSION_NOT_FOUND");
    std::string status = required_text(body, "status", "STATUS_INVALID");
    auto s = find(app, id);
    if (!s) throw http::ApiError(404, "PAYMENT_SESSION_NOT_FOUND");
    if (status == "paid") {
        auto amount = body.find("amountMinor");
        // A paid notice must carry the session's exact amount and currency. A missing currency
        // compares as "" and so fails.
        if (amount == body.end() || !amount->is_number_integer() || amount->get<std::int64_t>() != s->amount_minor ||
            body.value("currency", "") != s->currency) {
            throw http::ApiError(400, "AMOUNT_MISMATCH", "amount or currency differ from the session");
        }
        // The result is not used: a repeated paid notice still receives received: true.
        mark_paid(app, id, optional_text(body, "providerReference").value_or(""));
    } else if (status == "failed" || status == "expired" || status == "cancelled") {
        app.db.run(kEnd, {id, status});
    } else {
        throw http::ApiError(400, "STATUS_INVALID", "status is paid, failed, expired or cancelled");
    }
    return http::Response::json(200, {{"received", true}});
}

http::Response dev_page(App& app, http::Request& request) {
    std::string id = request.param("id");
    auto s = find(app, id);
    if (!s) return http::Response::html(404, "<!doctype html><p>Unknown payment session.</p>");
    // The id is URL-encoded for the path, then HTML-escaped again where it goes into the
    // attribute.
    std::string action = "/dev/checkout/" + http::url_encode(id);
    return http::Response::html(
        200, "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>Velmora development checkout"
             "</title></head><body><h1>Development checkout</h1><p>Plan " + http::html_escape(s->plan_code) + ", " +
                 std::to_string(s->amount_minor) + " " + http::html_escape(s->currency) + " (minor units), status " +
                 http::html_escape(s->status) + ".</p><form method=\"post\" action=\"" + http::html_escape(action) +
                 "\"><button>Pay</button></form></body></html>");
}

http::Response dev_pay(App& app, http::Request& request) {
    std::string id = request.param("id");
    if (!find(app, id)) return http::Response::html(404, "<!doctype html><p>Unknown payment session.</p>");
    // The provider reference is recorded as "dev".
    mark_paid(app, id, "dev");
    return http::Response::html(200, "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><h1>支付成功</h1>"
                                     "<p>请回到澄舟。</p></body></html>");
}

}  // namespace

void add_payment(http::Router& router, App& app) {
    router.add("POST", "/v1/me/payment-sessions", [&app](http::Request& r) { return create(app, r); });
    router.add("DELETE", "/v1/me/payment-sessions", [&app](http::Request& r) { return drop_open(app, r); });
    router.add("GET", "/v1/me/payment-sessions/:id", [&app](http::Request& r) { return get(app, r); });
    // Without a provider, only the three /v1/me routes exist, and create answers 503.
    if (!app.payment) return;
    // Development checkout pages exist only for the provider named "dev"; the notify endpoint
    // exists only for other providers.
    if (app.payment->name() == "dev") {
        router.add("GET", "/dev/checkout/:id", [&app](http::Request& r) { return dev_page(app, r); });
        router.add("POST", "/dev/checkout/:id", [&app](http::Request& r) { return dev_pay(app, r); });
    } else {
        router.add("POST", "/v1/payments/notify", [&app](http::Request& r) { return notify(app, r); });
    }
}

}  // namespace velmora::api
