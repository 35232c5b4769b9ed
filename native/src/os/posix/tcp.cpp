#include "os/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace os {

struct TcpStream::State {
  int fd = -1;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

TcpStream::TcpStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpStream::TcpStream(TcpStream&&) noexcept = default;
TcpStream& TcpStream::operator=(TcpStream&&) noexcept = default;
TcpStream::~TcpStream() = default;

namespace {

std::optional<int> set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  // Splits milliseconds into seconds and microseconds: 1500 ms gives tv_sec 1 and tv_usec 500000.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) return errno;
  return std::nullopt;
}

}  // namespace

std::optional<int> TcpStream::set_read_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(state_->fd, SO_RCVTIMEO, timeout);
}

std::optional<int> TcpStream::set_write_timeout(std::chrono::milliseconds timeout) {
  return set_timeout(state_->fd, SO_SNDTIMEO, timeout);
}

std::optional<int> TcpStream::write_all(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer show up as the error EPIPE instead of raising SIGPIPE; a
    // partial send advances the offset and the loop sends the rest.
    ssize_t put = ::send(state_->fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<size_t>(put);
  }
  return std::nullopt;
}

std::variant<std::size_t, int> TcpStream::receive(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::recv(state_->fd, buffer, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return errno;
  }
}

std::variant<TcpStream, int> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto state = std::make_unique<TcpStream::State>();
  state->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state->fd < 0) return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(state->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return errno;
    pollfd waiting{state->fd, POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // Recomputed after each interrupted poll so the whole wait stays within the time-out; the
      // cast truncates, so less than 1 ms left counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return ETIMEDOUT;
      int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready > 0) break;
      if (ready == 0) return ETIMEDOUT;
      if (errno != EINTR) return errno;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket only means the attempt finished; SO_ERROR holds its outcome, for example
    // ECONNREFUSED.
    if (::getsockopt(state->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    if (error != 0) return error;
  }
  int flags = ::fcntl(state->fd, F_GETFL);
  if (flags < 0 || ::fcntl(state->fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  return TcpStream(std::move(state));
}

}  // namespace os
