#include "connection_manager.hpp"

#include "unicode.hpp"
#include "xray/ports.hpp"

namespace {

constexpr double kPortWaitSeconds = 5;
// The sidecar opens its inbounds in no fixed order, and the tunnel check goes through the probe port: both are
// waited for within the one deadline.
constexpr std::array<std::uint16_t, 2> kWaitedPorts = {build_info::socks_port, build_info::probe_port};
constexpr std::size_t kErrorTailScalars = 400;

}  // namespace

ConnectionManager::ConnectionManager(std::filesystem::path sidecar_source_dir) : xray_(std::move(sidecar_source_dir)) {}

Status ConnectionManager::connect(const AppHandle& app, const std::string& config_text) {
  heal_orphan();
  xray_.stop();
  if (Status started = xray_.run(app, config_text); !started) return started;

  Status checked = xray::wait_ports_open(kWaitedPorts, kPortWaitSeconds);
  if (checked) checked = xray::probe_through_tunnel();
  if (checked) checked = proxy_.enable(build_info::http_port);
  if (checked) return {};

  // The error lines go with the sidecar, so they are taken while it still runs.
  const std::string tail = xray_.last_stderr();
  xray_.stop();
  proxy_.restore();
  std::string text = checked.error();
  if (!tail.empty()) text += "\nxray: " + unicode::last_scalars(tail, kErrorTailScalars);
  return fail(text);
}

void ConnectionManager::disconnect() {
  xray_.stop();
  proxy_.restore();
}

void ConnectionManager::shutdown() { disconnect(); }

void ConnectionManager::heal_orphan() { proxy_.heal_orphan(loopback_ports, xray::is_port_open); }

std::string ConnectionManager::last_xray_stderr() const { return xray_.last_stderr(); }
