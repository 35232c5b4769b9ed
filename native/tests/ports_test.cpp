/*
 * Tests the port helpers. is_port_open answers whether something listens. wait_port_open and
 * wait_ports_open wait up to a deadline in seconds, with all ports sharing one deadline, and fail
 * with a text naming the first closed port. probe_through_tunnel sends one absolute-form GET for
 * ip_echo_host to a local port, accepts only a 2xx status on the first line, and tries a second
 * time after a failure. LoopbackServer answers connections with its replies in order, where
 * nullopt means it says nothing, and counts connections and records requests.
 */
#include "xray/ports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

#include <array>
#include <chrono>
#include <future>

#include "os/error.hpp"
#include "support/loopback_server.hpp"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::LoopbackServer;
using Replies = std::vector<std::optional<std::string>>;

// The one text every failed status check must return.
const std::string kRefused = "通道验证失败，请稍后重试或更换线路";

TEST(PortTest, AnswersWhetherSomethingListens) {
  LoopbackServer server({});
  EXPECT_TRUE(xray::is_port_open(server.port()));
  EXPECT_FALSE(xray::is_port_open(testing_support::unused_port()));
}

TEST(PortWait, GivesUpAfterTheDeadlineWithThePortInTheText) {
  const std::uint16_t port = testing_support::unused_port();
  const auto started = steady_clock::now();
  Status waited = xray::wait_port_open(port, 1.0);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "端口 " + std::to_string(port) + " 等待超时");
  // A 1.0 s deadline must really be waited out before the failure.
  EXPECT_GE(steady_clock::now() - started, milliseconds(1000));
  // A zero deadline still fails with the same text naming the port, here 10800.
  EXPECT_EQ(xray::wait_port_open(10800, 0).error(), "端口 10800 等待超时");
}

TEST(PortWait, SucceedsOnceAPortOpensLate) {
  const std::uint16_t port = testing_support::unused_port();
  // The server is built inside the task after 1 s and kept in the future until late.get(), so it
  // stays open through the 5 s wait.
  auto late = std::async(std::launch::async, [port] {
    std::this_thread::sleep_for(milliseconds(1000));
    return std::make_unique<LoopbackServer>(Replies{}, port);
  });
  EXPECT_TRUE(xray::wait_port_open(port, 5).ok());
  late.get();
}

TEST(PortWait, SeveralPortsShareOneDeadlineAndTheFirstClosedOneIsNamed) {
  const std::uint16_t late_port = testing_support::unused_port();
  const std::uint16_t closed = testing_support::unused_port();
  auto late = std::async(std::launch::async, [late_port] {
    std::this_thread::sleep_for(milliseconds(1500));
    return std::make_unique<LoopbackServer>(Replies{}, late_port);
  });
  // The late port comes first, so the second port is only reached after about 1.5 s; with one
  // shared 2 s deadline the wait ends near 2 s.
  const std::array<std::uint16_t, 2> ports = {late_port, closed};
  const auto started = steady_clock::now();
  Status waited = xray::wait_ports_open(ports, 2.0);
  const auto elapsed = steady_clock::now() - started;
  late.get();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error(), "端口 " + std::to_string(closed) + " 等待超时");
  // A wait of its own for the second port would end 2 s after the first port opened, at 3.5 s at the earliest.
  EXPECT_LT(elapsed, milliseconds(3200));
}

TEST(PortWait, SeveralPortsSucceedOnceTheLastOneOpens) {
  LoopbackServer first({});
  const std::uint16_t second = testing_support::unused_port();
  auto late = std::async(std::launch::async, [second] {
    std::this_thread::sleep_for(milliseconds(500));
    return std::make_unique<LoopbackServer>(Replies{}, second);
  });
  const std::array<std::uint16_t, 2> ports = {first.port(), second};
  EXPECT_TRUE(xray::wait_ports_open(ports, 5).ok());
  late.get();
}

