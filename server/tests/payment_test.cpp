/*
 * Tests catalog-driven pricing, rules and region answers, and payment sessions from creation
 * through payment to the membership and node subscription they grant, against each storage
 * backend. seed_catalog writes three CNY plans and two nodes straight into the database, and
 * pay_session opens a session for a signed-in account. Payment then arrives either as a form post
 * to the dev checkout page or as a signed notification from a hosted provider. Expiry dates are
 * compared with iso_time of the Backend test clock.
 */
#include <optional>
#include <thread>

#include "catalog.hpp"
#include "time_text.hpp"
#include "crypto.hpp"
#include "http/message.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class Payment : public BackendTest {};

void seed_catalog(db::Database& db) {
    // Fields as the pricing answer shows them: period days, monthly amount and period amount in
    // minor units, then currency; quarterly is 90 days at 2300 a month, 6900 in all.
    catalog::set_plan(db, {catalog::plan_code("monthly"), "monthly", 30, 2500, 2500, "CNY"});
    catalog::set_plan(db, {catalog::plan_code("quarterly"), "quarterly", 90, 2300, 6900, "CNY"});
    catalog::set_plan(db, {catalog::plan_code("yearly"), "yearly", 365, 2000, 24000, "CNY"});
    // Nodes are name, host, port and query; the second has an IPv6 host and no query, which the
    // subscription lines render differently.
    catalog::set_node(db, {"Shanghai 1", "sh1.example.net", 443, "type=tcp&security=reality&sni=www.example.com&pbk=KEY"});
    catalog::set_node(db, {"hk", "2001:db8::1", 8443, ""});
}

std::string pay_session(Backend& b, const std::string& token, const std::string& plan) {
    auto created = b.post("/v1/me/payment-sessions", {{"planCode", plan}}, token);
    // EXPECT rather than ASSERT, so a failed create is reported and the calling test goes on.
    EXPECT_EQ(created.status, 200) << created.body;
    return created.json()["session"]["id"];
}

TEST_P(Payment, PricingRulesAndRegionComeFromTheCatalog) {
    Backend b(GetParam());
    auto& db = b.service().database();
    // Before seeding, plans is an empty object rather than a missing field.
    EXPECT_EQ(b.get("/v1/pricing").json()["plans"], nlohmann::json::object());
    seed_catalog(db);
    catalog::set_currency_symbol(db, "CN¥");
    auto pricing = b.get("/v1/pricing").json();
    // The stored symbol is returned as stored, non-ASCII included.
    EXPECT_EQ(pricing["symbol"], "CN¥");
    EXPECT_EQ(pricing["plans"]["monthly"]["monthlyAmountMinor"], 2500);
    EXPECT_EQ(pricing["plans"]["quarterly"]["periodAmountMinor"], 6900);
    // Plan keys are the short names, while planCode carries the full code made by plan_code.
    EXPECT_EQ(pricing["plans"]["yearly"]["planCode"], "velmora_desktop_yearly");

    catalog::set_rules_pack(db, {{"version", "2026.1"}, {"media", {{"domains", {"netflix.com"}}, {"ips", {"1.2.3.0/24"}}}}});
    auto rules = b.get("/v1/rules").json();
    EXPECT_EQ(rules["version"], "2026.1");
    EXPECT_EQ(rules["media"]["domains"][0], "netflix.com");
    EXPECT_EQ(rules["media"]["ips"][0], "1.2.3.0/24");
    // version must be a string; a number makes set_rules_pack throw.
    EXPECT_THROW(catalog::set_rules_pack(db, {{"version", 1}}), std::runtime_error);

    EXPECT_EQ(b.get("/v1/geo/city").json()["city"], "");
    catalog::set_region(db, "127.0.0.0/8", "Loopback");
    EXPECT_EQ(b.get("/v1/geo/city").json()["city"], "Loopback");
    catalog::set_region(db, "127.0.0.1/32", "Here");
    EXPECT_EQ(b.get("/v1/geo/city").json()["city"], "Here");
    // 300 is not a valid octet, so the range is rejected.
    EXPECT_THROW(catalog::set_region(db, "300.0.0.0/8", "x"), std::runtime_error);
}

