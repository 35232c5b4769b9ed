#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

// TCP connections to the loopback address 127.0.0.1, with time-outs.
namespace os {

class TcpStream {
 public:
  struct State;
  explicit TcpStream(std::unique_ptr<State> state);
  TcpStream(TcpStream&&) noexcept;
  TcpStream& operator=(TcpStream&&) noexcept;
  // Closes the connection.
  ~TcpStream();

  std::optional<int> set_read_timeout(std::chrono::milliseconds timeout);
  std::optional<int> set_write_timeout(std::chrono::milliseconds timeout);
  // Writes every byte or answers the error code.
  std::optional<int> write_all(std::string_view bytes);
  // One receive call: the number of bytes it gave (0 when the peer closed), or the error code.
  std::variant<std::size_t, int> receive(char* buffer, std::size_t size);

 private:
  std::unique_ptr<State> state_;
};

// A connection to 127.0.0.1:port established within the time-out, or the error code (the system's time-out code
// when the time ran out).
std::variant<TcpStream, int> connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace os
