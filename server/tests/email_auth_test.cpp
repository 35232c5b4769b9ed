/*
 * Exercises sign-in by emailed code against each storage backend: a proof-of-work challenge from
 * /v1/auth/pow is solved and sent to /v1/auth/otp, which mails a six-digit code, and
 * /v1/auth/verify trades that code for a session. The Backend harness reads mailed codes back with
 * last_code_for and moves a test clock with advance_ms, which is how expiry, resend spacing and
 * hourly caps are reached without waiting. Refusals are checked by their code string rather than
 * by message text.
 */
#include <fstream>

#include "crypto.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class EmailAuth : public BackendTest {};

// Asks for a code; answers the /v1/auth/otp answer.
Answer request_code(Backend& b, const std::string& email) {
    // Solves the challenge at whatever difficulty the server reports, so it works under any
    // configured difficulty.
    auto pow = b.post("/v1/auth/pow", {{"email", email}}).json();
    std::string challenge = pow["challenge"];
    return b.post("/v1/auth/otp", {{"email", email}, {"powChallenge", challenge},
                                   {"powNonce", solve_pow(challenge, pow["difficulty"])}});
}

TEST_P(EmailAuth, CodeByMailSignsInAndCreatesTheAccountOnce) {
    Backend b(GetParam());
    // Padded, mixed-case input is accepted, and verify with a differently cased address still
    // finds the code and reports the lowercase address.
    auto pow = b.post("/v1/auth/pow", {{"email", "  Alice@Example.COM "}});
    ASSERT_EQ(pow.status, 200);
    EXPECT_EQ(pow.json()["difficulty"], 6);
    ASSERT_EQ(request_code(b, "alice@example.com").status, 200);
    std::string code = b.last_code_for("alice@example.com");
    ASSERT_EQ(code.size(), 6u);

    auto verified = b.post("/v1/auth/verify", {{"email", "ALICE@example.com"}, {"code", code}});
    ASSERT_EQ(verified.status, 200) << verified.body;
    auto session = verified.json();
    EXPECT_EQ(session["user"]["email"], "alice@example.com");
    EXPECT_EQ(session["user"]["entitlement"]["status"], "none");
    EXPECT_EQ(session["user"]["entitlement"]["firstSubscriptionOfferEligible"], true);
    EXPECT_TRUE(session["expiresAt"].is_string());

    // The access token from verify must authenticate the same uid on /v1/me.
    auto me = b.get("/v1/me", session["accessToken"]);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["user"]["uid"], session["user"]["uid"]);

    // The code is single-use; a second sign-in reaches the same account.
    EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "alice@example.com"}, {"code", code}}).code(), "OTP_INVALID");
    b.clock.advance_ms(60'000);
    EXPECT_EQ(b.sign_in("alice@example.com")["user"]["uid"], session["user"]["uid"]);
}

