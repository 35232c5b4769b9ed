#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "os/job.hpp"
#include "support/scratch.hpp"

namespace testing_support {

// A resource folder holding the stand-in sidecar ("xray", or "xray.exe" on Windows) and a "geo" folder with both
// data files.
class FakeSidecarResources {
 public:
  explicit FakeSidecarResources(const Scratch& scratch);
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path sidecar() const;
  std::filesystem::path geo_dir() const { return dir_ / "geo"; }
  // The native source folder the lookups fall back to: one with nothing in it, so only the resources count.
  std::filesystem::path empty_source_dir() const { return dir_.parent_path() / "no-source" / "native"; }
  const TestApp& app() const { return app_; }

 private:
  std::filesystem::path dir_;
  TestApp app_;
};

// A configuration for the stand-in with the three loopback inbounds (ports 10800-10802) and its script.
nlohmann::json fake_config(nlohmann::json script, bool with_inbounds = true);

// The stand-in's record of how it was started, once it is there.
nlohmann::json wait_for_record(const std::filesystem::path& path);

// The quiet stand-in (no ports) started in its kill-on-close job in the scratch folder, once it runs its own code.
// Under Wine a program that is ended while its console is still being set up leaves the console's host process
// hanging for good, holding our standard output, so the test runner would wait for that output's end until its
// time limit: a test that ends the stand-in lets it start fully first.
os::JobbedChild start_quiet_fake_in_job(const Scratch& scratch);

// Polls the condition until it holds or the time is up; answers its last value.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5));

std::string hex(std::string_view bytes);

}  // namespace testing_support
