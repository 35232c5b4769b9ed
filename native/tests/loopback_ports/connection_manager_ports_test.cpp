/*
 * Runs ConnectionManager against the sidecar from FakeSidecarResources, which opens loopback ports
 * and follows a JSON script: whether and when to listen, what to write to stderr and how to answer
 * the tunnel probe. Connection ties one Scratch, its resources and a manager together and sets the
 * user's proxy, and expect_back_to_the_start checks that every trace of a connection is gone. The
 * tests cover the port waits, the tunnel check, the stderr tail added to errors, rollback on a
 * failed proxy write, replacing a running sidecar, and repairing or keeping a proxy left by an
 * earlier run.
 */
#include <gtest/gtest.h>

#include "config.hpp"
#include "connection_manager.hpp"
#include "support/fake_sidecar.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch.hpp"
#include "xray/ports.hpp"

namespace {

using nlohmann::json;
using testing_support::FakeSidecarResources;
using testing_support::fake_config;
using testing_support::process_alive;
using testing_support::ProxyValues;
using testing_support::proxy_values;
using test_support::file_text;
using test_support::put_file;
using testing_support::Scratch;
using testing_support::wait_for_record;
using testing_support::wininet_notices;
using testing_support::work_folders;

const ProxyValues kUser{1, "corp.example:3128", "*.corp;<local>"};

struct Connection {
  Scratch scratch;
  FakeSidecarResources resources{scratch};
  // Declared after scratch and resources, so the manager is built on their folders and destroyed
  // before them.
  ConnectionManager manager{resources.empty_source_dir()};

  Connection() { testing_support::set_proxy_values(kUser); }

  // Connects with the stand-in sidecar running the script; its pid lands in "record.json".
  Status connect(json script) {
    // The sidecar writes its pid to this file; sidecar_pid waits for the record to appear before
    // reading it.
    script["record"] = (scratch.root() / "record.json").string();
    return manager.connect(resources.app(), fake_config(script).dump());
  }
  long sidecar_pid() { return wait_for_record(scratch.root() / "record.json")["pid"]; }

