/*
 * Provides blocking TCP connections to the IPv4 loopback address through Winsock, each held by a
 * move-only TcpStream whose State closes the socket. connect_loopback starts Winsock and makes a
 * non-inheritable socket. It connects in non-blocking mode so select can bound the wait, then
 * switches back to blocking mode. Reads and writes then block, limited by any time-outs set.
 * Failures come back as Winsock error codes.
 */
#include "os/tcp.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>

#include "os/windows/winsock.hpp"

namespace os {

struct TcpStream::State {
  SOCKET socket = INVALID_SOCKET;
  ~State() {
    if (socket != INVALID_SOCKET) closesocket(socket);
  }
};

TcpStream::TcpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;
TcpStream::~TcpStream() = default;

namespace {

int socket_error() { return WSAGetLastError(); }

// Winsock takes the time-out as a DWORD of milliseconds, not as a timeval.
std::optional<int> set_timeout(SOCKET socket, int option, std::chrono::milliseconds timeout) {
  // A negative time-out becomes 0, which Winsock treats as no time-out at all. Values above a
  // DWORD are capped at its maximum.
  const DWORD value = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
      timeout.count(), 0, std::numeric_limits<DWORD>::max()));
  if (setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    return socket_error();
  }
  return std::nullopt;
}

std::optional<int> set_blocking(SOCKET socket, bool blocking) {
  // A nonzero FIONBIO argument turns non-blocking mode on.
  u_long non_blocking = blocking ? 0 : 1;
  if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return socket_error();
  return std::nullopt;
}

// send and recv take an int length, so larger requests are split when writing and capped when
// reading.
constexpr std::size_t kLargestCall = std::numeric_limits<int>::max();

}  // namespace

std::optional<int> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(state_->socket, SO_RCVTIMEO, timeout);
}

std::optional<int> TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(state_->socket, SO_SNDTIMEO, timeout);
}

std::optional<int> TcpStream::write_all(std::string_view bytes) {
  // send may accept fewer bytes than asked for, so each pass drops what was sent and tries again
  // with the rest.
  while (!bytes.empty()) {
    const int wanted = static_cast<int>(std::min(bytes.size(), kLargestCall));
    const int put = send(state_->socket, bytes.data(), wanted, 0);
    if (put == SOCKET_ERROR) return socket_error();
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return std::nullopt;
}

std::variant<std::size_t, int> TcpStream::receive(char* buffer, std::size_t size) {
  const int got = recv(state_->socket, buffer, static_cast<int>(std::min(size, kLargestCall)), 0);
  if (got == SOCKET_ERROR) return socket_error();
  // Zero means the peer closed the connection in an orderly way.
  return static_cast<std::size_t>(got);
}

std::variant<TcpStream, int> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  // start_winsock answers an error code only when it fails.
  if (auto error = os::windows::start_winsock()) return *error;
  auto state = std::make_unique<TcpStream::State>();
  // Not inheritable: a sidecar started meanwhile must not keep the connection open.
  state->socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (state->socket == INVALID_SOCKET) return socket_error();
  if (auto error = set_blocking(state->socket, false)) return *error;

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect reports WSAEWOULDBLOCK while the connection is still being made.
  if (connect(state->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (socket_error() != WSAEWOULDBLOCK) return socket_error();
    // A refused connection shows in the exception set, an established one in the write set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(state->socket, &writable);
    FD_SET(state->socket, &failed);
    // A negative time-out becomes 0, so select returns at once. For example, 2500 ms gives a limit
    // of 2 s and 500000 µs.
    const auto millis = std::max<std::chrono::milliseconds::rep>(timeout.count(), 0);
    timeval limit{static_cast<long>(millis / 1000), static_cast<long>((millis % 1000) * 1000)};
    // Winsock ignores the first argument.
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready == SOCKET_ERROR) return socket_error();
    // Nothing became ready within the limit.
    if (ready == 0) return WSAETIMEDOUT;
    if (FD_ISSET(state->socket, &failed)) {
      int error = 0;
      int length = sizeof error;
      // SO_ERROR gives the reason the connection failed. If it reads 0, refused is reported.
      if (getsockopt(state->socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return socket_error();
      }
      return error != 0 ? error : WSAECONNREFUSED;
    }
  }
  // Blocking mode is restored so later sends and receives wait, bounded only by the socket
  // time-outs.
  if (auto error = set_blocking(state->socket, true)) return *error;
  return TcpStream(std::move(state));
}

}  // namespace os
