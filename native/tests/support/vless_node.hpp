#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "os/job.hpp"
#include "os/process.hpp"

namespace testing_support {

// A vless server (Debian's v2ray) on a loopback port whose freedom outbound sends every connection to one loopback
// port, so that whatever the tunnel carries reaches a local echo server and nothing leaves the machine.
class VlessNode {
 public:
  static constexpr const char* user_id = "6f1c2a53-3c1e-4d8b-9a57-2f4e8b0c1d21";

  VlessNode(const std::filesystem::path& folder, std::uint16_t redirect_port);
  ~VlessNode();
  VlessNode(const VlessNode&) = delete;
  VlessNode& operator=(const VlessNode&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::optional<os::ChildProcess> process_;
  std::optional<os::PipeReader> stderr_;
  std::optional<os::JobObject> job_;
};

// The tunnel configuration as the page builds it in smart mode (the fixture), naming the node on this port.
std::string tunnel_config(std::uint16_t node_port);

}  // namespace testing_support
