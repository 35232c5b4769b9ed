#include "support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "os/tcp.hpp"

namespace {

using namespace std::chrono_literals;

// The suites' server hands its whole answer over before it lets a connection go, also when the request's body
// comes after its head and the client is slow to read: a socket closed with request bytes unread would be reset,
// and the reset throws away the part of the answer still in the server's send buffer.
TEST(LoopbackServer, ALargeAnswerArrivesWholeWhenTheBodyComesLateAndTheClientReadsSlowly) {
  // More than the two sockets' buffers hold, so that the end of it is still at the server when it closes.
  const std::string answer(24 * 1024 * 1024, 'a');
  testing_support::LoopbackServer server({answer});
  auto connected = os::connect_loopback(server.port(), 2s);
  ASSERT_TRUE(std::holds_alternative<os::TcpStream>(connected));
  os::TcpStream& stream = std::get<os::TcpStream>(connected);
  stream.set_read_timeout(10s);
  const std::string head = "POST /late HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
  ASSERT_FALSE(stream.write_all(head));
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(stream.write_all("body"));
  std::this_thread::sleep_for(300ms);

  std::string received;
  std::optional<int> error;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto got = stream.receive(buffer.data(), buffer.size());
    if (const int* code = std::get_if<int>(&got)) {
      error = *code;
      break;
    }
    if (std::get<std::size_t>(got) == 0) break;
    received.append(buffer.data(), std::get<std::size_t>(got));
  }
  EXPECT_FALSE(error) << "error " << *error << " after " << received.size() << " bytes";
  EXPECT_EQ(received.size(), answer.size());
  EXPECT_EQ(server.requests(), std::vector<std::string>{head + "body"});
}

}  // namespace
