#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 at an ephemeral port, one connection per request, for the HTTP
// client's tests. It records what it was asked and answers what the handler says.
class HttpTestServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Answer {
    std::vector<std::string> parts;  // raw bytes, written one after another
    std::chrono::milliseconds gap{0};  // pause before each part after the first
    bool hold = false;                 // keep the connection open until the peer closes it or the server stops
  };
  using Handler = std::function<Answer(const Request&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();

  unsigned short port() const { return port_; }
  std::string url(const std::string& path) const;
  int connections() const { return connections_; }
  std::vector<Request> requests() const;

  // A complete answer with a Content-Length.
  static Answer reply(int status, const std::string& reason, const std::vector<std::string>& headers,
                      const std::string& body);

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};
