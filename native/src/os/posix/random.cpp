/*
 * Fills a buffer with libsodium randomness; EIO only when the library cannot start.
 */
#include "os/random.hpp"

#include <sodium.h>

#include <cerrno>

namespace os {

std::optional<int> fill_random(std::span<std::uint8_t> buffer) {
  if (sodium_init() < 0) return EIO;
  randombytes_buf(buffer.data(), buffer.size());
  return std::nullopt;
}

}  // namespace os