TEST(TunnelCheck, SendsOnePlainAbsoluteFormGet) {
  LoopbackServer server({"HTTP/1.1 200 OK\r\n\r\n1.2.3.4"});
  // A first attempt that passes is not repeated: exactly one connection.
  ASSERT_TRUE(xray::probe_through_tunnel(server.port()).ok());
  const std::string host = build_info::ip_echo_host;
  EXPECT_EQ(server.requests().at(0),
            "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(server.connections(), 1);
}

// Only the status after the first token of the first line counts. Leading whitespace, a '+' and
// leading zeros are accepted, and the number must fall in 200 to 299. "2O4" holds a letter, "2" is
// too small, "-200" is negative, and 65736 fails although cutting it to 16 bits would give 200.
// The version token itself is not checked, as the "\xff\xfe" case shows.
TEST(TunnelCheck, PassesOnlyA2xxStatusInTheFirstLine) {
  const struct {
    const char* reply;
    bool passes;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\n\r\n", true},
      {"HTTP/1.1 200 OK\nContent-Length: 0\n\n", true},
      {"HTTP/1.0 299 Whatever\r\n", true},
      {"HTTP/1.1 +204 No Content\r\n\r\n", true},
      {"HTTP/1.1\t\u3000 00200 OK\r\n", true},
      {"HTTP/1.1 200", true},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", false},
      {"HTTP/1.1 2O4 No Content\r\n\r\n", false},
      {"HTTP/1.1 2", false},
      {"HTTP/1.1 199 Early\r\n", false},
      {"HTTP/1.1 300 Multiple\r\n", false},
      {"HTTP/1.1 -200 Minus\r\n", false},
      {"HTTP/1.1 65736 Huge\r\n", false},
      {"HTTP/1.1\r\n200 OK\r\n", false},
      {"\xff\xfe 200 OK\r\n", true},
      {"", false},
  };
  for (const auto& c : cases) {
    LoopbackServer server({c.reply});
    Status checked = xray::probe_through_tunnel(server.port());
    EXPECT_EQ(checked.ok(), c.passes) << c.reply;
    if (!c.passes) {
      EXPECT_EQ(checked.error(), kRefused) << c.reply;
      // Every failed check ends in the same text after two connections, the first attempt and one
      // retry.
      EXPECT_EQ(server.connections(), 2) << c.reply;
    }
  }
}

TEST(TunnelCheck, ASecondAttemptThatPassesIsSuccess) {
  // The 502 fails the first attempt and the 200 on the second connection makes the check pass.
  LoopbackServer server({"HTTP/1.1 502 Bad Gateway\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"});
  EXPECT_TRUE(xray::probe_through_tunnel(server.port()).ok());
  EXPECT_EQ(server.connections(), 2);
}

TEST(TunnelCheck, ReportsAConnectFailure) {
  Status checked = xray::probe_through_tunnel(testing_support::unused_port());
  ASSERT_FALSE(checked.ok());
#ifdef _WIN32
  // Wine refuses at once; Windows itself tries a refused loopback connection again and may reach the 2 s first.
  EXPECT_THAT(checked.error(), ::testing::AnyOf("探针端口连接失败：" + os::error_text(WSAECONNREFUSED),
                                                "探针端口连接失败：" + os::error_text(WSAETIMEDOUT)));
#else
  // On POSIX a refused loopback connect fails at once with ECONNREFUSED in the text.
  EXPECT_EQ(checked.error(), "探针端口连接失败：" + os::error_text(ECONNREFUSED));
#endif
}

TEST(TunnelCheck, APeerThatSaysNothingRunsIntoTheReadTimeoutTwice) {
  // The server accepts the connection and never answers, so each read runs into the timeout.
  LoopbackServer server({std::nullopt});
  const auto started = steady_clock::now();
  Status checked = xray::probe_through_tunnel(server.port());
  ASSERT_FALSE(checked.ok());
#ifdef _WIN32
  const int timed_out = WSAETIMEDOUT;
#else
  // A POSIX socket read timeout surfaces as EAGAIN.
  const int timed_out = EAGAIN;
#endif
  EXPECT_EQ(checked.error(), "探针响应失败：" + os::error_text(timed_out));
  // Two attempts, each waiting out its read timeout, take at least 16 s together.
  EXPECT_GE(steady_clock::now() - started, milliseconds(16000));
  EXPECT_EQ(server.connections(), 2);
}

}  // namespace
