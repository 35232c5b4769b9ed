/*
 * Checks config_from_json. A complete settings object must land in the matching Config fields,
 * with defaults for omitted keys. Unknown keys, wrong types and out-of-range values must be
 * refused with a runtime_error whose message names the setting. refusal turns each outcome into
 * one string to compare.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config.hpp"

namespace velmora::test {
namespace {

using nlohmann::json;

// Returns the refusal message, or "<accepted>" when the settings parse, so each check is a single
// string comparison.
std::string refusal(const json& settings) {
    try {
        config_from_json(settings);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<accepted>";
}

TEST(ConfigFile, ReadsEverySectionIntoItsSettings) {
    Config c = config_from_json({{"listen", "0.0.0.0:9443"},
                                 {"threads", 8},
                                 {"trustForwardedFor", true},
                                 {"deviceLimit", 5},
                                 {"auth", {{"powDifficulty", 12}, {"sessionTtlDays", 7}, {"qrMinPollGapMs", 500},
                                           {"otpFailureCeiling", 40}}},
                                 {"mail", {{"smtpUrl", "smtps://mail.example:465"}, {"from", "Velmora <a@b.example>"}}},
                                 {"payment", {{"provider", "hosted"},
                                              {"checkoutUrlTemplate", "https://pay.example/{sessionId}"},
                                              {"notifySecret", "0123456789abcdef"},
                                              {"pollIntervalMs", 1500},
                                              {"firstPurchaseBonusDays", 5}}},
                                 {"signIn", {{"dev", {{"kind", "dev"}}}}}});
    EXPECT_EQ(c.listen, "0.0.0.0:9443");
    EXPECT_EQ(c.threads, 8u);
    EXPECT_TRUE(c.trust_forwarded_for);
    EXPECT_EQ(c.device_limit, 5);
    // database is not given, so it keeps its default.
    EXPECT_EQ(c.database, "sqlite:velmora.db");
    EXPECT_EQ(c.auth.pow_difficulty, 12);
    EXPECT_EQ(c.auth.session_ttl_days, 7);
    EXPECT_EQ(c.auth.qr_min_poll_gap_ms, 500);
    // The given ceiling of 40 leaves the attempt and failure limits at their defaults of 5 and 20.
    EXPECT_EQ(c.auth.otp_max_attempts, 5);
    EXPECT_EQ(c.auth.otp_max_failures, 20);
    EXPECT_EQ(c.auth.otp_failure_ceiling, 40);
    EXPECT_EQ(c.mail.smtp_url, "smtps://mail.example:465");
    EXPECT_EQ(c.mail.from, "Velmora <a@b.example>");
    EXPECT_EQ(c.payment.provider, "hosted");
    EXPECT_EQ(c.payment.checkout_url_template, "https://pay.example/{sessionId}");
    EXPECT_EQ(c.payment.poll_interval_ms, 1500);
    // The payment session lifetime is not given and stays at 900 seconds.
    EXPECT_EQ(c.payment.session_ttl_seconds, 900);
    EXPECT_EQ(c.payment.first_purchase_bonus_days, 5);
    // A default-constructed Config has three bonus days, which shows that the five above came from
    // the file.
    EXPECT_EQ(Config{}.payment.first_purchase_bonus_days, 3);
    ASSERT_EQ(c.sign_in.count("dev"), 1u);
    EXPECT_EQ(c.sign_in.at("dev").kind, "dev");
}

TEST(ConfigFile, RefusesUnknownKeysAndWrongTypesNamingTheSetting) {
    // Top-level keys are reported under "config.", nested ones under their section path.
    EXPECT_EQ(refusal({{"listne", "x"}}), "unknown setting config.listne");
    EXPECT_EQ(refusal({{"auth", {{"otpTtl", 1}}}}), "unknown setting auth.otpTtl");
    EXPECT_EQ(refusal({{"mail", {{"smtpUrl", 25}}}}), "setting mail.smtpUrl has the wrong type");
    EXPECT_EQ(refusal({{"threads", "four"}}), "setting config.threads has the wrong type");
    EXPECT_EQ(refusal({{"payment", "dev"}}), "payment must be an object");
    EXPECT_EQ(refusal({{"headerTimeoutSeconds", 0}}), "headerTimeoutSeconds must be 1 to 60");
    // Keys inside a sign-in entry are checked too, with the entry name in the path.
    EXPECT_EQ(refusal({{"signIn", {{"corp", {{"kind", "oidc"}, {"scope", "x"}}}}}}), "unknown setting signIn.corp.scope");
    // Zero bonus days is allowed; only negative values are refused.
    EXPECT_EQ(refusal({{"payment", {{"firstPurchaseBonusDays", -1}}}}), "payment.firstPurchaseBonusDays must be 0 or more");
    EXPECT_EQ(refusal({{"auth", {{"otpMaxFailures", 0}}}}), "auth.otpMaxFailures must be at least 1");
    EXPECT_EQ(refusal({{"auth", {{"otpFailureCeiling", 0}}}}), "auth.otpFailureCeiling must be at least 1");
    // Every key is checked before any value is read.
    EXPECT_EQ(refusal({{"threads", "four"}, {"extra", 1}}), "unknown setting config.extra");
}

}  // namespace
}  // namespace velmora::test
