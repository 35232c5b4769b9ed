#pragma once
// A running back-end for one test: its own database (a SQLite file or a fresh PostgreSQL
// database in the test cluster), its own outbox, a hand-moved clock, an ephemeral port.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clock.hpp"
#include "service.hpp"
#include "support/http_client.hpp"

namespace velmora::test {

constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// The PostgreSQL conninfo of a fresh database, dropped again by the destructor.
class PostgresDatabase {
public:
    PostgresDatabase();
    ~PostgresDatabase();
    const std::string& url() const { return url_; }
    static bool available();

private:
    std::string admin_;
    std::string name_;
    std::string url_;
};

class Backend {
public:
    // `kind`: "sqlite" or "postgres"; `adjust` edits the test configuration before start.
    explicit Backend(const std::string& kind, const std::function<void(Config&)>& adjust = {});
    ~Backend();

    std::string url(const std::string& path) const { return base_ + path; }
    Answer get(const std::string& path, const std::string& bearer = {}) const;
    Answer post(const std::string& path, const nlohmann::json& body, const std::string& bearer = {}) const;
    Answer post_raw(const std::string& path, const std::string& body, const std::string& bearer = {}) const;
    Answer post_form(const std::string& path, const std::string& form) const;
    Answer del(const std::string& path, const std::string& bearer = {}, const nlohmann::json& body = nullptr) const;

    // The text of the newest mail sent to the address (quoted-printable soft breaks joined).
    std::string last_mail_to(const std::string& email) const;
    std::string last_code_for(const std::string& email) const;
    // E-mail sign-in from start to end; answers the VerifiedSession.
    nlohmann::json sign_in(const std::string& email);
    std::string token_for(const std::string& email) { return sign_in(email)["accessToken"]; }

    ManualClock clock{kStart};
    Service& service() { return *service_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<PostgresDatabase> postgres_;
    std::unique_ptr<Service> service_;
    std::string base_;
};

std::uint64_t solve_pow(const std::string& challenge, int difficulty);

// Parameterised suites run on both back-ends.
class BackendTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "postgres" && !PostgresDatabase::available()) {
            GTEST_SKIP() << "no PostgreSQL test cluster (ctest starts one)";
        }
    }
};

#define VELMORA_BACKENDS(suite) \
    INSTANTIATE_TEST_SUITE_P(Storage, suite, ::testing::Values("sqlite", "postgres"), \
                             [](const auto& param_info) { return param_info.param; })

}  // namespace velmora::test
