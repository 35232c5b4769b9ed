/*
 * Exercises the account endpoints against each database backend through the parameterized Account
 * fixture: refusing sessions, deleting accounts, registering devices under a per-account limit,
 * resolving client UUID collisions, and running requests concurrently on several server threads.
 * Each test builds a Backend with optional Config changes and signs users in with token_for or
 * sign_in. It then drives requests while moving the backend's clock forward to cross expiry
 * boundaries. grant writes a paid plan straight into the users table, so entitlement rules can be
 * tested without a purchase. The last test is not parameterized; it cuts PostgreSQL connections
 * and checks that the server recovers.
 */
#include <set>
#include <thread>

#include "accounts.hpp"
#include "crypto.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class Account : public BackendTest {};

// Builds a full registration payload in which every attribute is fixed except the client UUID, so
// tests can make devices collide or stay apart by that value alone.
nlohmann::json device(const std::string& uuid) {
    return {{"appVersion", "0.1.0"}, {"clientUuid", uuid},        {"locale", "zh-CN"}, {"memoryMb", 16384},
            {"model", "Windows PC (x64)"}, {"osVersion", "Windows 11"}, {"platform", "windows"}, {"timezone", "Asia/Shanghai"}};
}

// Creates the user if needed and sets a plan that expires days from the clock's current time; the
// LL suffix keeps the product 64-bit, whereas an int product would overflow from 25 days on (25 ×
// 86,400,000 exceeds 2^31).
void grant(Backend& b, const std::string& email, int days) {
    auto& db = b.service().database();
    auto user = accounts::find_or_create_user(db, email, b.clock.now_ms());
    db.run({"test_grant", "UPDATE users SET plan_code = 'velmora_desktop_monthly', entitlement_expires_at = $2 WHERE id = $1"},
           {user.id, b.clock.now_ms() + days * 86'400'000LL});
}

TEST_P(Account, SessionsAreRefusedWhenMissingUnknownExpiredOrSignedOut) {
    // A one-day session lifetime, so the single day advanced further down is enough to expire a
    // fresh token.
    Backend b(GetParam(), [](Config& c) { c.auth.session_ttl_days = 1; });
    // With no token at all the answer is a bare 401; a token that was never issued is refused with
    // the SESSION_INVALID code.
    EXPECT_EQ(b.get("/v1/me").status, 401);
    EXPECT_EQ(b.get("/v1/me", "not-a-session").code(), "SESSION_INVALID");
    std::string token = b.token_for("liam@example.com");
    ASSERT_EQ(b.get("/v1/me", token).status, 200);
    EXPECT_EQ(b.post_raw("/v1/me/logout", "", token).status, 204);
    EXPECT_EQ(b.get("/v1/me", token).status, 401);

    // A new token is taken because the first was signed out; this one fails only because it
    // expired.
    token = b.token_for("liam@example.com");
    b.clock.advance_ms(86'400'000);
    EXPECT_EQ(b.get("/v1/me", token).status, 401);
}

TEST_P(Account, DeletionNeedsTheConfirmationAndNoRunningMembership) {
    Backend b(GetParam());
    std::string token = b.token_for("mia@example.com");
    // A missing body and a wrong confirmation word are refused separately; only the exact word
    // DELETE_ACCOUNT gets past this check.
    EXPECT_EQ(b.del("/v1/me", token).code(), "BODY_INVALID");
    EXPECT_EQ(b.del("/v1/me", token, {{"confirmation", "delete"}}).code(), "CONFIRMATION_REQUIRED");
    // A ten-day entitlement makes deletion fail with 409 while the account stays usable.
    grant(b, "mia@example.com", 10);
    auto refused = b.del("/v1/me", token, {{"confirmation", "DELETE_ACCOUNT"}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.code(), "SUBSCRIPTION_ACTIVE");
    EXPECT_EQ(b.get("/v1/me", token).status, 200);

    // Eleven days passes the ten-day expiry, so the entitlement reads expired and deletion then
    // succeeds and ends the session.
    b.clock.advance_ms(11 * 86'400'000LL);
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["entitlement"]["status"], "expired");
    EXPECT_EQ(b.del("/v1/me", token, {{"confirmation", "DELETE_ACCOUNT"}}).status, 204);
    EXPECT_EQ(b.get("/v1/me", token).status, 401);
    // The address may sign up again, as a new account.
    auto again = b.sign_in("mia@example.com");
    // The new account starts with no entitlement, so the granted plan does not carry over.
    EXPECT_EQ(again["user"]["entitlement"]["status"], "none");
}

