// Bounds on what anyone may ask without signing in: creation routes per client address (counted
// in the database, so across processes), wrong codes per e-mail address, and the background purge.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "crypto.hpp"
#include "purge.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

// Fixture run once for each database backend listed by VELMORA_BACKENDS at the end.
class AbuseLimits : public BackendTest {};

struct Route {
    const char* path;
    nlohmann::json body;
};

// The three routes that anyone may call without signing in, each with a body the tests expect to
// succeed.
const Route kCreationRoutes[] = {
    {"/v1/auth/pow", {{"email", "flood@example.com"}}},
    {"/v1/auth/qr/session", {{"platform", "windows"}}},
    {"/v1/auth/desktop/attempts",
     {{"provider", "google"}, {"platform", "windows"}, {"codeChallenge", crypto::pkce_challenge("verifier")}}},
};

// One limit for all three creation routes, so each test can loop over them alike.
void limit_creation(Config& c, int limit) {
    c.rate_limits.pow_per_address = limit;
    c.rate_limits.qr_sessions_per_address = limit;
    c.rate_limits.desktop_attempts_per_address = limit;
}

// Sets X-Forwarded-For, so the request counts as coming from that address when the config trusts
// the header.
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
    // The table name also serves as the statement's name.
    return b.service().database().run({table, sql.c_str()}).at(0).integer(0);
}

