#include "support/loopback_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "os/windows/winsock.hpp"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <stdexcept>
#include <variant>

#include "os/tcp.hpp"

namespace testing_support {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
constexpr int kSendFlags = 0;
void close_socket(Socket socket) { closesocket(socket); }
int wait_readable(Socket socket, int milliseconds) {
  WSAPOLLFD waiting{socket, POLLRDNORM, 0};
  return WSAPoll(&waiting, 1, milliseconds);
}
Socket new_socket() {
  if (os::windows::start_winsock()) throw std::runtime_error("Winsock did not start");
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
Socket accept_one(Socket listener) { return accept(listener, nullptr, nullptr); }
bool valid(Socket socket) { return socket != INVALID_SOCKET; }
#else
using Socket = int;
using Length = socklen_t;
constexpr int kSendFlags = MSG_NOSIGNAL;
void close_socket(Socket socket) { ::close(socket); }
int wait_readable(Socket socket, int milliseconds) {
  pollfd waiting{socket, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds);
}
Socket new_socket() {
  Socket socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return socket;
}
Socket accept_one(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
bool valid(Socket socket) { return socket >= 0; }
#endif

Socket listen_on(std::uint16_t port, std::uint16_t& bound) {
  Socket socket = new_socket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!valid(socket) || ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, 16) != 0) {
    if (valid(socket)) close_socket(socket);
    throw std::runtime_error("cannot listen on loopback port " + std::to_string(port));
  }
  Length length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return socket;
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<std::optional<std::string>> replies, std::uint16_t port)
    : replies_(std::move(replies)) {
  listener_ = static_cast<std::intptr_t>(listen_on(port, port_));
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  thread_.join();
  close_socket(static_cast<Socket>(listener_));
  for (std::intptr_t held : held_) close_socket(static_cast<Socket>(held));
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  const Socket listener = static_cast<Socket>(listener_);
  while (!stopping_) {
    if (wait_readable(listener, 50) <= 0) continue;
    Socket peer = accept_one(listener);
    if (!valid(peer)) continue;
    const int index = connections_++;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(peer, 500) > 0) {
      const auto got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const auto& reply = replies_.empty() ? std::optional<std::string>("") : replies_[std::min<size_t>(index, replies_.size() - 1)];
    if (!reply) {
      held_.push_back(static_cast<std::intptr_t>(peer));
      continue;
    }
    ::send(peer, reply->data(), static_cast<int>(reply->size()), kSendFlags);
    close_socket(peer);
  }
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  close_socket(listen_on(0, port));
  return port;
}

std::string exchange(std::uint16_t port, const std::string& request) {
  auto connected = os::connect_loopback(port, std::chrono::seconds(2));
  if (!std::holds_alternative<os::TcpStream>(connected)) return "";
  os::TcpStream& stream = std::get<os::TcpStream>(connected);
  stream.set_read_timeout(std::chrono::seconds(10));
  if (stream.write_all(request)) return "";
  std::string answer;
  char buffer[4096];
  for (;;) {
    auto got = stream.receive(buffer, sizeof buffer);
    if (!std::holds_alternative<std::size_t>(got) || std::get<std::size_t>(got) == 0) return answer;
    answer.append(buffer, std::get<std::size_t>(got));
  }
}

}  // namespace testing_support
