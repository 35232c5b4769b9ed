/*
 * Decides which addresses belong to the page's own origin, parses the bridge's web messages and
 * builds their replies, and picks the engine's settings. The rest builds on is_local: request_path
 * and navigation_for accept an address only when it starts with the origin and a '/' at once.
 */
#include "page_protocol.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "build_context.hpp"
#include "json_read.hpp"

namespace page_protocol {

std::string page_url() { return std::string(origin) + "/" + std::string(build_context::main_window.url); }

bool is_local(std::string_view uri) {
  return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

std::optional<std::string> request_path(std::string_view uri) {
  if (!is_local(uri)) return std::nullopt;
  std::string_view path = uri.substr(origin.size());
  // Cuts at the first '?' or '#': "/a.js?v=2#x" gives "/a.js"; with neither, find returns npos and
  // the whole path stays.
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

std::optional<Call> parse_call(std::string_view message) {
  Result<nlohmann::json> parsed = json_read::value(message);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const nlohmann::json& value = parsed.value();
  const auto id = value.find("id");
  const auto request = value.find("request");
  // A zero, negative or fractional id is refused, so every accepted call has an id of at least 1.
  if (id == value.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) return std::nullopt;
  if (request == value.end() || !request->is_string()) return std::nullopt;
  return Call{id->get<std::uint64_t>(), request->get<std::string>()};
}

std::string reply_message(std::uint64_t id, std::string_view envelope) {
  // Invalid UTF-8 in the envelope is replaced instead of making dump throw.
  return nlohmann::json{{"id", id}, {"reply", envelope}}.dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace);
}

Navigation navigation_for(std::string_view uri) {
  if (is_local(uri) || uri == "about:blank") return Navigation::load;
  // Exactly the web schemes that open_external hands to the system (platform/open_url.hpp).
  if (uri.starts_with("https://") || uri.starts_with("http://")) return Navigation::browser;
  return Navigation::refuse;
}

// Developer tools are on in every environment except "prod"; overlay scroll bars are always on,
// with no extra browser arguments.
EngineSettings engine_settings(std::string_view environment) { return EngineSettings{environment != "prod", true, ""}; }

bool keeps_menu_entry(std::string_view name, bool editable, const EngineSettings& settings) {
  static constexpr std::array<std::string_view, 4> editing = {"cut", "copy", "paste", "selectAll"};
  if (editable && std::find(editing.begin(), editing.end(), name) != editing.end()) return true;
  return settings.dev_tools && name == "inspectElement";
}

}  // namespace page_protocol