TEST_P(Account, DeviceRegistrationUpdatesCollidesAndEvictsTheOldest) {
    // A limit of two devices per account, so the third device of the same account pushes one out.
    Backend b(GetParam(), [](Config& c) { c.device_limit = 2; });
    std::string first = b.token_for("noah@example.com");
    std::string uuid1 = crypto::random_uuid();
    auto r1 = b.post("/v1/me/devices", device(uuid1), first);
    ASSERT_EQ(r1.status, 200) << r1.body;
    // No clientUuidReset on a first registration means the sent UUID was kept.
    EXPECT_FALSE(r1.json().contains("clientUuidReset"));
    // Heartbeat form: the same device.
    b.clock.advance_ms(1000);
    // A body with only UUID and platform is accepted and resolves to the same deviceId, which also
    // refreshes its last-seen time.
    auto beat = b.post("/v1/me/devices", {{"clientUuid", uuid1}, {"platform", "windows"}}, first);
    EXPECT_EQ(beat.json()["deviceId"], r1.json()["deviceId"]);

    // Another account presenting the same client UUID gets a fresh one.
    std::string other = b.token_for("olivia@example.com");
    auto collided = b.post("/v1/me/devices", device(uuid1), other);
    ASSERT_EQ(collided.status, 200);
    std::string reset = collided.json()["clientUuidReset"];
    EXPECT_NE(reset, uuid1);
    // 36 characters is the hyphenated text form of a UUID.
    EXPECT_EQ(reset.size(), 36u);
    EXPECT_NE(collided.json()["deviceId"], r1.json()["deviceId"]);

    // Each extra device registers through its own session of the same account, and the clock
    // advances one second before each, so last-seen times differ and the oldest is well defined.
    std::string second = b.token_for("noah@example.com");
    b.clock.advance_ms(1000);
    ASSERT_EQ(b.post("/v1/me/devices", device(crypto::random_uuid()), second).status, 200);
    std::string third = b.token_for("noah@example.com");
    b.clock.advance_ms(1000);
    ASSERT_EQ(b.post("/v1/me/devices", device(crypto::random_uuid()), third).status, 200);

    // The first device was seen longest ago: pushed out.
    auto evicted = b.post("/v1/me/devices", device(uuid1), first);
    // After the two later registrations the account held three devices against a limit of two; the
    // earliest-seen one, uuid1, is refused with 403 when it tries to register again.
    EXPECT_EQ(evicted.status, 403);
    EXPECT_EQ(evicted.code(), "DEVICE_EVICTED");
    // The session bound to the evicted device is refused as well, while the newer device's session
    // and the other account's session are untouched.
    EXPECT_EQ(b.get("/v1/me", first).status, 403);
    EXPECT_EQ(b.get("/v1/me", second).status, 200);
    EXPECT_EQ(b.get("/v1/me", other).status, 200);
}

TEST_P(Account, DeviceRegistrationRefusesMalformedPayloads) {
    Backend b(GetParam());
    std::string token = b.token_for("paul@example.com");
    // Each body breaks one rule: no UUID, a UUID that does not parse, no platform, a memoryMb
    // given as a string, and a locale given as a number.
    const nlohmann::json bad[] = {
        {{"platform", "windows"}},
        {{"clientUuid", "not-a-uuid"}, {"platform", "windows"}},
        {{"clientUuid", crypto::random_uuid()}},
        {{"clientUuid", crypto::random_uuid()}, {"platform", "windows"}, {"memoryMb", "16"}},
        {{"clientUuid", crypto::random_uuid()}, {"platform", "windows"}, {"locale", 5}},
    };
    for (const auto& body : bad) EXPECT_EQ(b.post("/v1/me/devices", body, token).status, 400) << body.dump();
    // A valid payload without a session is refused with 401.
    EXPECT_EQ(b.post("/v1/me/devices", device(crypto::random_uuid())).status, 401);
}

TEST_P(Account, ConcurrentRegistrationsKeepTheDeviceLimit) {
    // Eight server threads against a limit of three, so registrations really race.
    Backend b(GetParam(), [](Config& c) {
        c.device_limit = 3;
        c.threads = 8;
    });
    std::vector<std::string> tokens;
    for (int i = 0; i < 8; ++i) {
        // Eight sign-ins of the same address give eight sessions of one account, each registering
        // its own device.
        auto pow = b.sign_in("quinn@example.com");
        tokens.push_back(pow["accessToken"]);
        b.clock.advance_ms(3'600'000);  // past the hourly cap of code mails
    }
    std::vector<long> status(tokens.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Each thread writes only its own slot of status, so the shared vector needs no lock.
        threads.emplace_back([&, i] { status[i] = b.post("/v1/me/devices", device(crypto::random_uuid()), tokens[i]).status; });
    }
    for (auto& t : threads) t.join();
    // Every registration succeeds even beyond the limit; the limit is kept by evicting devices,
    // not by refusing them.
    for (long s : status) EXPECT_EQ(s, 200);
    int alive = 0;
    for (const auto& t : tokens) alive += b.get("/v1/me", t).status == 200 ? 1 : 0;
    // Exactly three sessions remain usable however the eight registrations interleaved.
    EXPECT_EQ(alive, 3);
}

