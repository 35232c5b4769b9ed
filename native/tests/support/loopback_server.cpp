#include "support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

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

std::string LoopbackServer::first_request() const {
  std::lock_guard lock(mutex_);
  return first_request_;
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
    if (index == 0) {
      std::lock_guard lock(mutex_);
      first_request_ = request;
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

}  // namespace testing_support
