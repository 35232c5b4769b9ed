#include "os/windows/winsock.hpp"

#include <winsock2.h>

namespace os::windows {

// The library stays started for the life of the process: sockets may be in use until its very end.
std::optional<int> start_winsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return started;
  return std::nullopt;
}

}  // namespace os::windows
