#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// Which shell commands the page may call, and which URLs the page's HTTP client may reach.
// The program's own commands are not in the table; only "plugin:" commands are checked here.
namespace permissions {

// The allowed command keys ("plugin:<service>|<command>"), in byte order.
const std::vector<std::string_view>& allowed_commands();

// Success when the page in the window with this label, served locally or not, may call the command;
// otherwise the refusal text.
Status check(std::string_view command_key, std::string_view window_label, bool is_local_content);

// Whether the HTTP command (its full key, e.g. "plugin:http|fetch") may request this URL: it must match
// an allow entry of the command's scope and no deny entry. A command without a scope allows nothing.
bool url_allowed(std::string_view http_command, std::string_view url);

// Glob match of a whole text: "*" stands for any run of characters, "?" for one character.
bool glob_match(std::string_view pattern, std::string_view text);

// A URL split the way the scope compares it. Only absolute http and https URLs with a host parse.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 addresses keep their brackets
  unsigned port = 0;   // the scheme's default port when none is written
  std::string path;    // "/" when none is written
};

// Nothing when the text is not a plain absolute http(s) URL: user names and passwords, a backslash,
// white space, control or non-ASCII characters, percent signs or other odd characters in the host,
// or an impossible port all make it unparseable, so that no two readers can disagree about the host.
std::optional<Url> parse_url(std::string_view text);

}  // namespace permissions