TEST_P(Payment, PricingHasTheSymbolWithOrWithoutPlansAndThePlansWithOrWithoutASymbol) {
    const nlohmann::json monthly{{"planCode", "velmora_desktop_monthly"},
                                 {"monthlyAmountMinor", 2500},
                                 {"periodAmountMinor", 2500},
                                 {"periodDays", 30},
                                 {"currency", "CNY"}};
    struct Case {
        const char* symbol;  // none: never set
        bool plans;
        const char* answered;
    };
    // An unset symbol answers "¥" and a set one comes back as set; there are three plans after
    // seeding and none before, whatever the symbol.
    for (const Case& c : std::vector<Case>{{nullptr, false, "¥"}, {"CN¥", false, "CN¥"}, {nullptr, true, "¥"},
                                           {"CN¥", true, "CN¥"}}) {
        Backend b(GetParam());
        auto& db = b.service().database();
        if (c.plans) seed_catalog(db);
        if (c.symbol) catalog::set_currency_symbol(db, c.symbol);
        auto pricing = b.get("/v1/pricing").json();
        std::string label = std::string(c.symbol ? c.symbol : "no symbol") + (c.plans ? ", plans" : ", no plans");
        EXPECT_EQ(pricing["symbol"], c.answered) << label;
        EXPECT_EQ(pricing["plans"].size(), c.plans ? 3u : 0u) << label;
        if (c.plans) {
            EXPECT_EQ(pricing["plans"]["monthly"], monthly) << label;
        }
    }
}

TEST_P(Payment, PaidSessionGrantsTheMembershipAndTheSubscription) {
    Backend b(GetParam());
    seed_catalog(b.service().database());
    std::string token = b.token_for("ruth@example.com");
    // A new account has no entitlement, so the subscription feed is refused.
    EXPECT_EQ(b.get("/v1/me/subscription", token).code(), "ENTITLEMENT_REQUIRED");

    auto created = b.post("/v1/me/payment-sessions", {{"planCode", "velmora_desktop_quarterly"}}, token);
    ASSERT_EQ(created.status, 200) << created.body;
    auto checkout = created.json();
    EXPECT_EQ(checkout["session"]["status"], "pending");
    EXPECT_EQ(checkout["session"]["mode"], "payment");
    EXPECT_GT(checkout["pollIntervalMs"].get<int>(), 0);
    std::string id = checkout["session"]["id"];
    EXPECT_EQ(checkout["checkoutUrl"], b.url("/dev/checkout/" + id));
    std::string qr = checkout["qrDataUrl"];
    ASSERT_EQ(qr.rfind("data:image/png;base64,", 0), 0u);
    // 22 characters is the length of "data:image/png;base64,"; decoded PNG data begins with one
    // byte and then "PNG".
    auto png = crypto::base64url_decode(qr.substr(22));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->substr(1, 3), "PNG");

    // The id is URL-encoded here but used raw below, so both forms must resolve to the session.
    EXPECT_EQ(b.get("/v1/me/payment-sessions/" + http::url_encode(id), token).json()["session"]["status"], "pending");
    EXPECT_EQ(b.get("/dev/checkout/" + id).status, 200);
    // Posting the dev checkout form marks the session paid.
    EXPECT_EQ(b.post_form("/dev/checkout/" + id, "").status, 200);
    EXPECT_EQ(b.get("/v1/me/payment-sessions/" + id, token).json()["session"]["status"], "paid");

    auto entitlement = b.get("/v1/me", token).json()["user"]["entitlement"];
    EXPECT_EQ(entitlement["status"], "active");
    EXPECT_EQ(entitlement["planCode"], "velmora_desktop_quarterly");
    // The first purchase brings three days on top of the plan's.
    EXPECT_EQ(entitlement["expiresAt"], iso_time(b.clock.now_ms() + 93 * 86'400'000LL));
    EXPECT_EQ(entitlement["firstSubscriptionOfferEligible"], false);
    // Paying the same session twice grants nothing more.
    b.post_form("/dev/checkout/" + id, "");
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"]["expiresAt"], entitlement["expiresAt"]);
    // A second purchase extends from the current end, by the plan's days alone.
    b.post_form("/dev/checkout/" + pay_session(b, token, "velmora_desktop_monthly"), "");
    // The clock has not moved, so the end is 93 + 30 = 123 days from now.
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"]["expiresAt"],
              iso_time(b.clock.now_ms() + 123 * 86'400'000LL));

    auto plain = b.get("/v1/me/subscription", token);
    ASSERT_EQ(plain.status, 200);
    std::string node_uuid;
    {
        auto line = plain.body.substr(0, plain.body.find('\n'));
        node_uuid = line.substr(8, 36);
        EXPECT_EQ(line, "vless://" + node_uuid + "@sh1.example.net:443?type=tcp&security=reality&sni=www.example.com&pbk=KEY#Shanghai%201");
    }
    // An IPv6 host is bracketed, and an empty query leaves no "?" before the name.
    EXPECT_NE(plain.body.find("vless://" + node_uuid + "@[2001:db8::1]:8443#hk\n"), std::string::npos);
    auto encoded = b.get("/v1/me/subscription?format=base64url", token);
    // The base64url format decodes to exactly the plain body.
    EXPECT_EQ(crypto::base64url_decode(encoded.body), plain.body);

    // Each account has its own user id on the nodes.
    std::string other = b.token_for("sam@example.com");
    b.post_form("/dev/checkout/" + pay_session(b, other, "velmora_desktop_monthly"), "");
    auto theirs = b.get("/v1/me/subscription", other).body;
    EXPECT_EQ(theirs.find(node_uuid), std::string::npos);
    EXPECT_EQ(theirs.substr(0, 8), "vless://");
}

