#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <variant>

#include "os/tcp.hpp"

namespace testing_support {
namespace {

int listen_on(std::uint16_t port, std::uint16_t& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on loopback port " + std::to_string(port));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<std::optional<std::string>> replies, std::uint16_t port)
    : replies_(std::move(replies)) {
  listener_ = listen_on(port, port_);
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
  for (int fd : held_) ::close(fd);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int index = connections_++;
    std::string request;
    char buffer[1024];
    pollfd readable{fd, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 500) > 0) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const auto& reply = replies_.empty() ? std::optional<std::string>("") : replies_[std::min<size_t>(index, replies_.size() - 1)];
    if (!reply) {
      held_.push_back(fd);
      continue;
    }
    ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  ::close(listen_on(0, port));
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
