/*
 * Implements HttpTestServer. The constructor binds a loopback socket on a port the system picks
 * and starts an acceptor thread, which starts one thread per accepted connection to run serve.
 * serve reads one request, records it under the mutex, and then writes the handler's Answer part
 * by part with the given gap, holding the connection open if asked. A pipe serves as the stop
 * signal: the destructor writes to it, which wakes every poll in wait_readable, so all threads end
 * and can be joined.
 */
#include "support/http_test_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Polls the descriptor together with the wake pipe and returns true only when the descriptor is
// ready and the pipe is not, so a timeout, a poll error or a stop request all read as false. A
// negative timeout waits without limit.
bool wait_readable(int fd, int wake_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    // Any failing step throws, so a constructed server is always listening.
    throw std::runtime_error("test server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  (void)!::write(wake_[1], "x", 1);
  // The acceptor is joined first, so threads_ no longer grows while it is walked.
  acceptor_.join();
  for (auto& thread : threads_) thread.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpTestServer::Request> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

HttpTestServer::Answer HttpTestServer::reply(int status, const std::string& reason,
                                             const std::vector<std::string>& headers, const std::string& body) {
  // Adds Content-Length and Connection: close after the caller's headers and sends everything as
  // one part; reply(200, "OK", {}, "hi") gives the status line, "Content-Length: 2", "Connection:
  // close", a blank line and "hi".
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const std::string& header : headers) head += header + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return Answer{{head + body}, std::chrono::milliseconds(0), false};
}

void HttpTestServer::accept_loop() {
  for (;;) {
    if (!wait_readable(listen_fd_, wake_[0], -1)) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop waits again.
    if (fd < 0) continue;
    ++connections_;
    // Only this thread adds to threads_, and the destructor joins the acceptor before reading it.
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpTestServer::serve(int fd) {
  std::string data;
  char buffer[4096];
  Request request;
  size_t head_end = std::string::npos;
  size_t content_length = 0;
  for (;;) {
    // The end of the head is searched for until it is found and then kept, so the headers are
    // parsed only once.
    if (head_end == std::string::npos) head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      if (request.method.empty()) {
        // The head keeps the last header's CRLF, so every header line ends with one.
        std::string head = data.substr(0, head_end + 2);
        size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        // The method is the text before the first space, and the target lies between the first and
        // last spaces; "GET /a b HTTP/1.1" gives the target "/a b".
        request.method = first.substr(0, first.find(' '));
        request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
        for (size_t at = line_end + 2; at < head.size();) {
          size_t next = head.find("\r\n", at);
          std::string line = head.substr(at, next - at);
          size_t colon = line.find(':');
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          // Names are lower-cased so lookups ignore case; a repeated header keeps its last value.
          request.headers[lower(line.substr(0, colon))] = value;
          at = next + 2;
        }
        if (request.headers.count("content-length")) content_length = std::stoul(request.headers["content-length"]);
      }
      // Done once the head, its blank line and Content-Length bytes of body are in; a head_end of
      // 40 and a length of 5 need 49 bytes.
      if (data.size() >= head_end + 4 + content_length) break;
    }
    // Five silent seconds, a stop request or the peer closing drops the connection without
    // recording any request.
    if (!wait_readable(fd, wake_[0], 5000)) {
      ::close(fd);
      return;
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fd);
      return;
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  // Bytes past the declared body are ignored.
  request.body = data.substr(head_end + 4, content_length);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const Answer answer = handler_(request);
  for (size_t i = 0; i < answer.parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(answer.gap);
    const std::string& part = answer.parts[i];
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the first failed send skips the
    // remaining parts.
    if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;
  }
  if (answer.hold) {
    // Until the client goes away (readable with nothing to read) or the server stops.
    while (wait_readable(fd, wake_[0], -1) && ::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fd);
}