TEST_P(Payment, SessionsExpireAreDroppedAndBelongToTheirAccount) {
    Backend b(GetParam());
    seed_catalog(b.service().database());
    std::string token = b.token_for("tina@example.com");
    // weekly is not in the seeded catalog, so the create answers PLAN_NOT_FOUND.
    EXPECT_EQ(b.post("/v1/me/payment-sessions", {{"planCode", "velmora_desktop_weekly"}}, token).code(), "PLAN_NOT_FOUND");
    EXPECT_EQ(b.post("/v1/me/payment-sessions", {{"planCode", "velmora_desktop_monthly"}}).status, 401);

    std::string expiring = pay_session(b, token, "velmora_desktop_monthly");
    // 901 seconds after creation the pending session reads as expired.
    b.clock.advance_ms(901'000);
    EXPECT_EQ(b.get("/v1/me/payment-sessions/" + expiring, token).json()["session"]["status"], "expired");

    std::string open = pay_session(b, token, "velmora_desktop_yearly");
    // DELETE on the collection cancels the open session and answers 204.
    EXPECT_EQ(b.del("/v1/me/payment-sessions", token).status, 204);
    EXPECT_EQ(b.get("/v1/me/payment-sessions/" + open, token).json()["session"]["status"], "cancelled");

    std::string other = b.token_for("uma@example.com");
    // Another account gets PAYMENT_SESSION_NOT_FOUND rather than the session.
    EXPECT_EQ(b.get("/v1/me/payment-sessions/" + open, other).code(), "PAYMENT_SESSION_NOT_FOUND");
    EXPECT_EQ(b.get("/v1/me/payment-sessions/ps_unknown", token).status, 404);
    // Account deletion is refused once a payment has landed.
    std::string paid = pay_session(b, token, "velmora_desktop_monthly");
    b.post_form("/dev/checkout/" + paid, "");
    EXPECT_EQ(b.del("/v1/me", token, {{"confirmation", "DELETE_ACCOUNT"}}).code(), "SUBSCRIPTION_ACTIVE");
}

TEST_P(Payment, HostedProviderNotificationsMustBeSigned) {
    const std::string secret = "0123456789abcdef-secret";
    Backend b(GetParam(), [&](Config& c) {
        c.payment.provider = "hosted";
        // {sessionId}, {amountMinor} and {currency} are filled from the session, giving
        // s=<id>&a=2500&c=CNY for the monthly plan.
        c.payment.checkout_url_template = "https://pay.example.com/c?s={sessionId}&a={amountMinor}&c={currency}";
        c.payment.notify_secret = secret;
    });
    seed_catalog(b.service().database());
    std::string token = b.token_for("vera@example.com");
    auto created = b.post("/v1/me/payment-sessions", {{"planCode", "velmora_desktop_monthly"}}, token).json();
    std::string id = created["session"]["id"];
    EXPECT_EQ(created["checkoutUrl"], "https://pay.example.com/c?s=" + id + "&a=2500&c=CNY");
    // With the hosted provider the dev checkout page does not exist.
    EXPECT_EQ(b.get("/dev/checkout/" + id).status, 404);

    auto notify = [&](const nlohmann::json& body, std::int64_t t, const std::string& key) {
        std::string text = body.dump();
        Call call;
        call.method = "POST";
        call.body = text;
        call.has_body = true;
        // The header carries t as Unix seconds and v1 as hex HMAC-SHA256 under key over "t.body",
        // so both the timestamp and the exact body are signed.
        call.headers["Velmora-Signature"] =
            "t=" + std::to_string(t) + ",v1=" + crypto::hmac_sha256_hex(key, std::to_string(t) + "." + text);
        return request(b.url("/v1/payments/notify"), call);
    };
    std::int64_t now = b.clock.now_ms() / 1000;
    nlohmann::json paid{{"sessionId", id}, {"status", "paid"}, {"amountMinor", 2500}, {"currency", "CNY"}, {"providerReference", "tx1"}};
    EXPECT_EQ(notify(paid, now, "wrong-secret").code(), "SIGNATURE_INVALID");
    // A timestamp 600 seconds old is refused even with the right secret.
    EXPECT_EQ(notify(paid, now - 600, secret).code(), "SIGNATURE_INVALID");
    auto cheap = paid;
    cheap["amountMinor"] = 1;
    // A correctly signed notice for 1 instead of 2500 is refused, and the account stays without
    // entitlement.
    EXPECT_EQ(notify(cheap, now, secret).code(), "AMOUNT_MISMATCH");
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"]["status"], "none");
    EXPECT_EQ(notify(paid, now, secret).status, 200);
    EXPECT_EQ(b.get("/v1/me/payment-sessions/" + id, token).json()["session"]["status"], "paid");
    auto entitlement = b.get("/v1/me", token).json()["user"]["entitlement"];
    EXPECT_EQ(entitlement["status"], "active");
    // 30 days of the monthly plan plus the 3 bonus days give 33.
    EXPECT_EQ(entitlement["expiresAt"], iso_time(b.clock.now_ms() + 33 * 86'400'000LL));
    EXPECT_EQ(entitlement["firstSubscriptionOfferEligible"], false);
    // A replayed notification, even a day later, grants nothing more.
    b.clock.advance_ms(86'400'000);
    // The replay gets a fresh timestamp and a valid signature and is accepted with 200, yet the
    // entitlement stays identical.
    EXPECT_EQ(notify(paid, now + 86'400, secret).status, 200);
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"], entitlement);
}

TEST_P(Payment, TheFirstPurchaseAddsTheSettingsBonusDaysOnce) {
    struct Case {
        std::optional<std::int64_t> bonus;  // none: the default
        std::int64_t first_days;
    };
    // The expected totals imply a default bonus of 3: nothing set gives 33, 0 gives 30, 7 gives
    // 37.
    for (const Case& c : {Case{std::nullopt, 33}, Case{0, 30}, Case{7, 37}}) {
        Backend b(GetParam(), [&](Config& config) {
            if (c.bonus) config.payment.first_purchase_bonus_days = *c.bonus;
        });
        seed_catalog(b.service().database());
        std::string token = b.token_for("xena@example.com");
        EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"]["firstSubscriptionOfferEligible"], true);
        // Two sessions paid at once: the bonus still comes once.
        std::string one = pay_session(b, token, "velmora_desktop_monthly");
        std::string two = pay_session(b, token, "velmora_desktop_monthly");
        // Both monthly sessions are paid at once, and the expected end is first_days + 30, for
        // example 37 + 30 = 67 days with bonus 7, so the bonus is granted only once.
        std::thread other([&] { b.post_form("/dev/checkout/" + two, ""); });
        b.post_form("/dev/checkout/" + one, "");
        other.join();
        auto entitlement = b.get("/v1/me", token).json()["user"]["entitlement"];
        EXPECT_EQ(entitlement["expiresAt"], iso_time(b.clock.now_ms() + (c.first_days + 30) * 86'400'000LL))
            << c.first_days;
        EXPECT_EQ(entitlement["firstSubscriptionOfferEligible"], false);
    }
}

TEST_P(Payment, ConcurrentPaymentOfOneSessionGrantsOnce) {
    // Eight server threads let the eight checkout posts be handled at the same time.
    Backend b(GetParam(), [](Config& c) { c.threads = 8; });
    seed_catalog(b.service().database());
    std::string token = b.token_for("walt@example.com");
    std::string id = pay_session(b, token, "velmora_desktop_monthly");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { b.post_form("/dev/checkout/" + id, ""); });
    for (auto& t : threads) t.join();
    // 33 days is one monthly payment with the bonus; a second grant would push it to 63.
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"]["expiresAt"],
              iso_time(b.clock.now_ms() + 33 * 86'400'000LL));
}

VELMORA_BACKENDS(Payment);

}  // namespace
}  // namespace velmora::test
