#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/fake_sidecar.hpp"
#include "support/scratch.hpp"
#include "win32/host_process.hpp"

// A host program copied into a folder of its own with the stand-in sidecar beside it, as the product lies in its
// folder, and the user's own proxy values in the registry stand-in: the host's cases that connect.
class ConnectedHost {
 public:
  ConnectedHost(const testing_support::Scratch& scratch, const std::filesystem::path& program);

  const std::filesystem::path& executable() const { return executable_; }
  // A connect call's arguments; the stand-in opens its ports `delay_ms` after its start and writes what it did to
  // `record` (by default the one that connect and expect_put_back read).
  nlohmann::json connect_args(int delay_ms = 0, const std::filesystem::path& record = {}) const;
  const std::filesystem::path& record() const { return record_; }
  // Connects through the test control's page call: the proxy stand-in points at the tunnel and the sidecar runs.
  void connect(HostProcess& host) const;
  // The sidecar gone, the user's own proxy values back and no backup of them left.
  void expect_put_back() const;

 private:
  testing_support::FakeSidecarResources resources_;
  std::filesystem::path executable_;
  std::filesystem::path record_;
};
