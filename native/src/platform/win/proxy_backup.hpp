#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace platform::win {

// The current user's proxy values as they stood before the program changed them.
struct PriorProxyState {
  bool enable = false;
  std::string server;
  std::string override;

  bool operator==(const PriorProxyState&) const = default;
};

// "proxy-backup.json": compact JSON, keys "enable", "server", "override" in this order.
Result<std::string> backup_text(const PriorProxyState& state);

// The backup's values, or nothing when the text is unusable: not UTF-8, not one object (or one array of the three
// values in order), a key missing or repeated, a value of the wrong type, or anything but white space after it.
// Other keys are ignored.
std::optional<PriorProxyState> parse_backup(std::string_view text);

}  // namespace platform::win
