/*
 * Prepares a host that can connect: the program is copied into the sidecar resources' folder and
 * the registry proxy is set to the user's values. connect and expect_put_back then check the proxy
 * swap and the sidecar's lifetime through the record file the sidecar writes. The order is
 * construct, connect on a running HostProcess, and check after it exits.
 */
#include "win32/connected_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config.hpp"

namespace {

// The proxy values before connecting; expect_put_back compares against these.
const testing_support::ProxyValues user{1, "corp.example:3128", "*.corp"};

}  // namespace

ConnectedHost::ConnectedHost(const testing_support::Scratch& scratch, const std::filesystem::path& program)
    : resources_(scratch),
      executable_(resources_.dir() / "VelmoraWin.exe"),
      record_(scratch.root() / "sidecar-record.json") {
  std::filesystem::copy_file(program, executable_);
  testing_support::set_proxy_values(user);
}

nlohmann::json ConnectedHost::connect_args(int delay_ms, const std::filesystem::path& record) const {
  const std::filesystem::path& written = record.empty() ? record_ : record;
  return {{"configJson",
           testing_support::fake_config({{"record", written.string()}, {"listen_delay_ms", delay_ms}}).dump()}};
}

void ConnectedHost::connect(HostProcess& host) const {
  const nlohmann::json call = {{"command", "connection_connect"}, {"args", connect_args()}};
  EXPECT_THAT(host.ask("page-call " + call.dump(), "call connection_connect"),
              ::testing::Optional(::testing::StartsWith("call connection_connect ok ")));
  // While connected, only the server value changes, to the local tunnel address; the first and
  // third values stay as the user had them.
  EXPECT_EQ(testing_support::proxy_values(), (testing_support::ProxyValues{1, "127.0.0.1:10802", "*.corp"}));
  EXPECT_TRUE(testing_support::process_alive(testing_support::wait_for_record(record_)["pid"]));
}

void ConnectedHost::expect_put_back() const {
  EXPECT_EQ(testing_support::proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  const long sidecar = testing_support::wait_for_record(record_)["pid"];
  EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
}
