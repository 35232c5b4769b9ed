#include "os/error.hpp"

#include <cerrno>
#include <cstring>

namespace os {

int last_error() { return errno; }

std::string error_text(int code) {
  char buffer[256];
  // GNU strerror_r may answer a static text instead of filling the buffer.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

// ENOTDIR counts too: a file standing where a folder of the path should be is what
// Windows reports as a missing path.
bool is_not_found(int code) { return code == ENOENT || code == ENOTDIR; }

}  // namespace os
