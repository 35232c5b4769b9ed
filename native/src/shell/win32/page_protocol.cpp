#include "page_protocol.hpp"

#include <nlohmann/json.hpp>

#include "build_context.hpp"
#include "build_info.hpp"
#include "json_read.hpp"

namespace page_protocol {

std::string page_url() { return std::string(origin) + "/" + std::string(build_context::main_window.url); }

bool is_local(std::string_view uri) {
  return uri.size() > origin.size() && uri.starts_with(origin) && uri[origin.size()] == '/';
}

std::optional<std::string> request_path(std::string_view uri) {
  if (!is_local(uri)) return std::nullopt;
  std::string_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

std::optional<Call> parse_call(std::string_view message) {
  Result<nlohmann::json> parsed = json_read::value(message);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const nlohmann::json& value = parsed.value();
  const auto id = value.find("id");
  const auto request = value.find("request");
  if (id == value.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) return std::nullopt;
  if (request == value.end() || !request->is_string()) return std::nullopt;
  return Call{id->get<std::uint64_t>(), request->get<std::string>()};
}

std::string reply_message(std::uint64_t id, std::string_view envelope) {
  return nlohmann::json{{"id", id}, {"reply", envelope}}.dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace);
}

EngineSettings engine_settings() {
  return EngineSettings{std::string_view(build_info::environment) != "prod", true, ""};
}

}  // namespace page_protocol
