// A start without --dev: no development page, no free membership, and no start at all with a
// development provider configured.
#include <gtest/gtest.h>

#include <fstream>

#include "crypto.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class ProductionStart : public BackendTest {};

// Undoes the development defaults a Backend starts with: it clears the development flag, drops
// every sign-in provider (the Backend adds dev ones for google and apple) and replaces the payment
// settings with a default-constructed PaymentSettings, so the dev payment provider is gone too.
void production(Config& c) {
    c.development = false;
    c.sign_in.clear();
    c.payment = PaymentSettings{};
}

// With no payment provider and no sign-in providers, asking for a payment session answers 503
// PAYMENT_UNAVAILABLE, every /dev page answers 404 to GET and POST, and a google desktop attempt
// is refused as DESKTOP_AUTH_UNAVAILABLE.
TEST_P(ProductionStart, OffersNeitherDevelopmentPagesNorAFreePath) {
    Backend b(GetParam(), production);
    std::string token = b.token_for("pat@example.com");
    auto payment = b.post("/v1/me/payment-sessions", {{"planCode", "velmora_desktop_monthly"}}, token);
    EXPECT_EQ(payment.status, 503);
    EXPECT_EQ(payment.code(), "PAYMENT_UNAVAILABLE");
    EXPECT_EQ(b.get("/dev/checkout/ps_any").status, 404);
    EXPECT_EQ(b.post_form("/dev/checkout/ps_any", "").status, 404);
    EXPECT_EQ(b.get("/dev/sign-in?state=x").status, 404);
    EXPECT_EQ(b.post_form("/dev/sign-in", "state=x&email=a%40b.example&action=allow").status, 404);
    auto attempt = b.post("/v1/auth/desktop/attempts", {{"provider", "google"},
                                                        {"platform", "windows"},
                                                        {"codeChallenge", crypto::pkce_challenge(crypto::random_token())}});
    EXPECT_EQ(attempt.code(), "DESKTOP_AUTH_UNAVAILABLE");
}

// A real hosted provider with its URL template and notify secret still leaves the development
// checkout pages absent.
TEST_P(ProductionStart, HostedPaymentHasNoDevelopmentCheckout) {
    Backend b(GetParam(), [](Config& c) {
        production(c);
        c.payment.provider = "hosted";
        c.payment.checkout_url_template = "https://pay.example/{sessionId}";
        c.payment.notify_secret = "0123456789abcdef";
    });
    EXPECT_EQ(b.get("/dev/checkout/ps_any").status, 404);
    EXPECT_EQ(b.post_form("/dev/checkout/ps_any", "").status, 404);
}

// Each case puts one development provider into an otherwise default Config; building the Service
// must throw a runtime_error that names the offending setting and mentions --dev. The same Config
// with development turned on must then pass check_production_safety.
TEST(ProductionStartRefusal, DevelopmentProvidersNeedADevelopmentStart) {
    struct Case {
        const char* what;
        std::function<void(Config&)> set;
        const char* named;
    } cases[] = {
        {"dev sign-in", [](Config& c) { c.sign_in["apple"] = SignInSettings{"dev", {}}; }, "signIn.apple"},
        {"dev payment", [](Config& c) { c.payment.provider = "dev"; }, "payment.provider"},
    };
    // One clock serves every case, since no case depends on the time.
    ManualClock clock{kStart};
    for (const auto& c : cases) {
        Config config;
        config.database = "sqlite::memory:";
        c.set(config);
        try {
            Service service(config, clock);
            // Reached only when the constructor accepted the configuration.
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("--dev"), std::string::npos) << e.what();
        }
        config.development = true;
        EXPECT_NO_THROW(check_production_safety(config)) << c.what;
    }
}

// Runs the server binary through the shell, with a config file naming the dev payment provider and
// no --dev flag. It expects a normal exit with status 1 and the reason on stderr, which the
// command line redirects into a file in the temporary directory.
TEST(ProductionStartRefusal, TheBinaryRefusesADevCheckoutWithoutDev) {
    auto dir = std::filesystem::temp_directory_path() / ("velmora-prod-" + crypto::random_token(6));
    std::filesystem::create_directories(dir);
    // Port 0 lets the system pick a free port, so a run that gets further than expected cannot
    // clash with another listener.
    std::ofstream(dir / "config.json") << R"({"payment": {"provider": "dev"}, "listen": "127.0.0.1:0"})";
    std::string command = std::string(VELMORA_SERVER_BINARY) + " --config " + (dir / "config.json").string() +
                          " --database sqlite:" + (dir / "db.sqlite").string() + " 2>" + (dir / "err").string();
    int status = std::system(command.c_str());
    // WEXITSTATUS is only meaningful after WIFEXITED confirms a normal exit rather than a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err(dir / "err");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("payment.provider is \"dev\""), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

VELMORA_BACKENDS(ProductionStart);

}  // namespace
}  // namespace velmora::test