TEST_P(AbuseLimits, CreationRoutesAreLimitedPerClientNetworkAndWindow) {
    Backend b(GetParam(), [](Config& c) {
        limit_creation(c, 3);
        c.trust_forwarded_for = true;
    });
    for (const Route& route : kCreationRoutes) {
        // Three requests fill the limit of 3, so the fourth in the same window is refused.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(post_from(b, route, "198.51.100.7").status, 200) << route.path;
        auto refused = post_from(b, route, "198.51.100.7");
        EXPECT_EQ(refused.status, 429) << route.path;
        EXPECT_EQ(refused.code(), "RATE_LIMITED") << route.path;
        // Another address is not held back; the addresses of one IPv6 /64 count as one.
        EXPECT_EQ(post_from(b, route, "198.51.100.8").status, 200) << route.path;
        // Three addresses in 2001:db8:1:2::/64 use up that network's count. A fourth address in
        // the same /64 is then refused, and one in the next /64 is not.
        for (int i = 0; i < 3; ++i) post_from(b, route, "2001:db8:1:2::" + std::to_string(i + 1));
        EXPECT_EQ(post_from(b, route, "2001:db8:1:2:ffff::9").status, 429) << route.path;
        EXPECT_EQ(post_from(b, route, "2001:db8:1:3::1").status, 200) << route.path;
    }
    // Moving the clock 60 s puts every route in a new window, so the address refused above is
    // served again.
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
    // The second backend shares the first's database and key file, so two requests from each reach
    // the limit of 4.
    const Route& pow = kCreationRoutes[0];
    EXPECT_EQ(first.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(second.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(first.post(pow.path, pow.body).status, 200);
    EXPECT_EQ(second.post(pow.path, pow.body).status, 200);
    // The fifth request is refused whichever process receives it.
    EXPECT_EQ(first.post(pow.path, pow.body).code(), "RATE_LIMITED");
    EXPECT_EQ(second.post(pow.path, pow.body).code(), "RATE_LIMITED");
}

// Asks for a code for the address and answers it; the next code may be asked for at once.
std::string fresh_code(Backend& b, const std::string& email) {
    auto pow = b.post("/v1/auth/pow", {{"email", email}}).json();
    std::string challenge = pow["challenge"];
    b.post("/v1/auth/otp",
           {{"email", email}, {"powChallenge", challenge}, {"powNonce", solve_pow(challenge, pow["difficulty"])}});
    b.clock.advance_ms(61'000);
    return b.last_code_for(email);
}

// Returns a six-digit code that differs from the real one; two candidates suffice because only one
// can equal it.
std::string wrong_for(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

Answer verify_from(Backend& b, const std::string& forwarded_for, const std::string& email, const std::string& code) {
    Call call;
    call.method = "POST";
    call.body = nlohmann::json{{"email", email}, {"code", code}}.dump();
    call.has_body = true;
    call.headers["X-Forwarded-For"] = forwarded_for;
    return request(b.url("/v1/auth/verify"), call);
}

// Per-network failure limits must not lock out the owner, while the overall ceiling locks every
// network.
TEST_P(AbuseLimits, AStrangerLocksOnlyTheirOwnNetworkUntilTheCeiling) {
    Backend b(GetParam(), [](Config& c) {
        c.trust_forwarded_for = true;
        c.auth.otp_max_attempts = 100;
        c.auth.otp_max_failures = 4;
        c.auth.otp_failure_ceiling = 10;
    });
    const std::string owner = "203.0.113.5";
    const std::string email = "gail@example.com";
    std::string code = fresh_code(b, email);
    std::string wrong = wrong_for(code);
    // An IPv4 /24 is one network...
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(verify_from(b, "198.51.100." + std::to_string(i + 1), email, wrong).code(), "OTP_INVALID");
    }
    // The right code is refused too once its network is locked.
    auto locked = verify_from(b, "198.51.100.200", email, code);
    EXPECT_EQ(locked.status, 429);
    EXPECT_EQ(locked.code(), "RATE_LIMITED");
    // ...and so is an IPv6 /64.
    for (const char* ip : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::9", "2001:db8:1:2::3"}) {
        EXPECT_EQ(verify_from(b, ip, email, wrong).code(), "OTP_INVALID") << ip;
    }
    // The right code from the locked /64 is refused as well.
    EXPECT_EQ(verify_from(b, "2001:db8:1:2::abcd", email, code).code(), "RATE_LIMITED");
    // Neither locked network holds the owner back.
    EXPECT_EQ(verify_from(b, owner, email, code).status, 200);
    // Another address is not held back either, even from a locked network.
    EXPECT_EQ(verify_from(b, "198.51.100.7", "hal@example.com", fresh_code(b, "hal@example.com")).status, 200);

    // Eight wrong codes so far, the refused guesses not among them: two more from fresh networks
    // reach the ceiling, which then holds for every network, the owner's too.
    code = fresh_code(b, email);
    wrong = wrong_for(code);
    // These are failures nine and ten, from unlocked networks. Reaching the ceiling of 10 refuses
    // the right code from any network.
    EXPECT_EQ(verify_from(b, "192.0.2.1", email, wrong).code(), "OTP_INVALID");
    EXPECT_EQ(verify_from(b, "2001:db8:9::1", email, wrong).code(), "OTP_INVALID");
    EXPECT_EQ(verify_from(b, "192.0.3.1", email, code).code(), "RATE_LIMITED");
    EXPECT_EQ(verify_from(b, owner, email, code).code(), "RATE_LIMITED");

    // A day later, the failures counted above no longer refuse the owner.
    b.clock.advance_ms(86'400'000);
    EXPECT_EQ(verify_from(b, owner, email, fresh_code(b, email)).status, 200);
}

// Sixty simultaneous wrong guesses go to two processes. Exactly the limit of 20 may be evaluated,
// whether the per-network limit or the ceiling is the one that binds.
TEST_P(AbuseLimits, ConcurrentWrongCodesNeverGetMoreThanTheLimitEvaluated) {
    struct Case {
        const char* label;
        bool many_networks;  // each guess from a network of its own: only the ceiling applies
    };
    const int guesses = 60;
    const int limit = 20;
    for (const Case& c : {Case{"one network", false}, Case{"many networks", true}}) {
        auto settings = [&](Config& config) {
            config.threads = 8;
            config.trust_forwarded_for = true;
            config.auth.otp_max_attempts = 1000;
            config.auth.otp_max_failures = c.many_networks ? 1000 : limit;
            config.auth.otp_failure_ceiling = c.many_networks ? limit : 1000;
        };
        // Two processes on one database, as a service with several servers runs.
        Backend first(GetParam(), settings);
        const Config& shared = first.service().app().config;
        Backend second(GetParam(), [&](Config& config) {
            settings(config);
            config.database = shared.database;
            config.secret_key_file = shared.secret_key_file;
        });
        std::string wrong = wrong_for(fresh_code(first, "ike@example.com"));
        std::atomic<int> ready{0};
        std::atomic<int> evaluated{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < guesses; ++i) {
            threads.emplace_back([&, i] {
                // Odd-numbered threads use the second process and even-numbered ones the first.
                Backend& b = i % 2 ? second : first;
                std::string ip = c.many_networks ? "10." + std::to_string(i) + ".0.1" : "10.0.0." + std::to_string(i);
                // Each thread spins until all 60 are ready, so the requests start together and
                // race.
                ++ready;
                while (ready < guesses) std::this_thread::yield();
                auto answer = verify_from(b, ip, "ike@example.com", wrong);
                if (answer.code() == "OTP_INVALID") ++evaluated;
                if (answer.code() == "RATE_LIMITED") ++refused;
            });
        }
        for (auto& t : threads) t.join();
        // More than 20 evaluated guesses would mean concurrent requests got past the limit.
        EXPECT_EQ(evaluated, limit) << c.label;
        EXPECT_EQ(refused, guesses - limit) << c.label;
    }
}

TEST_P(AbuseLimits, TheCodeKeyLivesInAPrivateFileNotInTheDatabase) {
    Backend b(GetParam());
    std::string path = b.service().app().config.secret_key_file;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string key;
    std::ifstream(path) >> key;
    EXPECT_EQ(key, b.service().app().code_key);
    EXPECT_GE(key.size(), 32u);
    b.sign_in("ida@example.com");
    // Signing in leaves the settings table empty, so the key is not kept there.
    EXPECT_EQ(count_rows(b, "settings"), 0);

    // A key others may read is refused, and so is a missing key file for PostgreSQL.
    chmod(path.c_str(), 0644);
    Config config = b.service().app().config;
    ManualClock clock{kStart};
    // A key file readable by group and others makes the constructor throw.
    EXPECT_THROW(Service(config, clock), std::runtime_error);
    config.secret_key_file.clear();
    config.database = "postgres:host=/nowhere";
    EXPECT_THROW(Service(config, clock), std::runtime_error);
}

TEST_P(AbuseLimits, WrongCodesCountedBeforeAnUpgradeStillCount) {
    Backend before(GetParam());
    // The database as the previous version left it: one row per wrong code, none per network.
    before.service().database().with([&](db::Connection& c) {
        // Dropping the current table and its version 3 row leaves the second backend's migration
        // to see version 3 as not applied.
        std::string sql =
            "DROP TABLE otp_failure_counts; DELETE FROM schema_versions WHERE version = 3;"
            "CREATE TABLE otp_failures (email TEXT NOT NULL, failed_at BIGINT NOT NULL);"
            "CREATE INDEX otp_failures_email ON otp_failures(email, failed_at);"
            "CREATE INDEX otp_failures_time ON otp_failures(failed_at);";
        for (int i = 1; i <= 5; ++i) {
            // Five failures at one to five minutes before kStart.
            sql += "INSERT INTO otp_failures VALUES ('lee@example.com', " + std::to_string(kStart - i * 60'000) + ");";
        }
        c.execute_schema(sql);
    });
    const Config& shared = before.service().app().config;
    Backend after(GetParam(), [&](Config& c) {
        c.database = shared.database;
        c.secret_key_file = shared.secret_key_file;
        // A ceiling of 5 matches the five carried-over failures, so lee is refused even with the
        // right code while max is accepted.
        c.auth.otp_failure_ceiling = 5;
    });
    EXPECT_EQ(after.post("/v1/auth/verify", {{"email", "lee@example.com"}, {"code", fresh_code(after, "lee@example.com")}})
                  .code(),
              "RATE_LIMITED");
    EXPECT_EQ(after.post("/v1/auth/verify", {{"email", "max@example.com"}, {"code", fresh_code(after, "max@example.com")}})
                  .status,
              200);
}

// Refused or accepted the way a start finds it; "" when accepted.
std::string start_refusal(const Config& config) {
    ManualClock clock{kStart};
    try {
        // Constructing the service runs the start-up checks; it is destroyed at once.
        Service service(config, clock);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(CodeKeyFile, OnlyAPrivateFileOfTheServersOwnIsAccepted) {
    Backend b("sqlite");
    Config config = b.service().app().config;
    const std::string path = config.secret_key_file;
    EXPECT_EQ(start_refusal(config), "");
    // Each of these modes opens the file to group or others; the refusal must name the file and
    // give the reason.
    for (mode_t mode : {0644, 0640, 0604}) {
        chmod(path.c_str(), mode);
        std::string refusal = start_refusal(config);
        EXPECT_NE(refusal.find(path), std::string::npos) << std::oct << mode << ": " << refusal;
        EXPECT_NE(refusal.find("open to group or others"), std::string::npos) << refusal;
    }
    chmod(path.c_str(), 0600);
    // Mode 0600 keeps others out only when the file is the server's own.
    const uid_t nobody = 65534;
    if (geteuid() == nobody || chown(path.c_str(), nobody, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "giving the file to another user needs root";
    }
    std::string refusal = start_refusal(config);
    EXPECT_NE(refusal.find(path), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("owned by another user"), std::string::npos) << refusal;
}

TEST_P(AbuseLimits, ExpiredRowsArePurgedInTheBackground) {
    Backend b(GetParam(), [](Config& c) { c.purge_interval_seconds = 1; });
    b.post("/v1/auth/pow", {{"email", "jan@example.com"}});
    b.post("/v1/auth/qr/session", {{"platform", "windows"}});
    b.post("/v1/auth/desktop/attempts", kCreationRoutes[2].body);
    b.post("/v1/auth/verify", {{"email", "jan@example.com"}, {"code", "123456"}});
    // Two days on, every row created above has expired, including the attempts and QR sessions
    // that are kept a day past expiry.
    b.clock.advance_ms(2 * 86'400'000LL);
    // A fresh challenge whose row must survive the purge.
    b.post("/v1/auth/pow", {{"email", "kim@example.com"}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s of real time for the 1-second purge task to run.
    while (count_rows(b, "qr_sessions") + count_rows(b, "desktop_attempts") > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count_rows(b, "qr_sessions"), 0);
    EXPECT_EQ(count_rows(b, "desktop_attempts"), 0);
    // The live challenge stays; only the expired one went. Counters of past windows go too.
    EXPECT_EQ(count_rows(b, "pow_challenges"), 1);
    // A direct purge at the test clock's time makes the counts below independent of when the
    // background round ran.
    purge_expired(b.service().database(), b.service().app().config, b.clock.now_ms());
    // Only the counter of the last pow request, in the current window, remains.
    EXPECT_EQ(count_rows(b, "rate_counters"), 1);
    EXPECT_EQ(count_rows(b, "otp_failure_counts"), 0);
}

// Runs each TEST_P in this file once per database backend.
VELMORA_BACKENDS(AbuseLimits);

}  // namespace
}  // namespace velmora::test
