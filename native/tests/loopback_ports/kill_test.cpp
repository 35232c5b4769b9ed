#include <gtest/gtest.h>

#include "config.hpp"
#include "connection_manager.hpp"
#include "os/process.hpp"
#include "support/fake_sidecar.hpp"
#include "support/scratch.hpp"

// A run that is killed while connected: its sidecar must not outlive it, and the next start repairs the proxy.
namespace {

using testing_support::eventually;
using testing_support::ProxyValues;
using testing_support::proxy_values;
using testing_support::Scratch;

TEST(KilledWhileConnectedOnLoopbackPorts, TheSidecarDiesWithTheProgramAndTheNextStartRepairsTheProxy) {
  Scratch scratch;
  testing_support::FakeSidecarResources resources(scratch);
  const ProxyValues user{1, "corp.example:3128", "*.corp"};
  testing_support::set_proxy_values(user);
  const auto record = scratch.root() / "record.json";
  test_support::put_file(scratch.root() / "config.json",
                              testing_support::fake_config({{"record", record.string()}}).dump());

  auto spawned = os::spawn_hidden({VELMORA_CONNECT_AND_HOLD,
                                   {resources.dir().string(), resources.empty_source_dir().string(),
                                    (scratch.root() / "config.json").string()},
                                   scratch.root(),
                                   "VELMORA_TEST",
                                   "kill"});
  ASSERT_TRUE(std::holds_alternative<os::ChildProcess>(spawned));
  os::ChildProcess program = std::move(std::get<os::ChildProcess>(spawned));
  // Connected once WinINet has been told about the new values, the last step of a connect.
  ASSERT_TRUE(eventually([] { return testing_support::wininet_notices().size() == 2; }, std::chrono::seconds(15)));
  const long sidecar = testing_support::wait_for_record(record)["pid"];
  ASSERT_TRUE(testing_support::process_alive(sidecar));

  program.kill_and_wait();  // kill -9, then reaped

  EXPECT_TRUE(eventually([&] { return !testing_support::process_alive(sidecar); }));
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp"}));
  ASSERT_TRUE(std::filesystem::exists(config::proxy_backup_path()));

  ConnectionManager next_start;
  next_start.heal_orphan();
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

}  // namespace
