/*
 * Verifies an OpenID Connect ID token in compact JWS form against a JWKS document, and answers its
 * normalized, verified e-mail address or a failure reason. verify_id_token splits the three parts
 * and takes the key with a matching kid from the JWKS. It builds an OpenSSL public key from that
 * JWK's RSA modulus and exponent or P-256 coordinates, and verifies the signature over
 * header.claims. Issuer, audience, expiry, nonce and e-mail claims are then checked in that order.
 * Only RS256 and ES256 are accepted.
 */
#include "providers/id_token.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

#include "accounts.hpp"
#include "crypto.hpp"

namespace velmora::providers {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key no_key() { return Key(nullptr, EVP_PKEY_free); }

// Answers an empty Key if any step fails; the params and context are freed either way.
Key key_from_params(const char* type, OSSL_PARAM_BLD* build) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return Key(key, EVP_PKEY_free);
}

Key rsa_key(const nlohmann::json& jwk) {
    auto n = crypto::base64url_decode(jwk.value("n", ""));
    auto e = crypto::base64url_decode(jwk.value("e", ""));
    if (!n || !e || n->empty() || e->empty()) return no_key();
    // JWK values are big-endian unsigned bytes, which BN_bin2bn reads as they are.
    BIGNUM* bn_n = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
    BIGNUM* bn_e = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, bn_n);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, bn_e);
    // The builder refers to the BIGNUMs, so they are freed only after the key has been made from
    // its params.
    Key key = key_from_params("RSA", build);
    OSSL_PARAM_BLD_free(build);
    BN_free(bn_n);
    BN_free(bn_e);
    return key;
}

Key ec_key(const nlohmann::json& jwk) {
    if (jwk.value("crv", "") != "P-256") return no_key();
    auto x = crypto::base64url_decode(jwk.value("x", ""));
    auto y = crypto::base64url_decode(jwk.value("y", ""));
    if (!x || !y || x->size() != 32 || y->size() != 32) return no_key();
    // 0x04 marks an uncompressed point: 65 bytes made of the tag, 32 bytes of x and 32 bytes of y.
    std::string point = "\x04" + *x + *y;
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    Key key = key_from_params("EC", build);
    OSSL_PARAM_BLD_free(build);
    return key;
}

// JWS carries an ES256 signature as r || s; OpenSSL verifies the DER form.
std::string ecdsa_der(const std::string& raw) {
    // Any other size gives an empty string, which verify_id_token reports as a bad signature.
    if (raw.size() != 64) return {};
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + 32), 32, nullptr);
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    std::string out = len > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)) : std::string();
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

bool signature_valid(EVP_PKEY* key, const std::string& input, const std::string& signature) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The input is hashed with SHA-256 here; the key's type decides between RSA and ECDSA
    // verification.
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool truthy(const nlohmann::json& value) {
    // Apple sends email_verified as the text "true".
    return (value.is_boolean() && value.get<bool>()) || (value.is_string() && value.get<std::string>() == "true");
}

}  // namespace

std::variant<std::string, IdTokenFailure> verify_id_token(const std::string& token, const nlohmann::json& jwks,
                                                          const IdTokenExpectation& expect) {
    std::size_t dot1 = token.find('.');
    // dot2 stays npos when there is no first dot, so a token with fewer or more than two dots
    // fails the next check.
    std::size_t dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
    if (dot2 == std::string::npos || token.find('.', dot2 + 1) != std::string::npos) {
        return IdTokenFailure{"not a signed JWT"};
    }
    auto header_text = crypto::base64url_decode(token.substr(0, dot1));
    auto claims_text = crypto::base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    auto signature = crypto::base64url_decode(token.substr(dot2 + 1));
    if (!header_text || !claims_text || !signature) return IdTokenFailure{"bad base64url"};
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and so
    // fails below.
    auto header = nlohmann::json::parse(*header_text, nullptr, false);
    auto claims = nlohmann::json::parse(*claims_text, nullptr, false);
    if (!header.is_object() || !claims.is_object()) return IdTokenFailure{"bad JSON"};

    std::string alg = header.value("alg", "");
    std::string kid = header.value("kid", "");
    if (alg != "RS256" && alg != "ES256") return IdTokenFailure{"algorithm " + alg + " is not accepted"};
    if (!jwks.is_object() || !jwks.contains("keys") || !jwks["keys"].is_array()) return IdTokenFailure{"bad JWKS"};
    Key key = no_key();
    // Keys are matched on kid alone, and a header without kid matches keys without one. A JWK with
    // the right kid but another kty, or with values that give no key, is skipped and the search
    // goes on.
    for (const auto& jwk : jwks["keys"]) {
        if (!jwk.is_object() || jwk.value("kid", "") != kid) continue;
        std::string kty = jwk.value("kty", "");
        if (alg == "RS256" && kty == "RSA") key = rsa_key(jwk);
        if (alg == "ES256" && kty == "EC") key = ec_key(jwk);
        if (key) break;
    }
    if (!key) return IdTokenFailure{"no key " + kid + " for " + alg};
    std::string sig = alg == "ES256" ? ecdsa_der(*signature) : *signature;
    // The signed input is the header and claims segments with their dot, exactly as they appear in
    // the token.
    if (sig.empty() || !signature_valid(key.get(), token.substr(0, dot2), sig)) return IdTokenFailure{"bad signature"};

    if (claims.value("iss", "") != expect.issuer) return IdTokenFailure{"wrong issuer"};
    // aud may be a string or an array; it passes when it is, or contains, the expected audience.
    const auto& aud = claims.contains("aud") ? claims["aud"] : nlohmann::json();
    bool audience_ok = (aud.is_string() && aud.get<std::string>() == expect.audience);
    if (aud.is_array()) {
        for (const auto& a : aud) audience_ok = audience_ok || (a.is_string() && a.get<std::string>() == expect.audience);
    }
    if (!audience_ok) return IdTokenFailure{"wrong audience"};
    // exp counts seconds and now_ms milliseconds: exp 100 is compared as 100000 and fails once
    // now_ms reaches it.
    if (!claims.contains("exp") || !claims["exp"].is_number() ||
        claims["exp"].get<double>() * 1000 <= static_cast<double>(expect.now_ms)) {
        return IdTokenFailure{"expired"};
    }
    // A token without a nonce never passes, and neither does any token when no nonce was expected.
    if (claims.value("nonce", "") != expect.nonce || expect.nonce.empty()) return IdTokenFailure{"wrong nonce"};
    if (!claims.contains("email") || !claims["email"].is_string() ||
        !truthy(claims.contains("email_verified") ? claims["email_verified"] : nlohmann::json())) {
        return IdTokenFailure{"no verified e-mail address"};
    }
    // The address is answered as accounts::normalize_email gives it, not as the provider sent it.
    auto email = accounts::normalize_email(claims["email"].get<std::string>());
    if (!email) return IdTokenFailure{"unusable e-mail address"};
    return *email;
}

}  // namespace velmora::providers
