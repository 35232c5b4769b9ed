#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "config.hpp"
#include "connection_manager.hpp"
#include "os/process.hpp"
#include "support/fake_sidecar.hpp"
#include "support/scratch.hpp"
#include "xray/ports.hpp"

// A run that is killed while connected, or at any moment of its connect: its sidecar must not outlive it, and the
// next start repairs the proxy.
namespace {

using testing_support::eventually;
using testing_support::ProxyValues;
using testing_support::proxy_values;
using testing_support::Scratch;

// Starts a program that connects on the configuration in the scratch folder and holds the connection; the marker
// is the value of VELMORA_TEST in its environment, which whatever it starts inherits.
os::ChildProcess start_connect_and_hold(const Scratch& scratch, const testing_support::FakeSidecarResources& resources,
                                        const std::string& marker) {
  auto spawned = os::spawn_hidden({VELMORA_CONNECT_AND_HOLD,
                                   {resources.dir().string(), resources.empty_source_dir().string(),
                                    (scratch.root() / "config.json").string()},
                                   scratch.root(),
                                   "VELMORA_TEST",
                                   marker});
  if (auto* error = std::get_if<int>(&spawned)) throw std::runtime_error("cannot start: " + std::to_string(*error));
  return std::move(std::get<os::ChildProcess>(spawned));
}

// The running processes that carry the marker in their environment (a zombie's environment reads empty).
std::vector<long> processes_marked(const std::string& marker) {
  const std::string entry = "VELMORA_TEST=" + marker;
  std::vector<long> found;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = item.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(item.path() / "environ", std::ios::binary);
    const std::string environment{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      if (environment.compare(at, end - at, entry) == 0) found.push_back(std::stol(name));
      at = end + 1;
    }
  }
  return found;
}

// A sidecar that outlived its program may already have been killed but not yet have let go of its ports, or be
// past the moment its environment can be read: its ports tell.
bool any_loopback_port_open() {
  return std::any_of(loopback_ports.begin(), loopback_ports.end(), xray::is_port_open);
}

TEST(KilledWhileConnectedOnLoopbackPorts, TheSidecarDiesWithTheProgramAndTheNextStartRepairsTheProxy) {
  Scratch scratch;
  testing_support::FakeSidecarResources resources(scratch);
  const ProxyValues user{1, "corp.example:3128", "*.corp"};
  testing_support::set_proxy_values(user);
  const auto record = scratch.root() / "record.json";
  test_support::put_file(scratch.root() / "config.json",
                              testing_support::fake_config({{"record", record.string()}}).dump());

  os::ChildProcess program = start_connect_and_hold(scratch, resources, "kill");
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

TEST(KilledDuringConnectOnLoopbackPorts, NoMomentOfTheConnectLeavesASidecarBehind) {
  Scratch scratch;
  testing_support::FakeSidecarResources resources(scratch);
  test_support::put_file(scratch.root() / "config.json", testing_support::fake_config(nlohmann::json::object()).dump());
  const std::string run = std::to_string(::getpid());

  // One whole connect, start to the WinINet notices that end it, sets the span the kills are spread over.
  const auto started = std::chrono::steady_clock::now();
  os::ChildProcess first = start_connect_and_hold(scratch, resources, "connect-" + run);
  ASSERT_TRUE(eventually([] { return testing_support::wininet_notices().size() == 2; }, std::chrono::seconds(15)));
  const auto connect_time = std::chrono::steady_clock::now() - started;
  first.kill_and_wait();
  ASSERT_TRUE(eventually([&] { return processes_marked("connect-" + run).empty() && !any_loopback_port_open(); }));
  ConnectionManager().heal_orphan();

  // From the program's first instruction through the sidecar's spawn and its port wait to the proxy change.
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    const std::string marker = "round-" + std::to_string(round) + "-" + run;
    const auto delay = connect_time * round / kRounds;
    os::ChildProcess program = start_connect_and_hold(scratch, resources, marker);
    std::this_thread::sleep_for(delay);
    program.kill_and_wait();
    EXPECT_TRUE(eventually([&] { return processes_marked(marker).empty() && !any_loopback_port_open(); }))
        << "killed " << std::chrono::duration_cast<std::chrono::microseconds>(delay).count() << " us after its start";
    ConnectionManager().heal_orphan();
  }
}

}  // namespace
