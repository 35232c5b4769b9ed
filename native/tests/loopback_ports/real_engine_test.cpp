#include <gtest/gtest.h>

#include "config.hpp"
#include "connection_manager.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch.hpp"
#include "support/vless_node.hpp"
#include "xray/ports.hpp"

// The whole connect with the real sidecar (the adapter over v2ray with the generated geo data, found where a
// development build finds it), a vless node and an echo server, all on loopback.
namespace {

using testing_support::ProxyValues;
using testing_support::proxy_values;
using testing_support::Scratch;

TEST(RealEngineOnLoopbackPorts, CarriesTrafficThroughTheTunnelAndPutsEverythingBack) {
  Scratch scratch;
  const ProxyValues user{0, "corp.example:3128", "*.corp"};
  testing_support::set_proxy_values(user);
  testing_support::LoopbackServer echo(
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nvelmora-echo"});
  testing_support::VlessNode node(scratch.root() / "node", echo.port());

  ConnectionManager manager;
  testing_support::TestApp app(scratch.root() / "no-resources");
  Status connected = manager.connect(app, testing_support::tunnel_config(node.port()));
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp"}));

  // The tunnel check went through the node to the echo server.
  ASSERT_EQ(echo.requests().size(), 1u);
  EXPECT_TRUE(echo.requests()[0].starts_with("GET / HTTP/1.1\r\n")) << echo.requests()[0];

  // The supervised process is the proxy itself, running in the work folder.
  const auto folders = testing_support::work_folders(scratch);
  ASSERT_EQ(folders.size(), 1u);
  const std::optional<long> sidecar = testing_support::process_in(folders[0]);
  ASSERT_TRUE(sidecar.has_value());
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(*sidecar) + "/exe"), "/usr/bin/v2ray");

  // What the system proxy now sends to 127.0.0.1:10802 reaches the echo server through the tunnel.
  const std::string host = build_info::ip_echo_host;
  const std::string answer = testing_support::exchange(
      10802, "GET http://" + host + "/through-the-proxy HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("velmora-echo")) << answer;
  ASSERT_EQ(echo.requests().size(), 2u);
  EXPECT_TRUE(echo.requests()[1].starts_with("GET /through-the-proxy HTTP/1.1\r\n")) << echo.requests()[1];

  manager.disconnect();
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  EXPECT_FALSE(testing_support::process_alive(*sidecar));
  EXPECT_TRUE(testing_support::work_folders(scratch).empty());
  EXPECT_FALSE(xray::is_port_open(10800));
}

}  // namespace
