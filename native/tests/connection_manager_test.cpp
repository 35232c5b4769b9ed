/*
 * Checks two ConnectionManager paths that end before any sidecar listens: a connect whose start
 * fails on a missing geo asset, and a disconnect and shutdown with nothing connected. Both tests
 * look for side effects, such as proxy values, notices, a backup file or an opened registry, and
 * expect none.
 */
#include "connection_manager.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "support/fake_sidecar.hpp"
#include "support/scratch.hpp"

// Connection cases that never reach the loopback ports; the ones that do run in the loopback-port suite.
namespace {

using testing_support::FakeSidecarResources;
using testing_support::ProxyValues;
using testing_support::proxy_values;
using testing_support::Scratch;

TEST(ConnectionManager, AStartFailureAnswersTheStartsTextAloneAndLeavesTheProxy) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  const ProxyValues user{1, "corp:3128", "<local>"};
  testing_support::set_proxy_values(user);
  // Removing geoip.dat alone is enough for connect to fail with the geo-assets message, before any
  // proxy change.
  std::filesystem::remove(resources.geo_dir() / "geoip.dat");
  ConnectionManager manager(resources.empty_source_dir());
  Status connected = manager.connect(resources.app(), "{}");
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "缺少 geo 资产（geoip.dat / geosite.dat）");
  // Unchanged user values, no system notices and no backup file together show that the failed
  // start changed nothing it would later have to restore.
  EXPECT_EQ(proxy_values(), user);
#ifndef _WIN32
  EXPECT_TRUE(testing_support::wininet_notices().empty());
#endif
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

TEST(ConnectionManager, DisconnectWhileDisconnectedTouchesNothing) {
  Scratch scratch;
  ConnectionManager manager;
  manager.disconnect();
  manager.shutdown();
#ifndef _WIN32
  // On non-Windows builds the registry is a folder under the scratch root, so its absence proves
  // disconnect and shutdown never opened it.
  EXPECT_FALSE(std::filesystem::exists(scratch.registry_root())) << "the registry was opened";
#endif
  EXPECT_EQ(proxy_values(), ProxyValues{});
  EXPECT_EQ(manager.last_xray_stderr(), "");
}

}  // namespace
