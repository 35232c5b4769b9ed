/*
 * Decides which shell service commands a page may call and which URLs the HTTP commands may reach.
 * check looks the key up in a sorted table by binary search, then matches the window label against
 * one granted pattern with glob_match, then requires local content, and fails on the first rule
 * broken. url_allowed admits only the five HTTP command keys, splits the URL with parse_url, and
 * compares scheme, host and port exactly and the path by glob against patterns built on first use
 * from the build's API origins.
 */
#include "permissions.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <optional>

#include "build_info.hpp"

namespace permissions {
namespace {

// Every grant of this program names the window label pattern "main" and admits local content only.
constexpr std::string_view granted_window_pattern = "main";

// The default sets of the core services, the HTTP service's default set and five window controls, resolved.
constexpr std::array<std::string_view, 102> allowed_keys = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:http|fetch",
    "plugin:http|fetch_cancel",
    "plugin:http|fetch_cancel_body",
    "plugin:http|fetch_read_body",
    "plugin:http|fetch_send",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_decorations",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};
// A key added out of byte order fails the build instead of quietly making check's binary search
// miss it.
static_assert(std::is_sorted(allowed_keys.begin(), allowed_keys.end()), "the look-up is a binary search");

// The HTTP commands and their scopes; the five scopes are identical.
constexpr std::array<std::string_view, 5> http_commands = {
    "plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
    "plugin:http|fetch_cancel_body"};

// One allow entry, split the same way parse_url splits a request, so the port is always explicit.
struct Pattern {
  std::string scheme;
  std::string host;
  unsigned port;
  std::string path_glob;
};

// Development, production and staging API origins, each admitting every path beneath it.
const std::vector<Pattern>& http_allow_list() {
  // Built on the first call and reused afterwards; the order of the origins only sets the order
  // they are tried, which cannot change any_of's answer.
  static const std::vector<Pattern> list = [] {
    std::vector<Pattern> patterns;
    const std::array<const char*, 3> origins = {build_info::api_origins[2], build_info::api_origins[0],
                                                build_info::api_origins[1]};
    for (const char* origin : origins) {
      std::optional<Url> url = parse_url(std::string(origin) + "/*");
      if (!url) std::abort();  // a build-time origin that does not parse is a defect of the build
      patterns.push_back(Pattern{url->scheme, url->host, url->port, url->path});
    }
    return patterns;
  }();
  return list;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters, digits, hyphens and dots in any order; a percent sign, underscore or any other byte
// rejects the host.
bool valid_host_name(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) { return is_ascii_alpha(c) || is_digit(c) || c == '-' || c == '.'; });
}

// Only the characters inside the brackets are tested: "[::1]" passes, while "[]" fails the length
// test and "[fe80::1%x]" fails on the percent sign.
bool valid_ipv6_literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
  });
}

}  // namespace

const std::vector<std::string_view>& allowed_commands() {
  static const std::vector<std::string_view> keys(allowed_keys.begin(), allowed_keys.end());
  return keys;
}

// Example: pattern "*b", text "ab": the star is recorded at 0, 'a' misses 'b', so the star absorbs
// 'a', then 'b' matches and the pattern is used up, giving true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matching with one back-tracking point: the most recent "*".
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star;
  std::size_t star_text = 0;
  while (t < text.size()) {
    // A "*" of the pattern is always the wildcard, also where the text holds a "*" of its own.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star) {
      // Back-track: the latest star absorbs one more text character and matching resumes just
      // after it.
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover literals or '?' mean the text ran out first; an empty pattern matches only an empty
  // text.
  return p == pattern.size();
}

Status check(std::string_view command_key, std::string_view window_label, bool is_local_content) {
  const std::string key(command_key);
  if (!std::binary_search(allowed_keys.begin(), allowed_keys.end(), command_key)) {
    return fail("命令 " + key + " 不在允许列表中");
  }
  // With no wildcard in the granted pattern, the label must equal it exactly.
  if (!glob_match(granted_window_pattern, window_label)) {
    return fail("命令 " + key + " 不允许在窗口 " + std::string(window_label) + " 中调用");
  }
  if (!is_local_content) return fail("命令 " + key + " 只允许本地页面调用");
  return {};
}

bool url_allowed(std::string_view http_command, std::string_view url) {
  if (std::find(http_commands.begin(), http_commands.end(), http_command) == http_commands.end()) return false;
  const std::optional<Url> parsed = parse_url(url);
  if (!parsed) return false;
  // The deny lists are empty, so one matching allow entry decides.
  return std::any_of(http_allow_list().begin(), http_allow_list().end(), [&](const Pattern& pattern) {
    return pattern.scheme == parsed->scheme && pattern.host == parsed->host && pattern.port == parsed->port &&
           glob_match(pattern.path_glob, parsed->path);
  });
}

std::optional<Url> parse_url(std::string_view text) {
  // Any byte at or below 0x20 (space, controls), at or above 0x7f (DEL, non-ASCII), or a backslash
  // rejects the whole text before it is split.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\') return std::nullopt;
  }
  // The first "://" separates the scheme; text without it, like "mailto:x", never parses.
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Url url;
  for (char c : text.substr(0, colon)) url.scheme += lower(c);
  if (url.scheme == "https") {
    url.port = 443;
  } else if (url.scheme == "http") {
    url.port = 80;
  } else {
    return std::nullopt;
  }

  std::string_view rest = text.substr(colon + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Any '@' rejects, so user information can never sit in front of the real host.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::optional<std::string_view> port;
  // The last colon starts a port only when no ']' follows it: "[::1]:8080" gives host "[::1]" and
  // port "8080", while in "[::1]" every colon is inside the brackets and the whole authority stays
  // the host.
  const std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (!valid_host_name(host) && !valid_ipv6_literal(host)) return std::nullopt;
  for (char c : host) url.host += lower(c);
  if (port && !port->empty()) {
    // At most five digits keeps stoul in range and free of exceptions; "99999" still fails the
    // 65535 test. An empty port, as in "h:/", keeps the scheme's default.
    if (port->size() > 5 || !std::all_of(port->begin(), port->end(), is_digit)) return std::nullopt;
    const unsigned number = static_cast<unsigned>(std::stoul(std::string(*port)));
    if (number > 65535) return std::nullopt;
    url.port = number;
  }

  const std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  url.path = path.empty() ? std::string("/") : std::string(path);
  return url;
}

}  // namespace permissions
