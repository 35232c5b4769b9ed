/*
 * Registers each scheme by writing four string values under HKCU\Software\Classes through
 * set_text. It stops at the first failed write; schemes already written stay in the registry.
 */
#include "url_scheme.hpp"

#include <string>
#include <utility>
#include <variant>

#include "os/error.hpp"
#include "os/files.hpp"
#include "platform/win/registry_values.hpp"

namespace url_scheme {
namespace {

Status set_text(const std::string& key_path, std::string_view value_name, std::string_view text) {
  std::variant<os::registry::Key, int> key = os::registry::open_for_writing(key_path);
  // The open result holds either a key or a system error code.
  if (const int* error = std::get_if<int>(&key)) {
    return fail("无法写入注册表项 HKCU\\" + key_path + "：" + os::error_text(*error));
  }
  if (std::optional<int> error =
          os::registry::set_value(std::get<os::registry::Key>(key), value_name, platform::win::encode_text(text))) {
    return fail("无法写入注册表项 HKCU\\" + key_path + "：" + os::error_text(*error));
  }
  return {};
}

}  // namespace

Status register_schemes(std::string_view name, const std::filesystem::path& executable,
                        std::span<const std::string_view> schemes) {
  // Quoting keeps a path with spaces, such as C:\Program Files\…\app.exe, as one token in the
  // command line.
  const std::string program = std::string("\"").append(os::display_path(executable)).append("\"");
  for (std::string_view scheme : schemes) {
    const std::string root = "Software\\Classes\\" + std::string(scheme);
    // An empty value name writes the key's default value. The shell replaces %1 with the link that
    // was opened.
    const std::pair<std::string, std::pair<std::string_view, std::string>> values[] = {
        {root, {"", "URL:" + std::string(name)}},
        {root, {"URL Protocol", ""}},
        {root + "\\DefaultIcon", {"", program + ",0"}},
        {root + "\\shell\\open\\command", {"", program + " \"%1\""}},
    };
    for (const auto& [key, value] : values) {
      // Returns the first failed write as it is; values written before it are kept.
      if (Status written = set_text(key, value.first, value.second); !written) return written;
    }
  }
  return {};
}

}  // namespace url_scheme
