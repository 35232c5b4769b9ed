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

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "os/tcp.hpp"

namespace testing_support {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
using Length = int;
constexpr int kSendFlags = 0;
constexpr int kShutSend = SD_SEND;
void close_socket(Socket socket) { closesocket(socket); }
int wait_readable(Socket socket, int milliseconds) {
  WSAPOLLFD waiting{socket, POLLRDNORM, 0};
  return WSAPoll(&waiting, 1, milliseconds);
}
Socket new_socket() {
  if (os::windows::start_winsock()) throw std::runtime_error("Winsock did not start");
  // No handle inheritance, so child processes started during a test do not keep the socket open.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}
Socket accept_one(Socket listener) { return accept(listener, nullptr, nullptr); }
bool valid(Socket socket) { return socket != INVALID_SOCKET; }
#else
using Socket = int;
using Length = socklen_t;
// A peer that has already gone makes send fail instead of raising SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
constexpr int kShutSend = SHUT_WR;
void close_socket(Socket socket) { ::close(socket); }
int wait_readable(Socket socket, int milliseconds) {
  pollfd waiting{socket, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds);
}
Socket new_socket() {
  // Close-on-exec keeps spawned children from inheriting the socket. SO_REUSEADDR lets a port that
  // was just used be bound again.
  Socket socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return socket;
}
Socket accept_one(Socket listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }
bool valid(Socket socket) { return socket >= 0; }
#endif

// Port 0 asks the system for an ephemeral port. getsockname then reports the port actually bound
// into bound.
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

// The Content-Length that a request head names, or 0.
size_t content_length(std::string_view head) {
  std::string lowered(head);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const size_t at = lowered.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:". strtoul skips the spaces after the colon and gives
  // 0 for a value that is not a number. For example, "...\r\nContent-Length: 5" yields 5.
  return std::strtoul(lowered.c_str() + at + 17, nullptr, 10);
}

// The request's head and the body that its Content-Length announces, or what came before the peer stopped.
std::string read_request(Socket peer) {
  std::string request;
  char buffer[4096];
  for (;;) {
    const size_t head_end = request.find("\r\n\r\n");
    // The request is complete once the head, its four-byte end and the announced body are all in.
    // For example, a head ending at 40 with a length of 5 needs 49 bytes.
    if (head_end != std::string::npos && request.size() >= head_end + 4 + content_length(request.substr(0, head_end))) {
      return request;
    }
    // Half a second of silence, or a poll error, ends the read with whatever has arrived.
    if (wait_readable(peer, 500) <= 0) return request;
    const auto got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) return request;
    request.append(buffer, static_cast<size_t>(got));
  }
}

void send_all(Socket peer, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(peer, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
    // A send error stops sending quietly. The reply is simply cut short.
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Ends a connection the way a server should: the answer goes out in full and the client sees its end (FIN)
// before the socket is closed. A socket closed with request bytes still unread is reset instead, and the reset
// throws away whatever part of the answer the client has not taken in yet.
void close_gracefully(Socket peer, const std::atomic<bool>& stopping) {
  ::shutdown(peer, kShutSend);
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // After the write side is shut, incoming bytes are drained until the peer closes, an error
  // occurs, the server stops, or five seconds pass.
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    const int ready = wait_readable(peer, 50);
    if (ready < 0) break;
    if (ready > 0 && ::recv(peer, buffer, sizeof buffer, 0) <= 0) break;
  }
  close_socket(peer);
}

}  // namespace

LoopbackServer::LoopbackServer(std::vector<std::optional<std::string>> replies, std::uint16_t port)
    : replies_(std::move(replies)) {
  // The listen happens before the thread starts, so port_ is set and a connection attempt cannot
  // arrive too early.
  listener_ = static_cast<std::intptr_t>(listen_on(port, port_));
  thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  // Joining first means serve is no longer polling or accepting on the listener when it is closed.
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
    // Held connections count too, so the index picks the reply by arrival order.
    const int index = connections_++;
    const std::string request = read_request(peer);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // With no replies scripted, every connection gets an empty reply and is closed at once. An
    // index past the end reuses the last reply.
    const auto& reply = replies_.empty() ? std::optional<std::string>("") : replies_[std::min<size_t>(index, replies_.size() - 1)];
    if (!reply) {
      // The socket stays open and unread until the destructor. The loop then goes back to
      // accepting.
      held_.push_back(static_cast<std::intptr_t>(peer));
      continue;
    }
    send_all(peer, *reply);
    close_gracefully(peer, stopping_);
  }
}

std::uint16_t unused_port() {
  std::uint16_t port = 0;
  // Binds an ephemeral port, reads its number, and closes it again, so nothing listens there
  // afterwards.
  close_socket(listen_on(0, port));
  return port;
}

std::string exchange(std::uint16_t port, const std::string& request) {
  // A failed connect, or a failed write, makes the answer an empty string.
  auto connected = os::connect_loopback(port, std::chrono::seconds(2));
  if (!std::holds_alternative<os::TcpStream>(connected)) return "";
  os::TcpStream& stream = std::get<os::TcpStream>(connected);
  stream.set_read_timeout(std::chrono::seconds(10));
  if (stream.write_all(request)) return "";
  std::string answer;
  char buffer[4096];
  for (;;) {
    auto got = stream.receive(buffer, sizeof buffer);
    // Ends at end of stream or at any receive error, the ten-second read timeout included. The
    // bytes gathered so far are kept.
    if (!std::holds_alternative<std::size_t>(got) || std::get<std::size_t>(got) == 0) return answer;
    answer.append(buffer, std::get<std::size_t>(got));
  }
}

}  // namespace testing_support