TEST_P(EmailAuth, ProofOfWorkIsCheckedAndSingleUse) {
    Backend b(GetParam(), [](Config& c) { c.auth.pow_difficulty = 12; });
    auto pow = b.post("/v1/auth/pow", {{"email", "bob@example.com"}}).json();
    std::string challenge = pow["challenge"];
    std::uint64_t nonce = solve_pow(challenge, 12);
    std::uint64_t wrong = nonce + 1;
    while (crypto::leading_zero_bits(crypto::sha256(challenge + ":" + std::to_string(wrong))) >= 12) ++wrong;
    EXPECT_EQ(b.post("/v1/auth/otp", {{"email", "bob@example.com"}, {"powChallenge", challenge}, {"powNonce", wrong}})
                  .code(),
              "POW_INVALID");
    // A refused attempt uses the challenge up as well.
    EXPECT_EQ(b.post("/v1/auth/otp", {{"email", "bob@example.com"}, {"powChallenge", challenge}, {"powNonce", nonce}})
                  .code(),
              "POW_INVALID");

    pow = b.post("/v1/auth/pow", {{"email", "bob@example.com"}}).json();
    challenge = pow["challenge"];
    nonce = solve_pow(challenge, 12);
    // Bound to the address it was made for.
    EXPECT_EQ(b.post("/v1/auth/otp", {{"email", "eve@example.com"}, {"powChallenge", challenge}, {"powNonce", nonce}})
                  .code(),
              "POW_INVALID");

    pow = b.post("/v1/auth/pow", {{"email", "bob@example.com"}}).json();
    challenge = pow["challenge"];
    nonce = solve_pow(challenge, 12);
    // A challenge 301 seconds old is refused even with a correct nonce.
    b.clock.advance_ms(301'000);
    EXPECT_EQ(b.post("/v1/auth/otp", {{"email", "bob@example.com"}, {"powChallenge", challenge}, {"powNonce", nonce}})
                  .code(),
              "POW_INVALID");
}

TEST_P(EmailAuth, MalformedRequestsAnswer400WithACode) {
    Backend b(GetParam());
    struct Case {
        std::string path;
        std::string body;
        std::string code;
    };
    // Bodies must be JSON objects; emails need an @ and a dotted domain not starting with a dot; a
    // nonce must be a non-negative number and a challenge a string; a code must be six digit
    // characters as text. A well-formed code that was never issued gets OTP_INVALID instead.
    const Case cases[] = {
        {"/v1/auth/pow", "not json", "BODY_INVALID"},
        {"/v1/auth/pow", "[1,2]", "BODY_INVALID"},
        {"/v1/auth/pow", R"({"email": 5})", "EMAIL_INVALID"},
        {"/v1/auth/pow", R"({"email": "no-at-sign.com"})", "EMAIL_INVALID"},
        {"/v1/auth/pow", R"({"email": "a@nodot"})", "EMAIL_INVALID"},
        {"/v1/auth/pow", R"({"email": "a@.example.com"})", "EMAIL_INVALID"},
        {"/v1/auth/otp", R"({"email": "a@b.com", "powChallenge": "x", "powNonce": "17"})", "POW_INVALID"},
        {"/v1/auth/otp", R"({"email": "a@b.com", "powChallenge": "x", "powNonce": -1})", "POW_INVALID"},
        {"/v1/auth/otp", R"({"email": "a@b.com", "powChallenge": 3, "powNonce": 1})", "POW_INVALID"},
        {"/v1/auth/verify", R"({"email": "a@b.com", "code": "12345"})", "INVALID_CODE"},
        {"/v1/auth/verify", R"({"email": "a@b.com", "code": "12345a"})", "INVALID_CODE"},
        {"/v1/auth/verify", R"({"email": "a@b.com", "code": 123456})", "INVALID_CODE"},
        {"/v1/auth/verify", R"({"email": "a@b.com", "code": "123456"})", "OTP_INVALID"},
    };
    for (const auto& c : cases) {
        auto answer = b.post_raw(c.path, c.body);
        EXPECT_EQ(answer.status, 400) << c.path << " " << c.body;
        EXPECT_EQ(answer.code(), c.code) << c.path << " " << c.body;
    }
    // Unknown paths and wrong methods also answer with a code.
    EXPECT_EQ(b.get("/v1/nothing").code(), "NOT_FOUND");
    EXPECT_EQ(b.get("/v1/auth/pow").code(), "METHOD_NOT_ALLOWED");
}

TEST_P(EmailAuth, ResendIntervalAndHourlyCap) {
    // At most three sends per hour, with the resend spacing applying on top.
    Backend b(GetParam(), [](Config& c) { c.auth.otp_max_sends_per_hour = 3; });
    ASSERT_EQ(request_code(b, "carol@example.com").status, 200);
    auto again = request_code(b, "carol@example.com");
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(again.code(), "OTP_RATE_LIMITED");
    // Another address is not held back.
    EXPECT_EQ(request_code(b, "dave@example.com").status, 200);

    // Delivered sends at 0, 61 and 122 seconds fill the cap of three, so the request refused for
    // spacing did not count; the fourth at 183 seconds meets the hourly cap, answered RATE_LIMITED
    // rather than OTP_RATE_LIMITED.
    b.clock.advance_ms(61'000);
    EXPECT_EQ(request_code(b, "carol@example.com").status, 200);
    b.clock.advance_ms(61'000);
    EXPECT_EQ(request_code(b, "carol@example.com").status, 200);
    b.clock.advance_ms(61'000);
    EXPECT_EQ(request_code(b, "carol@example.com").code(), "RATE_LIMITED");
    // An hour on, the window has moved past all three sends.
    b.clock.advance_ms(3'600'000);
    EXPECT_EQ(request_code(b, "carol@example.com").status, 200);
}

TEST_P(EmailAuth, WrongCodesUseUpTheAttemptsAndCodesExpire) {
    Backend b(GetParam(), [](Config& c) { c.auth.otp_max_attempts = 3; });
    ASSERT_EQ(request_code(b, "erin@example.com").status, 200);
    std::string code = b.last_code_for("erin@example.com");
    // Picks a six-digit code guaranteed to differ from the real one.
    std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "erin@example.com"}, {"code", wrong}}).code(), "OTP_INVALID");
    }
    // The right code no longer helps once the attempts are gone.
    EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "erin@example.com"}, {"code", code}}).code(), "OTP_INVALID");

    // 61 seconds clears the resend spacing before asking for a new code.
    b.clock.advance_ms(61'000);
    ASSERT_EQ(request_code(b, "erin@example.com").status, 200);
    code = b.last_code_for("erin@example.com");
    // A code 601 seconds old is rejected even though no attempt was spent on it.
    b.clock.advance_ms(601'000);
    EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "erin@example.com"}, {"code", code}}).code(), "OTP_INVALID");

    // A new code resets the attempts.
    ASSERT_EQ(request_code(b, "erin@example.com").status, 200);
    code = b.last_code_for("erin@example.com");
    EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "erin@example.com"}, {"code", wrong}}).code(), "OTP_INVALID");
    EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "erin@example.com"}, {"code", code}}).status, 200);
}

TEST_P(EmailAuth, FailedMailDeliveryKeepsNoCode) {
    Backend b(GetParam());
    // The outbox folder is cleared first so a plain file can take its name.
    std::filesystem::remove_all(b.dir() / "outbox");
    // A plain file where the outbox folder should be makes every delivery fail.
    std::ofstream(b.dir() / "outbox") << "blocked";
    auto answer = request_code(b, "frank@example.com");
    // The failed delivery answers 503 SESSION_UNAVAILABLE, and the verify after it finds no stored
    // code to match.
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.code(), "SESSION_UNAVAILABLE");
    EXPECT_EQ(b.post("/v1/auth/verify", {{"email", "frank@example.com"}, {"code", "123456"}}).code(), "OTP_INVALID");
}

VELMORA_BACKENDS(EmailAuth);

}  // namespace
}  // namespace velmora::test
