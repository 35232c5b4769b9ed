// Bounds on what anyone may ask without signing in: creation routes per client address (counted
// in the database, so across processes), wrong codes per e-mail address, and the background purge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crypto.hpp"
#include "purge.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class AbuseLimits : public BackendTest {};

struct Route {
    const char* path;
    nlohmann::json body;
};

const Route kCreationRoutes[] = {
    {"/v1/auth/pow", {{"email", "flood@example.com"}}},
    {"/v1/auth/qr/session", {{"platform", "windows"}}},
    {"/v1/auth/desktop/attempts",
     {{"provider", "google"}, {"platform", "windows"}, {"codeChallenge", crypto::pkce_challenge("verifier")}}},
};

void limit_creation(Config& c, int limit) {
    c.rate_limits.pow_per_address = limit;
    c.rate_limits.qr_sessions_per_address = limit;
    c.rate_limits.desktop_attempts_per_address = limit;
}

Answer post_from(Backend& b, const Route& route, const std::string& forwarded_for) {
    Call call;
    call.method = "POST";
    call.body = route.body.dump();
    call.has_body = true;
    call.headers["X-Forwarded-For"] = forwarded_for;
    return request(b.url(route.path), call);
}

std::int64_t count_rows(Backend& b, const char* table) {
    std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    return b.service().database().run({table, sql.c_str()}).at(0).integer(0);
}

TEST_P(AbuseLimits, CreationRoutesAreLimitedPerClientNetworkAndWindow) {
    Backend b(GetParam(), [](Config& c) {
        limit_creation(c, 3);
        c.trust_forwarded_for = true;
    });
    for (const Route& route : kCreationRoutes) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(post_from(b, route, "198.51.100.7").status, 200) << route.path;
        auto refused = post_from(b, route, "198.51.100.7");
        EXPECT_EQ(refused.status, 429) << route.path;
        EXPECT_EQ(refused.code(), "RATE_LIMITED") << route.path;
        // Another address is not held back; the addresses of one IPv6 /64 count as one.
        EXPECT_EQ(post_from(b, route, "198.51.100.8").status, 200) << route.path;
        for (int i = 0; i < 3; ++i) post_from(b, route, "2001:db8:1:2::" + std::to_string(i + 1));
        EXPECT_EQ(post_from(b, route, "2001:db8:1:2:ffff::9").status, 429) << route.path;
        EXPECT_EQ(post_from(b, route, "2001:db8:1:3::1").status, 200) << route.path;
    }
    b.clock.advance_ms(60'000);
    for (const Route& route : kCreationRoutes) EXPECT_EQ(post_from(b, route, "198.51.100.7").status, 200) << route.path;
}

TEST_P(AbuseLimits, LimitsHoldAcrossProcessesSharingTheDatabase) {
    Backend first(GetParam(), [](Config& c) { limit_creation(c, 4); });
    const Config& shared = first.service().app().config;
    Backend second(GetParam(), [&](Config& c) {
        limit_creation(c, 4);
        c.database = shared.database;
        c.secret_key_file = shared.secret_key_file;
    });
    const Route& pow = kCreationRoutes[0];
    EXPECT_EQ(first.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(second.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(first.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(second.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(first.post(pow.path, pow.body).code(), "RATE_LIMITED");
    EXPECT_EQ(second.post(pow.path, pow.body).code(), "RATE_LIMITED");
}

TEST_P(AbuseLimits, WrongCodesAreBoundedPerAddressAcrossFreshCodes) {
    Backend b(GetParam(), [](Config& c) {
        c.auth.otp_max_attempts = 3;
        c.auth.otp_max_failures = 6;
        c.auth.otp_failure_window_seconds = 86'400;
    });
    auto request_code = [&](const std::string& email) {
        auto pow = b.post("/v1/auth/pow", {{"email", email}}).json();
        std::string challenge = pow["challenge"];
        b.post("/v1/auth/otp", {{"email", email}, {"powChallenge", challenge},
                                {"powNonce", solve_pow(challenge, pow["difficulty"])}});
        b.clock.advance_ms(61'000);
        return b.last_code_for(email);
    };
    auto verify = [&](const std::string& email, const std::string& code) {
        return b.post("/v1/auth/verify", {{"email", email}, {"code", code}});
    };
    for (int round = 0; round < 2; ++round) {
        std::string code = request_code("gail@example.com");
        std::string wrong = code == "000000" ? "111111" : "000000";
        for (int i = 0; i < 3; ++i) EXPECT_EQ(verify("gail@example.com", wrong).code(), "OTP_INVALID");
    }
    // Six wrong codes: even the right one is refused until the window has passed.
    std::string code = request_code("gail@example.com");
    auto refused = verify("gail@example.com", code);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.code(), "RATE_LIMITED");
    // Other addresses are not held back.
    EXPECT_EQ(verify("hal@example.com", request_code("hal@example.com")).status, 200);

    b.clock.advance_ms(86'400'000);
    EXPECT_EQ(verify("gail@example.com", request_code("gail@example.com")).status, 200);
}

TEST_P(AbuseLimits, TheCodeKeyLivesInAPrivateFileNotInTheDatabase) {
    Backend b(GetParam());
    std::string path = b.service().app().config.secret_key_file;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string key;
    std::ifstream(path) >> key;
    EXPECT_EQ(key, b.service().app().code_key);
    EXPECT_GE(key.size(), 32u);
    b.sign_in("ida@example.com");
    EXPECT_EQ(count_rows(b, "settings"), 0);

    // A key others may read is refused, and so is a missing key file for PostgreSQL.
    chmod(path.c_str(), 0644);
    Config config = b.service().app().config;
    ManualClock clock{kStart};
    EXPECT_THROW(Service(config, clock), std::runtime_error);
    config.secret_key_file.clear();
    config.database = "postgres:host=/nowhere";
    EXPECT_THROW(Service(config, clock), std::runtime_error);
}

TEST_P(AbuseLimits, ExpiredRowsArePurgedInTheBackground) {
    Backend b(GetParam(), [](Config& c) { c.purge_interval_seconds = 1; });
    b.post("/v1/auth/pow", {{"email", "jan@example.com"}});
    b.post("/v1/auth/qr/session", {{"platform", "windows"}});
    b.post("/v1/auth/desktop/attempts", kCreationRoutes[2].body);
    b.clock.advance_ms(2 * 86'400'000LL);
    b.post("/v1/auth/pow", {{"email", "kim@example.com"}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count_rows(b, "qr_sessions") + count_rows(b, "desktop_attempts") > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count_rows(b, "qr_sessions"), 0);
    EXPECT_EQ(count_rows(b, "desktop_attempts"), 0);
    // The live challenge stays; only the expired one went. Counters of past windows go too.
    EXPECT_EQ(count_rows(b, "pow_challenges"), 1);
    purge_expired(b.service().database(), b.service().app().config, b.clock.now_ms());
    EXPECT_EQ(count_rows(b, "rate_counters"), 1);
}

VELMORA_BACKENDS(AbuseLimits);

}  // namespace
}  // namespace velmora::test