TEST_P(Account, ConcurrentNewClientUuidOfSeveralAccountsKeepsItForOne) {
    // In each round six accounts race to register one fresh UUID.
    Backend b(GetParam(), [](Config& c) { c.threads = 8; });
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) tokens.push_back(b.token_for("racer" + std::to_string(i) + "@example.com"));
    for (int round = 0; round < 10; ++round) {
        std::string uuid = crypto::random_uuid();
        std::vector<Answer> answers(tokens.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            threads.emplace_back([&, i] { answers[i] = b.post("/v1/me/devices", device(uuid), tokens[i]); });
        }
        for (auto& t : threads) t.join();
        int kept = 0;
        // Seeded with the original UUID, the set reaches six only if the five reset UUIDs differ
        // from it and from each other.
        std::set<std::string> uuids{uuid};
        for (const auto& a : answers) {
            ASSERT_EQ(a.status, 200) << a.body;
            if (!a.json().contains("clientUuidReset")) ++kept;
            else uuids.insert(a.json()["clientUuidReset"].get<std::string>());
        }
        // Exactly one account keeps the presented UUID.
        EXPECT_EQ(kept, 1);
        EXPECT_EQ(uuids.size(), tokens.size());
    }
}

// Many signed-in users asking at once: each gets their own account, however the answers interleave.
TEST_P(Account, ConcurrentReadersEachGetTheirOwnAccount) {
    Backend b(GetParam(), [](Config& c) { c.threads = 8; });
    std::vector<std::string> emails;
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) {
        emails.push_back("reader" + std::to_string(i) + "@example.com");
        tokens.push_back(b.token_for(emails.back()));
    }
    std::vector<std::string> mismatch(tokens.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        threads.emplace_back([&, i] {
            // Each thread makes up to 60 requests and stops at its first wrong answer; every third
            // request goes to pricing, so account reads interleave with other traffic.
            for (int n = 0; n < 60 && mismatch[i].empty(); ++n) {
                auto answer = b.get(n % 3 == 2 ? "/v1/pricing" : "/v1/me", tokens[i]);
                bool right = answer.status == 200 &&
                             (n % 3 == 2 ? answer.json().contains("plans") : answer.json()["user"]["email"] == emails[i]);
                // Keeps the status and body of the first wrong answer, so the failure message
                // shows what was served instead.
                if (!right) mismatch[i] = std::to_string(answer.status) + " " + answer.body;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(mismatch[i], "") << emails[i];
}

// Instantiates the Account tests above for the backends the macro supplies.
VELMORA_BACKENDS(Account);

// The database dropping every connection under a running server: what was in hand answers with the
// API's error body, never a hang or a dropped connection, and the following requests are served.
TEST(AccountOnPostgres, RequestsAreServedAgainAfterTheDatabaseDroppedItsConnections) {
    if (!PostgresDatabase::available()) GTEST_SKIP() << "no PostgreSQL test cluster (ctest starts one)";
    Backend b("postgres");
    std::string token = b.token_for("olga@example.com");
    ASSERT_EQ(b.get("/v1/me", token).status, 200);
    // Terminates every other connection to the current database, leaving only the one that runs
    // this query.
    b.service().database().run({"test_drop_connections",
                                "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                "WHERE datname = current_database() AND pid <> pg_backend_pid()"});
    int served = 0;
    for (int i = 0; i < 12; ++i) {
        // Alternates account reads and pricing reads across the dropped connections.
        auto answer = b.get(i % 2 ? "/v1/pricing" : "/v1/me", token);
        if (answer.status == 200) {
            ++served;
        } else {
            // A request that fails must still get the API's INTERNAL error body with status 500.
            EXPECT_EQ(answer.status, 500) << answer.body;
            EXPECT_EQ(answer.code(), "INTERNAL");
        }
    }
    // Up to four of the twelve may fail while connections are re-established.
    EXPECT_GE(served, 8);
    EXPECT_EQ(b.get("/v1/me", token).json()["user"]["email"], "olga@example.com");
}

}  // namespace
}  // namespace velmora::test
