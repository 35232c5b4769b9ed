#include "os/random.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>

namespace os {

std::optional<int> fill_random(std::span<std::uint8_t> buffer) {
  // One call takes at most a ULONG of bytes; larger buffers are filled in pieces.
  constexpr std::size_t most = std::size_t{1} << 30;
  while (!buffer.empty()) {
    const std::size_t piece = std::min(buffer.size(), most);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, buffer.data(), static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // The answer is an NTSTATUS; the rest of the layer speaks Win32 error codes.
    if (!BCRYPT_SUCCESS(status)) return static_cast<int>(RtlNtStatusToDosError(status));
    buffer = buffer.subspan(piece);
  }
  return std::nullopt;
}

}  // namespace os
