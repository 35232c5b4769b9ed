// Connect latency with the real sidecar: from ConnectionManager::connect called to its answer, beside the time the
// sidecar alone takes from its start until port 10800 accepts a connection, measured in the same run, round by round.
// Everything stays on loopback: the sidecar, a vless node and an echo server. Uses the fixed ports 10800-10802.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "connection_manager.hpp"
#include "os/job.hpp"
#include "os/process.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch.hpp"
#include "support/vless_node.hpp"
#include "xray/ports.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// The sidecar binary and its geo data sit in a Vendor folder one level above the build's native
// source folder.
const std::filesystem::path kVendor = std::filesystem::path(build_info::source_native_dir) / ".." / "Vendor";

// Starts the sidecar on the configuration and polls port 10800 every millisecond until it accepts.
double sidecar_listen_ms(const std::filesystem::path& folder, const std::string& config) {
  // The sidecar runs with this folder as its working directory, so "-c config.json" finds the file
  // written here.
  std::filesystem::create_directories(folder);
  test_support::put_file(folder / "config.json", config);
  // The clock starts before the spawn, so the figure includes process creation as well as the
  // sidecar's own start-up.
  const auto started = Clock::now();
  auto spawned = os::spawn_in_kill_on_close_job(
      {kVendor / "bin" / "xray", {"run", "-c", "config.json"}, folder, "XRAY_LOCATION_ASSET", kVendor / "geo"});
  // A failed spawn returns -1, the same as a timeout, and main reports both as not listening
  // within 5 s.
  if (!std::holds_alternative<os::JobbedChild>(spawned)) return -1;
  auto& [sidecar, job] = std::get<os::JobbedChild>(spawned);
  std::optional<os::PipeReader> stderr_pipe = sidecar.take_stderr();
  double took = -1;
  // Polls for up to 5 s at a resolution of about a millisecond plus the sleep's granularity; took
  // stays -1 if the port never opens.
  while (Clock::now() - started < std::chrono::seconds(5)) {
    if (xray::is_port_open(build_info::socks_port)) {
      took = Millis(Clock::now() - started).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The sidecar must be gone before the next round's connect, which needs the same fixed ports.
  job.reset();
  sidecar.kill_and_wait();
  // Removed so that every round writes its configuration into a fresh folder.
  std::filesystem::remove_all(folder);
  return took;
}

// Takes a copy, so sorting leaves the caller's order alone. For {3,1,2} the odd size picks index
// 1, giving 2; for {4,1,3,2} it averages indices 1 and 2, giving 2.5.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print(const char* what, const std::vector<double>& values) {
  // Both vectors hold one value per round and rounds is at least 1, so the division never sees
  // zero.
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
  std::printf("%-32s median %8.1f ms   min %8.1f ms   max %8.1f ms   mean %8.1f ms\n", what, median(values),
              *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()), mean);
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument that atoi reads as zero, as negative or as no number is raised to 1 round;
  // with no argument there are 10.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  testing_support::Scratch scratch;
  testing_support::LoopbackServer echo({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"});
  testing_support::VlessNode node(scratch.root() / "node", echo.port());
  const std::string config = testing_support::tunnel_config(node.port());
  testing_support::TestApp app(scratch.root() / "no-resources");
  ConnectionManager manager;

  std::vector<double> connects;
  std::vector<double> listens;
  for (int round = 0; round < rounds; ++round) {
    const auto started = Clock::now();
    // The time covers the whole connect, including its port wait, tunnel check and system proxy
    // step.
    Status connected = manager.connect(app, config);
    const double took = Millis(Clock::now() - started).count();
    // Disconnecting before the result is checked frees the ports either way, before the standalone
    // sidecar needs them.
    manager.disconnect();
    if (!connected) {
      std::fprintf(stderr, "connect failed: %s\n", connected.error().c_str());
      return 1;
    }
    connects.push_back(took);
    // Measured in the same round, right after the connect, so drift over the run affects both
    // series alike.
    const double listen = sidecar_listen_ms(scratch.root() / "alone", config);
    if (listen < 0) {
      std::fprintf(stderr, "the sidecar alone did not listen within 5 s\n");
      return 1;
    }
    listens.push_back(listen);
  }

  std::printf("rounds: %d (real sidecar %s, vless node and echo server on loopback)\n", rounds,
              (kVendor / "bin" / "xray").lexically_normal().c_str());
  print("connect (called -> answered)", connects);
  print("sidecar alone (start -> 10800)", listens);
  // The difference of the two medians, not the median of the per-round differences.
  std::printf("%-32s median %8.1f ms\n", "difference", median(connects) - median(listens));
  return 0;
}
