#pragma once
// Random tokens, digests and encodings. Every secret handed out is random from the OS CSPRNG
// and only its digest is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::crypto {

std::vector<unsigned char> random_bytes(std::size_t count);
// 32 random bytes in base64url: bearer tokens, poll secrets, states.
std::string random_token(std::size_t bytes = 32);
// A uniformly drawn decimal code of `digits` digits (leading zeros kept).
std::string random_digits(int digits);
// Random version-4 UUID, lower case, hyphenated.
std::string random_uuid();

std::vector<unsigned char> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::vector<unsigned char> hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha256_hex(std::string_view key, std::string_view data);

std::string hex(const std::vector<unsigned char>& bytes);
std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes);
std::string base64url(const std::vector<unsigned char>& bytes);
std::optional<std::string> base64url_decode(std::string_view text);

bool constant_time_equal(std::string_view a, std::string_view b);

// Number of zero bits at the start of a digest, counted from the most significant bit of byte 0.
int leading_zero_bits(const std::vector<unsigned char>& digest);
// The proof of work the e-mail sign-in asks for: SHA-256 of "challenge:nonce" must begin with
// at least `difficulty` zero bits.
bool proof_of_work_valid(std::string_view challenge, std::uint64_t nonce, int difficulty);

// PKCE S256: base64url(SHA-256(verifier)).
std::string pkce_challenge(std::string_view verifier);

}  // namespace velmora::crypto