  // Afterwards: no sidecar, no work folder, the user's values, no backup, the ports closed.
  void expect_back_to_the_start(long pid) {
    EXPECT_FALSE(process_alive(pid));
    EXPECT_TRUE(work_folders(scratch).empty());
    EXPECT_EQ(proxy_values(), kUser);
    EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
    // 10800 is the first port the timeout errors name, so its being closed shows the sidecar no
    // longer listens.
    EXPECT_FALSE(xray::is_port_open(10800));
  }
};

TEST(ConnectionOnLoopbackPorts, ConnectPointsTheProxyAtTheTunnelAndDisconnectPutsItBack) {
  Connection c;
  const std::filesystem::path probe = c.scratch.root() / "probe.txt";
  ASSERT_TRUE(c.connect({{"probe_record", probe.string()}}).ok());
  const long pid = c.sidecar_pid();
  EXPECT_TRUE(process_alive(pid));
  // The server is switched to loopback port 10802 while the user's override is kept.
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp;<local>"}));
  // The backup holds the user's three values from before the change, with enable written as a
  // boolean.
  EXPECT_EQ(file_text(config::proxy_backup_path()),
            R"({"enable":true,"server":"corp.example:3128","override":"*.corp;<local>"})");
  // One proxy change sends these two notices; a failed connect sends none, and the disconnect
  // below adds two more.
  EXPECT_EQ(wininet_notices(), (std::vector<std::string>{"39", "37"}));
  const std::string host = build_info::ip_echo_host;
  // The probe port received a plain HTTP GET to the echo host that asks to close the connection
  // after the reply.
  EXPECT_EQ(file_text(probe), "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");

  c.manager.disconnect();
  c.expect_back_to_the_start(pid);
  // A second disconnect changes nothing: the count stays at the four notices of one connect and
  // one disconnect.
  c.manager.disconnect();
  EXPECT_EQ(wininet_notices().size(), 4u);
}

TEST(ConnectionOnLoopbackPorts, ASidecarThatNeverListensIsStoppedAndItsLinesAppended) {
  Connection c;
  Status connected = c.connect({{"listen", false}, {"stderr", "config loaded\r\nlisten failed: address in use\n"}});
  ASSERT_FALSE(connected.ok());
  // The stderr lines follow xray:, with CRLF turned into LF and the final line break dropped.
  EXPECT_EQ(connected.error(), "端口 10800 等待超时\nxray: config loaded\nlisten failed: address in use");
  c.expect_back_to_the_start(c.sidecar_pid());
  EXPECT_TRUE(wininet_notices().empty());
  EXPECT_EQ(c.manager.last_xray_stderr(), "config loaded\nlisten failed: address in use");
}

TEST(ConnectionOnLoopbackPorts, ASilentSidecarGetsNoTail) {
  Connection c;
  Status connected = c.connect({{"listen", false}});
  ASSERT_FALSE(connected.ok());
  // With nothing on stderr, no xray: line is appended.
  EXPECT_EQ(connected.error(), "端口 10800 等待超时");
}

TEST(ConnectionOnLoopbackPorts, ASidecarThatListensLateIsWaitedFor) {
  Connection c;
  // A 1000 ms delay still falls inside the port wait.
  ASSERT_TRUE(c.connect({{"listen_delay_ms", 1000}}).ok());
  c.manager.shutdown();
  c.expect_back_to_the_start(c.sidecar_pid());
}

// The real sidecar opens its inbounds in no fixed order: the probe port may still be closed when 10800 accepts.
TEST(ConnectionOnLoopbackPorts, AProbePortThatOpensAfterTheSocksPortIsWaitedFor) {
  Connection c;
  ASSERT_TRUE(c.connect({{"inbound_delays_ms", {{"probe", 400}}}}).ok());
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp;<local>"}));
  c.manager.disconnect();
  c.expect_back_to_the_start(c.sidecar_pid());
}

TEST(ConnectionOnLoopbackPorts, AProbePortThatNeverOpensEndsTheSameWaitWithItsNumber) {
  Connection c;
  // After the SOCKS port opens, the wait moves on to 10801, and the timeout names that port.
  Status connected = c.connect({{"inbound_delays_ms", {{"probe", 60000}}}, {"stderr", "probe inbound failed\n"}});
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "端口 10801 等待超时\nxray: probe inbound failed");
  c.expect_back_to_the_start(c.sidecar_pid());
  EXPECT_TRUE(wininet_notices().empty());
}

TEST(ConnectionOnLoopbackPorts, AFailedTunnelCheckLeavesTheProxyUntouched) {
  Connection c;
  // A 302 reply to the probe fails the tunnel check; the proxy was never changed, so no notice was
  // sent.
  Status connected = c.connect({{"probe_replies", {"HTTP/1.1 302 Found\r\n\r\n"}}, {"stderr", "rejected\n"}});
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "通道验证失败，请稍后重试或更换线路\nxray: rejected");
  c.expect_back_to_the_start(c.sidecar_pid());
  EXPECT_TRUE(wininet_notices().empty());
}

TEST(ConnectionOnLoopbackPorts, TheTailKeepsTheLast400CharactersNotBytes) {
  Connection c;
  std::string line;
  // 500 pairs of a three-byte character and an ASCII letter make 1000 characters and 2000 bytes;
  // the last 400 characters are 200 pairs, 800 bytes, whereas a 400-byte cut would keep only 100
  // pairs.
  for (int i = 0; i < 500; ++i) line += "中a";
  // An empty reply to the probe also fails the tunnel check.
  Status connected = c.connect({{"probe_replies", {""}}, {"stderr", line + "\n"}});
  ASSERT_FALSE(connected.ok());
  std::string last;
  for (int i = 0; i < 200; ++i) last += "中a";
  EXPECT_EQ(connected.error(), "通道验证失败，请稍后重试或更换线路\nxray: " + last);
}

