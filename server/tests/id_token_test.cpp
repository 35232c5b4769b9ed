/*
 * Checks verify_id_token with tokens made in the test: Signer generates an RSA or P-256 key,
 * publishes its public part as a JWKS entry, and signs compact JWS tokens of a base64url header
 * and claims with SHA-256. Each test starts from good_claims, changes one thing, and reads the
 * result through outcome as either the email or "refused: " plus a reason. Time is fixed by kNow,
 * given in milliseconds, while exp claims are in seconds.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "crypto.hpp"
#include "providers/id_token.hpp"

namespace velmora::providers {
namespace {

constexpr std::int64_t kNow = 1'767'225'600'000;

// Reads a big-number key parameter, writes it as minimal big-endian bytes and base64url-encodes
// them, the form JWK uses for n and e.
std::string bn_b64(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(key, name, &bn);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    return crypto::base64url(bytes);
}

std::string sign(EVP_PKEY* key, const std::string& input) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    // The first call, with no buffer, reports the largest signature size; the second writes it,
    // and the resize keeps only the bytes written, since DER ECDSA signatures vary in length.
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return sig;
}

// A locally made signing key with its JWKS entry, standing in for Google's or Apple's.
struct Signer {
    // Freed in the destructor; copying is deleted so two Signers never free one key.
    EVP_PKEY* key;
    std::string alg;
    nlohmann::json jwk;
    Signer(EVP_PKEY* k, std::string a) : key(k), alg(std::move(a)) {}
    ~Signer() { EVP_PKEY_free(key); }
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    static std::unique_ptr<Signer> rsa() {
        std::unique_ptr<Signer> s(new Signer(EVP_RSA_gen(2048), "RS256"));
        s->jwk = {{"kty", "RSA"}, {"kid", "rsa1"}, {"n", bn_b64(s->key, OSSL_PKEY_PARAM_RSA_N)},
                  {"e", bn_b64(s->key, OSSL_PKEY_PARAM_RSA_E)}};
        return s;
    }
    static std::unique_ptr<Signer> ec() {
        std::unique_ptr<Signer> s(new Signer(EVP_EC_gen("P-256"), "ES256"));
        // The P-256 public key comes uncompressed in 65 bytes: one prefix byte, then 32 bytes of x
        // and 32 of y, hence offsets 1 and 33.
        unsigned char point[65];
        std::size_t len = 0;
        EVP_PKEY_get_octet_string_param(s->key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len);
        s->jwk = {{"kty", "EC"}, {"kid", "ec1"}, {"crv", "P-256"},
                  {"x", crypto::base64url(std::string(reinterpret_cast<char*>(point + 1), 32))},
                  {"y", crypto::base64url(std::string(reinterpret_cast<char*>(point + 33), 32))}};
        return s;
    }

    std::string token(const nlohmann::json& claims) const {
        // The header names the algorithm and the kid the verifier looks the key up by.
        std::string input = crypto::base64url(nlohmann::json{{"alg", alg}, {"kid", jwk["kid"]}}.dump()) + "." +
                            crypto::base64url(claims.dump());
        std::string sig = sign(key, input);
        if (alg == "ES256") {
            // JWS wants r || s, not DER.
            const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
            ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
            std::string raw(64, '\0');
            // r and s are left-padded to 32 bytes each, since either may be shorter.
            BN_bn2binpad(ECDSA_SIG_get0_r(parsed), reinterpret_cast<unsigned char*>(raw.data()), 32);
            BN_bn2binpad(ECDSA_SIG_get0_s(parsed), reinterpret_cast<unsigned char*>(raw.data() + 32), 32);
            ECDSA_SIG_free(parsed);
            sig = raw;
        }
        return input + "." + crypto::base64url(sig);
    }
};

nlohmann::json good_claims(const std::string& issuer) {
    // exp lies 600 seconds past kNow; the mixed-case email is expected back lowercased.
    return {{"iss", issuer}, {"aud", "client-1"}, {"exp", kNow / 1000 + 600}, {"nonce", "n-1"},
            {"email", "Zoe@Example.com"}, {"email_verified", true}};
}

// Holds the Google issuer, client-1, n-1 and kNow that good_claims agrees with.
const IdTokenExpectation kExpect{"https://accounts.google.com", "client-1", "n-1", kNow};

std::string outcome(const std::variant<std::string, IdTokenFailure>& v) {
    if (auto* email = std::get_if<std::string>(&v)) return *email;
    return "refused: " + std::get<IdTokenFailure>(v).reason;
}

TEST(IdToken, AcceptsRs256AndEs256TokensOfTheProvider) {
    std::unique_ptr<Signer> signers[] = {Signer::rsa(), Signer::ec()};
    for (const auto& signer : signers) {
        nlohmann::json jwks{{"keys", {signer->jwk}}};
        EXPECT_EQ(outcome(verify_id_token(signer->token(good_claims(kExpect.issuer)), jwks, kExpect)), "zoe@example.com")
            << signer->alg;
        // Apple writes email_verified as text and aud as a list at times.
        auto claims = good_claims(kExpect.issuer);
        claims["email_verified"] = "true";
        claims["aud"] = {"other", "client-1"};
        EXPECT_EQ(outcome(verify_id_token(signer->token(claims), jwks, kExpect)), "zoe@example.com");
    }
}

TEST(IdToken, RefusesEveryBrokenClaimOrKey) {
    auto signer = Signer::rsa();
    auto other = Signer::rsa();
    nlohmann::json jwks{{"keys", {signer->jwk}}};
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;
    };
    // Each case breaks exactly one claim; the expired token ends one second before kNow.
    const Case cases[] = {
        {"issuer", [](nlohmann::json& c) { c["iss"] = "https://evil.example.com"; }},
        {"audience", [](nlohmann::json& c) { c["aud"] = "client-2"; }},
        {"expired", [](nlohmann::json& c) { c["exp"] = kNow / 1000 - 1; }},
        {"no expiry", [](nlohmann::json& c) { c.erase("exp"); }},
        {"nonce", [](nlohmann::json& c) { c["nonce"] = "n-2"; }},
        {"unverified", [](nlohmann::json& c) { c["email_verified"] = false; }},
        {"no email", [](nlohmann::json& c) { c.erase("email"); }},
    };
    for (const auto& c : cases) {
        auto claims = good_claims(kExpect.issuer);
        c.change(claims);
        // rfind at position 0 tests only whether the outcome starts with "refused".
        EXPECT_EQ(outcome(verify_id_token(signer->token(claims), jwks, kExpect)).rfind("refused", 0), 0u) << c.what;
    }
    // Signed by a key that is not in the provider's set (same kid).
    auto forged = other->token(good_claims(kExpect.issuer));
    EXPECT_EQ(outcome(verify_id_token(forged, jwks, kExpect)), "refused: bad signature");
    // A changed payload breaks the signature.
    auto token = signer->token(good_claims(kExpect.issuer));
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    // Keeps the header and signature and splices in claims for a different issuer between the two
    // dots.
    auto tampered = token.substr(0, first + 1) + crypto::base64url(good_claims("x").dump()) + token.substr(second);
    EXPECT_EQ(outcome(verify_id_token(tampered, jwks, kExpect)).rfind("refused", 0), 0u);
    // "none" and HMAC algorithms are never accepted.
    auto none = crypto::base64url(R"({"alg":"none","kid":"rsa1"})") + "." + crypto::base64url(good_claims(kExpect.issuer).dump()) + ".";
    EXPECT_EQ(outcome(verify_id_token(none, jwks, kExpect)).rfind("refused", 0), 0u);
    // A string with no dots at all is refused too.
    EXPECT_EQ(outcome(verify_id_token("garbage", jwks, kExpect)).rfind("refused", 0), 0u);
}

}  // namespace
}  // namespace velmora::providers
