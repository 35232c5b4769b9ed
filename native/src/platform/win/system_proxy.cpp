/*
 * Reads, rewrites and restores the per-user WinINet proxy values under the Internet Settings key.
 * enable first undoes any earlier enable. It then saves the current values both in prior_ and in
 * the backup file, writes the loopback address, and calls restore if a write fails. restore takes
 * prior_ out, so it acts at most once per enable. heal_orphan works without prior_: when the proxy
 * still names one of the given ports on loopback and none of those ports answers, it writes back
 * the backup file's values, or only switches the proxy off.
 */
#include "platform/win/system_proxy.hpp"

#include <variant>

#include "config.hpp"
#include "os/error.hpp"
#include "os/files.hpp"
#include "os/registry.hpp"
#include "os/wininet.hpp"
#include "platform/win/registry_values.hpp"
#include "unicode.hpp"

namespace platform::win {
namespace {

namespace registry = os::registry;

bool read_enable(const registry::Key& key) {
  auto value = registry::query_value(key, "ProxyEnable");
  // A missing value, a value of another type or size, or a failed query all count as off.
  if (auto* found = std::get_if<registry::Value>(&value)) return decode_dword(*found).value_or(0) != 0;
  return false;
}

std::string read_text(const registry::Key& key, std::string_view name) {
  auto value = registry::query_value(key, name);
  // Likewise, an absent value or one that is not a string reads as the empty text.
  if (auto* found = std::get_if<registry::Value>(&value)) return decode_text(*found).value_or("");
  return "";
}

void notify_wininet() noexcept {
  os::internet_set_option(internet_option_settings_changed);
  os::internet_set_option(internet_option_refresh);
}

// White space at both ends, Unicode's White_Space as a person may type it around a host and port.
std::string trim_unicode(std::string_view text) {
  // Decoding to scalars first lets multi-byte white space be found at the ends; invalid UTF-8 is
  // replaced rather than rejected.
  std::u32string scalars = unicode::decode_utf8_lossy(text);
  size_t start = 0;
  size_t end = scalars.size();
  while (start < end && unicode::is_white_space(scalars[start])) ++start;
  while (end > start && unicode::is_white_space(scalars[end - 1])) --end;
  return unicode::encode_utf8(std::u32string_view(scalars).substr(start, end - start));
}

// Steps that write the tunnel's values; the error text of the first that fails, or the empty text.
std::string point_at(std::uint16_t port, const std::string& user_override) {
  auto opened = registry::open_for_writing(internet_settings_key);
  if (auto* error = std::get_if<int>(&opened)) return "打开 Internet Settings 失败：" + os::error_text(*error);
  const registry::Key& key = std::get<registry::Key>(opened);
  if (auto error = registry::set_value(key, "ProxyServer", encode_text("127.0.0.1:" + std::to_string(port)))) {
    return "写入 ProxyServer 失败：" + os::error_text(*error);
  }
  if (auto error = registry::set_value(key, "ProxyEnable", encode_dword(1))) {
    return "写入 ProxyEnable 失败：" + os::error_text(*error);
  }
  // An empty user override becomes "<local>"; a non-empty one is kept exactly as the user had it.
  if (auto error = registry::set_value(key, "ProxyOverride", encode_text(user_override.empty() ? "<local>" : user_override))) {
    return "写入 ProxyOverride 失败：" + os::error_text(*error);
  }
  // The empty text is the success marker that enable tests for.
  return "";
}

}  // namespace

Result<PriorProxyState> read_current() {
  auto opened = registry::open_for_reading(internet_settings_key);
  // Only opening the key can fail here; absent values read as off and empty below.
  if (auto* error = std::get_if<int>(&opened)) return fail("读取 Internet Settings 失败：" + os::error_text(*error));
  const registry::Key& key = std::get<registry::Key>(opened);
  return PriorProxyState{read_enable(key), read_text(key, "ProxyServer"), read_text(key, "ProxyOverride")};
}

void apply_state(const PriorProxyState& values) {
  auto opened = registry::open_for_writing(internet_settings_key);
  // A key that cannot be opened leaves everything untouched and sends no notice.
  if (std::holds_alternative<int>(opened)) return;
  const registry::Key& key = std::get<registry::Key>(opened);
  registry::set_value(key, "ProxyEnable", encode_dword(values.enable ? 1 : 0));
  if (!values.server.empty()) registry::set_value(key, "ProxyServer", encode_text(values.server));
  if (!values.override.empty()) registry::set_value(key, "ProxyOverride", encode_text(values.override));
  notify_wininet();
}

bool is_pointing_at_our_server(std::string_view server, std::span<const std::uint16_t> ports) {
  // Empty or all-white-space text never counts as pointing at one of the ports.
  if (trim_unicode(server).empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = server.find(';', start);
    // Each piece separated by ';' is examined in turn; the last piece runs to the end of the text.
    std::string_view piece = server.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (size_t equals = piece.rfind('='); equals != std::string_view::npos) piece.remove_prefix(equals + 1);
    const std::string address = trim_unicode(piece);
    for (std::uint16_t port : ports) {
      if (address == "127.0.0.1:" + std::to_string(port) || address == "localhost:" + std::to_string(port)) return true;
    }
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

Status SystemProxy::enable(std::uint16_t port) {
  // Values saved by an earlier enable go back first, so what is read next is the user's own
  // setting, not a previous tunnel address.
  restore();
  Result<PriorProxyState> current = read_current();
  if (!current) return fail(current.error());
  const PriorProxyState& current_values = current.value();

  // The backup file is best effort: a missing data folder or a failed write does not stop
  // enabling, and prior_ is then the only copy.
  if (config::ensure_data_dir()) {
    if (Result<std::string> text = backup_text(current_values)) {
      os::write_file(config::proxy_backup_path(), text.value());
    }
  }
  // prior_ is set before any write, so restore can undo a point_at that stopped part way.
  prior_ = current_values;

  // The user's existing override is carried over into the tunnel's settings.
  const std::string failure = point_at(port, current_values.override);
  if (!failure.empty()) {
    // The saved values go back and the backup is removed, then the first write error is returned.
    restore();
    return fail(failure);
  }
  notify_wininet();
  return {};
}

void SystemProxy::restore() noexcept {
  // Taking the value out first means a second or re-entered restore finds nothing and returns.
  std::optional<PriorProxyState> saved = std::move(prior_);
  // A moved-from optional still holds a value, so reset is needed to leave it empty.
  prior_.reset();
  if (!saved) return;
  try {
    apply_state(*saved);
  } catch (...) {
    // A restore that cannot finish leaves the values as far as it got; the backup below still goes.
  }
  // The backup file is deleted even when applying stopped part way.
  os::remove_file(config::proxy_backup_path());
}

void SystemProxy::heal_orphan(std::span<const std::uint16_t> ports,
                              const std::function<bool(std::uint16_t)>& is_port_open) noexcept {
  try {
    Result<PriorProxyState> current = read_current();
    // A key that cannot be read, or a proxy that is off, needs no repair.
    if (!current || !current.value().enable) return;
    if (!is_pointing_at_our_server(current.value().server, ports)) return;
    for (std::uint16_t port : ports) {
      // If any one of the ports answers, the values are left as they are.
      if (is_port_open(port)) return;
    }
    std::optional<PriorProxyState> backup;
    auto bytes = os::read_file(config::proxy_backup_path());
    // A missing or unusable backup leaves backup empty.
    if (auto* text = std::get_if<std::string>(&bytes)) backup = parse_backup(*text);
    // Without a backup, only ProxyEnable changes: it is written as 0, and the current server and
    // override texts are written back unchanged.
    apply_state(backup.value_or(PriorProxyState{false, current.value().server, current.value().override}));
    os::remove_file(config::proxy_backup_path());
  } catch (...) {
    // The orphan check never fails; a repair cut short by a fault is retried at the next start.
  }
}

}  // namespace platform::win