TEST(ConnectionOnLoopbackPorts, AFailedProxyChangeRollsEverythingBack) {
  Connection c;
  const auto key = c.scratch.registry_root() / "Software" / "Microsoft" / "Windows" / "CurrentVersion" / "Internet Settings";
  // A folder put in place of the ProxyOverride value makes writing it fail; the user then has no
  // override, and that state is what must come back.
  std::filesystem::remove(key / "ProxyOverride");
  std::filesystem::create_directories(key / "ProxyOverride" / "in-the-way");
  const ProxyValues user_without_override{1, "corp.example:3128", std::nullopt};
  Status connected = c.connect({{"stderr", "started\n"}});
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "写入 ProxyOverride 失败：Is a directory (os error 21)\nxray: started");
  const long pid = c.sidecar_pid();
  // Even though the sidecar started, the failed write stops it, removes its work folder and leaves
  // the user's values and no backup.
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(work_folders(c.scratch).empty());
  EXPECT_EQ(proxy_values(), user_without_override);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

TEST(ConnectionOnLoopbackPorts, ASecondConnectReplacesTheSidecarAndKeepsTheUsersValues) {
  Connection c;
  ASSERT_TRUE(c.connect({}).ok());
  const long first = c.sidecar_pid();
  // Removing the record makes sidecar_pid wait for the second sidecar's pid instead of reading the
  // first one's.
  std::filesystem::remove(c.scratch.root() / "record.json");
  ASSERT_TRUE(c.connect({{"stderr", "second\n"}}).ok());
  const long second = c.sidecar_pid();
  EXPECT_FALSE(process_alive(first));
  EXPECT_TRUE(process_alive(second));
  EXPECT_EQ(work_folders(c.scratch).size(), 1u);
  // The backup still holds the user's values, not the proxy the first connection set.
  EXPECT_EQ(file_text(config::proxy_backup_path()),
            R"({"enable":true,"server":"corp.example:3128","override":"*.corp;<local>"})");
  c.manager.disconnect();
  c.expect_back_to_the_start(second);
}

TEST(ConnectionOnLoopbackPorts, ConnectRepairsWhatADeadRunLeftBehindFirst) {
  Connection c;
  // A proxy aimed at the tunnel port together with a backup is what a run killed while connected
  // leaves behind; connect restores from the backup first, so the new backup again holds the
  // user's values.
  testing_support::set_proxy_values({1, "127.0.0.1:10802", "<local>"});
  put_file(config::proxy_backup_path(),
                              R"({"enable":true,"server":"corp.example:3128","override":"*.corp;<local>"})");
  ASSERT_TRUE(c.connect({}).ok());
  EXPECT_EQ(file_text(config::proxy_backup_path()),
            R"({"enable":true,"server":"corp.example:3128","override":"*.corp;<local>"})");
  c.manager.disconnect();
  c.expect_back_to_the_start(c.sidecar_pid());
}

TEST(ConnectionOnLoopbackPorts, TheOrphanCheckLeavesAProxyWhoseTunnelPortIsAlive) {
  Scratch scratch;
  const ProxyValues pointing{1, "127.0.0.1:10802", "<local>"};
  testing_support::set_proxy_values(pointing);
  put_file(config::proxy_backup_path(), R"({"enable":false,"server":"","override":""})");
  ConnectionManager manager;
  {
    // While something listens on 10800, the proxy aimed at the tunnel is treated as in use and
    // left alone.
    testing_support::LoopbackServer someone_else({}, 10800);
    manager.heal_orphan();
    EXPECT_EQ(proxy_values(), pointing);
  }
  // Once that listener is gone, heal_orphan sets enable to 0 while the server and override stay as
  // they were, and deletes the backup.
  manager.heal_orphan();
  EXPECT_EQ(proxy_values(), (ProxyValues{0, "127.0.0.1:10802", "<local>"}));
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

}  // namespace
