/*
 * Tests two sign-in flows: desktop browser attempts protected by PKCE and completed through the
 * development sign-in page, and QR sessions that a signed-in phone confirms or rejects.
 * create_attempt opens an attempt, keeps the verifier, and takes the state out of the returned
 * browser URL. The form post to the development page then authorizes or denies the attempt, and
 * exchange trades the verifier for a session. For QR, create_qr returns the code shown to the
 * phone and the secret the desktop polls with. poll advances the clock one second before each call
 * so ordinary polls respect the minimum gap.
 */
#include "crypto.hpp"
#include "http/message.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class BrowserAuth : public BackendTest {};
class QrAuth : public BackendTest {};

// The attempt id and poll token identify the attempt to the desktop; state is what the browser
// page carries; verifier is the PKCE secret kept back until the exchange.
struct Attempt {
    std::string id;
    std::string poll_token;
    std::string state;
    std::string verifier;
};

// Only the S256 challenge of a random verifier is sent, so a later exchange proves it came from
// the same client.
Attempt create_attempt(Backend& b, const std::string& provider = "google") {
    std::string verifier = crypto::random_token();
    auto answer = b.post("/v1/auth/desktop/attempts",
                         {{"provider", provider}, {"platform", "windows"}, {"codeChallenge", crypto::pkce_challenge(verifier)}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto j = answer.json();
    std::string url = j["browserUrl"];
    // rfind at position 0 is a prefix test: the browser URL must start with the development
    // sign-in page.
    EXPECT_EQ(url.rfind(b.url("/dev/sign-in?state="), 0), 0u) << url;
    EXPECT_GT(j["pollIntervalMs"].get<int>(), 0);
    // The state is everything after "state=" (six characters) up to the end of the URL, decoded.
    return {j["attemptId"], j["pollToken"], http::url_decode(url.substr(url.find("state=") + 6)), verifier};
}

std::string status_of(Backend& b, const Attempt& a) {
    // value returns an empty string when the answer carries no status, for example an error body.
    return b.get("/v1/auth/desktop/attempts/" + a.id, a.poll_token).json().value("status", "");
}

Answer exchange(Backend& b, const Attempt& a, const std::string& verifier) {
    return b.post("/v1/auth/desktop/attempts/" + a.id + "/exchange", {{"codeVerifier", verifier}}, a.poll_token);
}

TEST_P(BrowserAuth, DevProviderAuthorizesAndTheVerifierIsCheckedByS256) {
    Backend b(GetParam());
    Attempt a = create_attempt(b);
    EXPECT_EQ(status_of(b, a), "pending");
    // Exchanging before the browser step is refused as not authorized.
    EXPECT_EQ(exchange(b, a, a.verifier).code(), "DESKTOP_AUTH_NOT_AUTHORIZED");

    auto page = b.get("/dev/sign-in?state=" + http::url_encode(a.state));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<form"), std::string::npos);
    EXPECT_EQ(b.post_form("/dev/sign-in", "state=" + http::url_encode(a.state) + "&email=Grace%40Example.com&action=allow")
                  .status,
              200);
    EXPECT_EQ(status_of(b, a), "authorized");

    auto session = exchange(b, a, a.verifier);
    ASSERT_EQ(session.status, 200) << session.body;
    EXPECT_EQ(session.json()["user"]["email"], "grace@example.com");
    EXPECT_EQ(b.get("/v1/me", session.json()["accessToken"]).status, 200);
    // One exchange per attempt.
    EXPECT_EQ(exchange(b, a, a.verifier).code(), "DESKTOP_AUTH_NOT_AUTHORIZED");
}

// A wrong verifier does more than fail once: it moves the attempt to failed, so the correct
// verifier is refused afterwards too.
TEST_P(BrowserAuth, AWrongVerifierEndsTheAttempt) {
    Backend b(GetParam());
    Attempt a = create_attempt(b, "apple");
    b.post_form("/dev/sign-in", "state=" + http::url_encode(a.state) + "&email=h%40example.com&action=allow");
    auto refused = exchange(b, a, crypto::random_token());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.code(), "PKCE_INVALID");
    EXPECT_EQ(exchange(b, a, a.verifier).code(), "DESKTOP_AUTH_NOT_AUTHORIZED");
    auto poll = b.get("/v1/auth/desktop/attempts/" + a.id, a.poll_token).json();
    EXPECT_EQ(poll["status"], "failed");
    EXPECT_EQ(poll["errorCode"], "PKCE_INVALID");
}

TEST_P(BrowserAuth, ExpiryCancelDenyAndUnknownAttempts) {
    Backend b(GetParam());
    Attempt a = create_attempt(b);
    // 601 seconds takes the attempt past its lifetime.
    b.clock.advance_ms(601'000);
    EXPECT_EQ(status_of(b, a), "expired");
    // The browser page answers 410 for an expired attempt.
    EXPECT_EQ(b.post_form("/dev/sign-in", "state=" + http::url_encode(a.state) + "&email=i%40example.com").status, 410);
    EXPECT_EQ(exchange(b, a, a.verifier).code(), "DESKTOP_AUTH_EXPIRED");

    Attempt c = create_attempt(b);
    // Cancelling with the poll token needs no user session.
    EXPECT_EQ(b.del("/v1/auth/desktop/attempts/" + c.id, c.poll_token).status, 204);
    EXPECT_EQ(status_of(b, c), "cancelled");

    // Cancelling on the development page answers what the provider answers for a cancel.
    Attempt d;
    for (auto [provider, code] : {std::pair{"apple", "APPLE_AUTH_CANCELLED"}, std::pair{"google", "GOOGLE_AUTH_INVALID"}}) {
        d = create_attempt(b, provider);
        b.post_form("/dev/sign-in", "state=" + http::url_encode(d.state) + "&action=deny");
        auto poll = b.get("/v1/auth/desktop/attempts/" + d.id, d.poll_token).json();
        EXPECT_EQ(poll["status"], "cancelled");
        EXPECT_EQ(poll["errorCode"], code) << provider;
    }

    // A wrong poll token and an unknown id look alike.
    EXPECT_EQ(b.get("/v1/auth/desktop/attempts/" + d.id, "wrong").code(), "DESKTOP_AUTH_NOT_FOUND");
    // Polling without a token also looks like an unknown attempt.
    EXPECT_EQ(b.get("/v1/auth/desktop/attempts/" + d.id).code(), "DESKTOP_AUTH_NOT_FOUND");
    EXPECT_EQ(b.get("/v1/auth/desktop/attempts/da_nothing", d.poll_token).status, 404);
}

TEST_P(BrowserAuth, CreationChecksProviderAndChallenge) {
    // Removing apple from the sign-in settings makes attempts for it unavailable.
    Backend b(GetParam(), [](Config& c) { c.sign_in.erase("apple"); });
    std::string challenge = crypto::pkce_challenge("v");
    EXPECT_EQ(b.post("/v1/auth/desktop/attempts", {{"provider", "apple"}, {"platform", "windows"}, {"codeChallenge", challenge}})
                  .code(),
              "DESKTOP_AUTH_UNAVAILABLE");
    EXPECT_EQ(b.post("/v1/auth/desktop/attempts", {{"provider", "google"}, {"platform", "windows"}, {"codeChallenge", "short"}})
                  .code(),
              "CODE_CHALLENGE_INVALID");
    // A provider that is not a string is refused as a bad body.
    EXPECT_EQ(b.post("/v1/auth/desktop/attempts", {{"provider", 1}, {"platform", "windows"}, {"codeChallenge", challenge}})
                  .status,
              400);
}

// code is what the phone confirms or rejects; secret is what the desktop polls and cancels with.
struct Qr {
    std::string code;
    std::string secret;
};

Qr create_qr(Backend& b) {
    auto answer = b.post("/v1/auth/qr/session", {{"platform", "windows"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto j = answer.json();
    EXPECT_GT(j["pollIntervalMs"].get<int>(), 0);
    EXPECT_TRUE(j["expiresAt"].is_string());
    return {j["code"], j["pollSecret"]};
}

Answer poll(Backend& b, const Qr& qr) {
    b.clock.advance_ms(1'000);
    return b.post("/v1/auth/qr/poll", {{"pollSecret", qr.secret}});
}

TEST_P(QrAuth, PhoneConfirmationHandsTheDesktopASessionOfThePhonesAccount) {
    Backend b(GetParam());
    std::string phone = b.token_for("judy@example.com");
    Qr qr = create_qr(b);
    EXPECT_EQ(poll(b, qr).json()["status"], "pending");
    // Faster than the minimum gap: slow down.
    auto fast = b.post("/v1/auth/qr/poll", {{"pollSecret", qr.secret}});
    EXPECT_EQ(fast.status, 429);

    // Confirming needs the phone's session; a second confirm finds the session no longer pending.
    EXPECT_EQ(b.post("/v1/auth/qr/confirm", {{"code", qr.code}}).status, 401);
    EXPECT_EQ(b.post("/v1/auth/qr/confirm", {{"code", qr.code}}, phone).status, 200);
    EXPECT_EQ(b.post("/v1/auth/qr/confirm", {{"code", qr.code}}, phone).code(), "QR_NOT_PENDING");

    auto session = poll(b, qr);
    ASSERT_EQ(session.status, 200);
    ASSERT_TRUE(session.json().contains("accessToken"));
    EXPECT_EQ(session.json()["user"]["email"], "judy@example.com");
    EXPECT_EQ(b.get("/v1/me", session.json()["accessToken"]).status, 200);
    // The session is handed out once.
    EXPECT_EQ(poll(b, qr).code(), "QR_NOT_FOUND");
}

TEST_P(QrAuth, ExpiredCancelledRejectedAndUnknownSessions) {
    Backend b(GetParam());
    std::string phone = b.token_for("kim@example.com");
    Qr expired = create_qr(b);
    // 121 seconds takes the QR session past its lifetime; confirming it afterwards gives
    // QR_EXPIRED.
    b.clock.advance_ms(121'000);
    EXPECT_EQ(poll(b, expired).json()["status"], "expired");
    EXPECT_EQ(b.post("/v1/auth/qr/confirm", {{"code", expired.code}}, phone).code(), "QR_EXPIRED");

    Qr cancelled = create_qr(b);
    // Cancelling passes the poll secret in the DELETE body.
    EXPECT_EQ(b.del("/v1/auth/qr/session", {}, {{"pollSecret", cancelled.secret}}).status, 204);
    EXPECT_EQ(poll(b, cancelled).json()["status"], "cancelled");
    EXPECT_EQ(b.post("/v1/auth/qr/confirm", {{"code", cancelled.code}}, phone).code(), "QR_NOT_PENDING");

    Qr rejected = create_qr(b);
    EXPECT_EQ(b.post("/v1/auth/qr/reject", {{"code", rejected.code}}, phone).status, 200);
    // A rejection by the phone is shown to the desktop as cancelled.
    EXPECT_EQ(poll(b, rejected).json()["status"], "cancelled");

    EXPECT_EQ(b.post("/v1/auth/qr/poll", {{"pollSecret", "unknown"}}).code(), "QR_NOT_FOUND");
    EXPECT_EQ(b.del("/v1/auth/qr/session", {}, {{"pollSecret", "unknown"}}).code(), "QR_NOT_FOUND");
    EXPECT_EQ(b.post("/v1/auth/qr/confirm", {{"code", "unknown"}}, phone).code(), "QR_NOT_FOUND");
    // A null platform is refused as a bad body.
    EXPECT_EQ(b.post("/v1/auth/qr/session", {{"platform", nullptr}}).status, 400);
}

VELMORA_BACKENDS(BrowserAuth);
VELMORA_BACKENDS(QrAuth);

}  // namespace
}  // namespace velmora::test
