#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "build_info.hpp"
#include "connection.hpp"
#include "platform/win/system_proxy.hpp"
#include "xray/xray_manager.hpp"

// The loopback ports of the tunnel configuration, in their order: SOCKS (waited for), "probe" (the tunnel check)
// and HTTP (the system proxy's target).
inline constexpr std::array<std::uint16_t, 3> loopback_ports = {build_info::socks_port, build_info::probe_port,
                                                                build_info::http_port};

// The tunnel engine: a whole connect from the orphan check to the system proxy, undone when a late step fails.
class ConnectionManager final : public Tunnel {
 public:
  // `sidecar_source_dir` is the development fallback of the sidecar lookups (the build machine's native folder).
  explicit ConnectionManager(std::filesystem::path sidecar_source_dir = build_info::source_native_dir);

  Status connect(const AppHandle& app, const std::string& config_text) override;
  void disconnect() override;
  void shutdown() override;
  void heal_orphan() override;
  std::string last_xray_stderr() const override;

 private:
  xray::XrayManager xray_;
  platform::win::SystemProxy proxy_;
};
