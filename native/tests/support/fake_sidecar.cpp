/*
 * Prepares a resource folder for the fake sidecar inside a scratch root and helps tests drive the
 * fake. It can build configurations that carry a script under "fake" and, optionally, three
 * loopback inbounds. It can start a quiet fake inside a kill-on-close job, poll for the JSON
 * record the fake writes, and turn bytes into hex. The quiet start waits for that record before it
 * returns, so a test never ends a child that has not started yet.
 */
#include "support/fake_sidecar.hpp"

#include <stdexcept>
#include <thread>

#include "os/process.hpp"

namespace testing_support {

FakeSidecarResources::FakeSidecarResources(const Scratch& scratch)
    : dir_(scratch.root() / "resources"), app_(scratch.root() / "resources") {
  std::filesystem::create_directories(geo_dir());
#ifdef _WIN32
  // Links to files need a privilege on Windows; a copy runs the same.
  std::filesystem::copy_file(VELMORA_FAKE_XRAY, sidecar());
#else
  // The sidecar path leads to the fake executable, so the code under test runs it as the real one.
  std::filesystem::create_symlink(VELMORA_FAKE_XRAY, sidecar());
#endif
  // The data files are left empty: only their presence is needed.
  test_support::put_file(geo_dir() / "geoip.dat", "");
  test_support::put_file(geo_dir() / "geosite.dat", "");
}

std::filesystem::path FakeSidecarResources::sidecar() const {
  return dir_ / (std::string("xray") + os::executable_suffix());
}

nlohmann::json fake_config(nlohmann::json script, bool with_inbounds) {
  nlohmann::json config = {{"fake", std::move(script)}};
  if (with_inbounds) {
    config["inbounds"] = {{{"tag", "socks"}, {"port", 10800}},
                          {{"tag", "probe"}, {"port", 10801}},
                          {{"tag", "http"}, {"port", 10802}}};
  }
  return config;
}

os::JobbedChild start_quiet_fake_in_job(const Scratch& scratch) {
  const std::filesystem::path record = scratch.root() / "started.json";
  // No listening and no inbounds. The record path is absolute, so the fake writes it exactly where
  // wait_for_record looks.
  test_support::put_file(scratch.root() / "config.json",
                         fake_config({{"listen", false}, {"record", record.string()}}, false).dump());
  auto spawned = os::spawn_in_kill_on_close_job(
      {VELMORA_FAKE_XRAY, {"run", "-c", "config.json"}, scratch.root(), "XRAY_LOCATION_ASSET", "geo"});
  // The spawn answers an int error code when it fails.
  if (auto* error = std::get_if<int>(&spawned)) throw std::runtime_error("spawn failed: " + std::to_string(*error));
  // A discarded value means no record parsed before the polling time ran out.
  if (wait_for_record(record).is_discarded()) throw std::runtime_error("the stand-in did not start");
  return std::move(std::get<os::JobbedChild>(spawned));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checks one last time after the deadline, so a condition that comes true at the very end
    // still counts.
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

nlohmann::json wait_for_record(const std::filesystem::path& path) {
  nlohmann::json record;
  eventually([&] {
    // Parsing without exceptions yields a discarded value for text that is not complete JSON yet,
    // such as a record still being written.
    record = nlohmann::json::parse(test_support::file_text(path), nullptr, false);
    return !record.is_discarded();
  });
  return record;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High nibble first. For example, byte 0xA5 gives 10, which is 'a', then 5, which is '5'.
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

}  // namespace testing_support
