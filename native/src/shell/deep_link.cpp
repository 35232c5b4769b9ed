/*
 * Makes this executable the desktop's handler for its URL schemes. register_schemes writes the
 * text from desktop_entry into applications_dir, then runs xdg-mime only for schemes that
 * is_default_handler does not already find in mimeapps.list. Entry text passes through
 * string_value; the executable path first passes through exec_argument, so it survives both the
 * Exec quoting rules and the file's string escapes.
 */
#include "deep_link.hpp"

#include <variant>

#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/files.hpp"
#include "os/program.hpp"

namespace deep_link {
namespace {

// The entry file's escapes for string values.
std::string string_value(std::string_view text) {
  // Only backslash, newline, tab and carriage return are escaped; every other byte, non-ASCII
  // included, is copied unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// True when "$XDG_CONFIG_HOME/mimeapps.list" (else "~/.config/mimeapps.list") already names `entry_name` as the
// default handler of `mime_type`, the line `xdg-mime default` writes there.
bool is_default_handler(std::string_view entry_name, std::string_view mime_type) {
  std::filesystem::path config;
  // Only an absolute XDG_CONFIG_HOME is used; a relative one falls back to HOME's .config, and
  // with no HOME the root folder stands in.
  if (auto home = os::env_path("XDG_CONFIG_HOME"); home && home->is_absolute()) {
    config = *home;
  } else {
    config = os::env_path("HOME").value_or("/") / ".config";
  }
  const auto text = os::read_file(config / "mimeapps.list");
  // A missing or unreadable file counts as no default yet, so xdg-mime is run.
  if (!std::holds_alternative<std::string>(text)) return false;
  const std::string wanted = std::string(mime_type) + "=" + std::string(entry_name);
  bool in_defaults = false;
  std::string_view rest = std::get<std::string>(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line needs no trailing newline: with no '\n' left it is the whole rest, and the
    // loop then ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Each section header switches the search on or off, so a matching line counts only inside
    // [Default Applications] and not in any other section.
    if (line.starts_with('[')) {
      in_defaults = line == "[Default Applications]";
    } else if (in_defaults && (line == wanted || line == wanted + ";")) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string exec_argument(std::string_view argument) {
  // Example: 50%$ is quoted as "50%%\$", and string_value then turns that one backslash into two.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return string_value(quoted);
}

std::string desktop_entry(std::string_view name, const std::filesystem::path& executable,
                          std::span<const std::string_view> schemes) {
  std::string mime_types;
  // Each scheme adds "x-scheme-handler/<scheme>;", so the list ends with a semicolon; with no
  // schemes MimeType is left empty.
  for (std::string_view scheme : schemes) mime_types += "x-scheme-handler/" + std::string(scheme) + ";";
  // " %u" passes the opened link as one argument after the quoted executable path; NoDisplay keeps
  // the entry out of application menus.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + string_value(name) + "\n"
         "Exec=" + exec_argument(executable.native()) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime_types + "\n";
}

std::filesystem::path applications_dir() {
  if (auto data = os::env_path("XDG_DATA_HOME"); data && data->is_absolute()) return *data / "applications";
  std::filesystem::path home = os::env_path("HOME").value_or("/");
  return home / ".local" / "share" / "applications";
}

Status register_schemes(std::string_view name, std::string_view entry_name, const std::filesystem::path& executable,
                        std::span<const std::string_view> schemes) {
  const std::filesystem::path folder = applications_dir();
  const std::filesystem::path entry = folder / std::string(entry_name);
  // The folder is created before the entry is written into it; either failure stops registration
  // before any xdg-mime call.
  if (std::optional<int> error = os::create_directories(folder)) {
    return fail("无法创建文件夹 " + os::display_path(folder) + "：" + os::error_text(*error));
  }
  if (std::optional<int> error = os::write_file(entry, desktop_entry(name, executable, schemes))) {
    return fail("无法写入 " + os::display_path(entry) + "：" + os::error_text(*error));
  }
  for (std::string_view scheme : schemes) {
    const std::string mime_type = "x-scheme-handler/" + std::string(scheme);
    // xdg-mime is a shell script of a dozen processes; once the default is in place there is nothing for it to do.
    if (is_default_handler(entry_name, mime_type)) continue;
    Result<std::optional<int>> ran = os::run_program("xdg-mime", {"default", std::string(entry_name), mime_type});
    if (!ran) return fail(ran.error());
    // No exit code counts as success and also skips every remaining scheme, leaving them to the
    // entry's MimeType line.
    if (!ran.value()) return {};
    if (*ran.value() != 0) {
      return fail("xdg-mime 未能把 " + std::string(entry_name) + " 设为 " + mime_type + " 的默认程序（退出码 " +
                  std::to_string(*ran.value()) + "）");
    }
  }
  return {};
}

}  // namespace deep_link
