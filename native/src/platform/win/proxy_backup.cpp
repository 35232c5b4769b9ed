/*
 * Turns the saved proxy values into backup text and reads them back. Writing always produces an
 * ordered object. Reading also accepts a three-element array. The check for repeated keys runs on
 * the document's member list, not on the parsed value, before either form is converted.
 */
#include "platform/win/proxy_backup.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "json_read.hpp"
#include "json_text.hpp"
#include "unicode.hpp"

namespace platform::win {

Result<std::string> backup_text(const PriorProxyState& state) {
  // ordered_json keeps insertion order, so the text lists enable, server and override in that
  // order.
  nlohmann::ordered_json record;
  record["enable"] = state.enable;
  record["server"] = state.server;
  record["override"] = state.override;
  return json_text::compact(record);
}

namespace {

std::optional<PriorProxyState> from_array(const nlohmann::json& values) {
  // Any other length, or a wrong type in any position, rejects the whole array; for example,
  // [true, "a"] and ["x", "a", "b"] both give nothing.
  if (values.size() != 3 || !values[0].is_boolean() || !values[1].is_string() || !values[2].is_string()) {
    return std::nullopt;
  }
  return PriorProxyState{values[0].get<bool>(), values[1].get<std::string>(), values[2].get<std::string>()};
}

std::optional<PriorProxyState> from_object(const nlohmann::json& record) {
  const auto enable = record.find("enable");
  const auto server = record.find("server");
  const auto override = record.find("override");
  // All three keys must be present here; extra keys are not looked at.
  if (enable == record.end() || server == record.end() || override == record.end()) return std::nullopt;
  if (!enable->is_boolean() || !server->is_string() || !override->is_string()) return std::nullopt;
  return PriorProxyState{enable->get<bool>(), server->get<std::string>(), override->get<std::string>()};
}

}  // namespace

std::optional<PriorProxyState> parse_backup(std::string_view text) {
  // Bytes that are not UTF-8 give nothing before any parse is attempted.
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  Result<json_read::Document> parsed = json_read::document(text);
  if (!parsed) return std::nullopt;
  // Only the three fields count: other keys are ignored, as often as they come.
  std::set<std::string_view> fields_seen;
  for (const auto& [key, value] : parsed.value().members) {
    // insert(...).second is false for a key already seen, so a second "server" ends the read with
    // nothing; unrelated keys never enter the set.
    if ((key == "enable" || key == "server" || key == "override") && !fields_seen.insert(key).second) {
      return std::nullopt;
    }
  }
  const nlohmann::json& value = parsed.value().value;
  // A top-level string, number or null is rejected.
  if (value.is_array()) return from_array(value);
  if (value.is_object()) return from_object(value);
  return std::nullopt;
}

}  // namespace platform::win
