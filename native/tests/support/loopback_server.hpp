#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A loopback TCP server on a port (0 for an ephemeral one) that answers each connection with the next scripted
// reply (the last one repeats) and then ends the connection gracefully; a reply of nothing holds the connection open
// without a word until the server ends.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::vector<std::optional<std::string>> replies, std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_; }
  // What each connection sent before its reply (its head and the body its Content-Length announces, or what came
  // before the client stopped), in order.
  std::vector<std::string> requests() const;

 private:
  void serve();

  // A descriptor, or on Windows a SOCKET.
  std::intptr_t listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<std::optional<std::string>> replies_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::intptr_t> held_;
  std::thread thread_;
};

// A loopback port that nothing listens on (bound and closed again).
std::uint16_t unused_port();

// Sends the request to 127.0.0.1:port and answers everything that comes back until the peer closes (10 s at most).
std::string exchange(std::uint16_t port, const std::string& request);

}  // namespace testing_support
