/*
 * Wraps OpenSSL for random values, SHA-256 and HMAC, and encodes bytes as hex, base64 and
 * base64url. Tokens, UUIDs and PKCE challenges pass random_bytes or a digest through hex or
 * base64url, and the proof-of-work check combines sha256 with leading_zero_bits.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace velmora::crypto {

std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    // A zero count returns an empty vector without touching the random source; a failure of the
    // source throws instead of returning bytes.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random source failed");
    }
    return out;
}

std::string random_token(std::size_t bytes) { return base64url(random_bytes(bytes)); }

std::string random_digits(int digits) {
    std::string out;
    while (static_cast<int>(out.size()) < digits) {
        // Bytes of 250 and above are dropped so every digit is equally likely.
        for (unsigned char b : random_bytes(16)) {
            // 250 is 25 × 10, so the kept bytes 0..249 map onto each digit exactly 25 times: 249
            // gives '9', while 251 is skipped and another byte is used.
            if (b < 250 && static_cast<int>(out.size()) < digits) {
                out.push_back(static_cast<char>('0' + b % 10));
            }
        }
    }
    return out;
}

std::string random_uuid() {
    auto b = random_bytes(16);
    // Sets the version nibble to 4 (hex character 12) and the top two bits of byte 8 to 10, so hex
    // character 16 is one of 8, 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string h = hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

std::vector<unsigned char> sha256(std::string_view data) {
    std::vector<unsigned char> out(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
    return out;
}

std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }

std::vector<unsigned char> hmac_sha256(std::string_view key, std::string_view data) {
    std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &len);
    out.resize(len);
    return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) { return hex(hmac_sha256(key, data)); }

std::string hex(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
    }
    // One leftover byte yields two characters and two pads, "M" → "TQ=="; two leftover bytes yield
    // three characters and one pad, "Ma" → "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    std::string out = base64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return out;
}

std::string base64url(const std::vector<unsigned char>& bytes) {
    return base64url(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-' || c == '+') v = 62;
        else if (c == '_' || c == '/') v = 63;
        else if (c == '=') break;
        else return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // Leftover bits of 0, 2 or 4 are the unused tail of the last character. A leftover of 6 means
    // one lone character, which cannot hold a byte: "QQ" decodes to "A", but "Q" gives nullopt.
    if (bits >= 6) return std::nullopt;
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Texts of different lengths are unequal at once; equal lengths go to CRYPTO_memcmp, whose
    // time does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int leading_zero_bits(const std::vector<unsigned char>& digest) {
    int bits = 0;
    for (unsigned char b : digest) {
        if (b == 0) {
            bits += 8;
            continue;
        }
        // b is non-zero here, so this loop stops at its first set bit: a digest starting 0x00 0x1F
        // counts 8 + 3 = 11. An all-zero digest counts 8 per byte.
        for (int mask = 0x80; (b & mask) == 0; mask >>= 1) ++bits;
        break;
    }
    return bits;
}

bool proof_of_work_valid(std::string_view challenge, std::uint64_t nonce, int difficulty) {
    std::string input(challenge);
    input += ':';
    // The nonce is hashed as decimal text after a colon, so challenge "abc" with nonce 42 hashes
    // "abc:42"; the client must build exactly this text.
    input += std::to_string(nonce);
    return leading_zero_bits(sha256(input)) >= difficulty;
}

std::string pkce_challenge(std::string_view verifier) { return base64url(sha256(verifier)); }

}  // namespace velmora::crypto
