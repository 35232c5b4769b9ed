#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/proxy_backup.hpp"
#include "result.hpp"

// The current user's WinINet proxy values ("Internet Settings"): pointing them at the tunnel, putting the user's own
// values back, and repairing values that a run which died while connected left behind.
namespace platform::win {

inline constexpr const char* internet_settings_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr unsigned long internet_option_settings_changed = 39;
inline constexpr unsigned long internet_option_refresh = 37;

// The values as they stand, or "读取 Internet Settings 失败：{}".
Result<PriorProxyState> read_current();

// Writes the values back (empty texts are left unwritten) and notifies WinINet; every error is swallowed.
void apply_state(const PriorProxyState& values);

// Whether the server text, plain or a list of per-protocol entries, names 127.0.0.1 or localhost on one of the ports.
bool is_pointing_at_our_server(std::string_view server, std::span<const std::uint16_t> ports);

class SystemProxy {
 public:
  // Saves the user's values (in memory and in "proxy-backup.json"), then points the proxy at 127.0.0.1:port.
  Status enable(std::uint16_t port);
  // Puts back the values saved by the last enable and deletes the backup; nothing when none is saved.
  void restore() noexcept;
  // The orphan check: when the proxy is on, points at one of the ports and none of them is open, writes back the
  // backup's values (or only switches the proxy off) and deletes the backup.
  void heal_orphan(std::span<const std::uint16_t> ports, const std::function<bool(std::uint16_t)>& is_port_open) noexcept;

 private:
  std::optional<PriorProxyState> prior_;
};

}  // namespace platform::win
