// The native reference for the page's proof-of-work search: OpenSSL's SHA-256 (with the processor's SHA
// instructions where it has them) on one core, over the same "challenge:nonce" inputs, reusing the state that has
// absorbed "challenge:" and counting the nonce's decimal digits up in place, as the page's search loop does.
//   build/dev/bench/bench_pow_native CHALLENGE TRIES
// prints "<tries per second> <check byte>"; the check keeps the digests from being optimised away.
#define OPENSSL_SUPPRESS_DEPRECATED  // the one-shot context calls are OpenSSL's fastest road to SHA-256
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void count_up(std::string& digits) {
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    if (*digit != '9') {
      ++*digit;
      return;
    }
    *digit = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CHALLENGE TRIES\n", argv[0]);
    return 2;
  }
  const std::string prefix = std::string(argv[1]) + ":";
  const long tries = std::strtol(argv[2], nullptr, 10);
  SHA256_CTX absorbed;
  SHA256_Init(&absorbed);
  SHA256_Update(&absorbed, prefix.data(), prefix.size());

  std::string digits = "0";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned check = 0;
  const auto started = std::chrono::steady_clock::now();
  for (long n = 0; n < tries; ++n, count_up(digits)) {
    SHA256_CTX context = absorbed;
    SHA256_Update(&context, digits.data(), digits.size());
    SHA256_Final(digest, &context);
    check ^= digest[0];
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
  std::printf("%.0f %u\n", static_cast<double>(tries) / seconds.count(), check);
  return 0;
}
