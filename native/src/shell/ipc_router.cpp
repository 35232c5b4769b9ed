#include "ipc_router.hpp"

#include "build_context.hpp"
#include "json_read.hpp"
#include "json_text.hpp"
#include "permissions.hpp"

namespace ipc {
namespace {

using nlohmann::json;

constexpr std::string_view service_prefix = "plugin:";

commands::Answer error_answer(std::string_view text) {
  return {false, json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace)};
}

commands::Answer value_answer(const json& value) {
  auto text = json_text::compact(value);
  if (!text) return error_answer(text.error());
  return {true, std::move(text).value()};
}

commands::Answer result_answer(const Result<json>& result) {
  return result ? value_answer(result.value()) : error_answer(result.error());
}

// The application service's questions about the program itself.
Result<json> app_query(std::string_view command) {
  if (command == "name") return json(std::string(build_context::package_info.name));
  if (command == "version" || command == "shell_version") return json(std::string(build_info::version));
  if (command == "identifier") return json(std::string(build_context::identifier));
  if (command == "bundle_type") return json(nullptr);
  if (command == "supports_multiple_windows") return json(false);
  // Application-level listeners (a mobile platform's back button) never fire on the desktop.
  if (command == "register_listener" || command == "remove_listener") return json(nullptr);
  return fail("未知的应用命令：" + std::string(command));
}

Result<std::string> event_name(const json& args) {
  const auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    return fail("事件命令缺少事件名");
  }
  return event->get<std::string>();
}

}  // namespace

Result<Request> parse_request(std::string_view text) {
  // The page's requests are written by its JSON writer, which never repeats a key; the arguments are read as
  // values, so a record among them (a session) would not see a field given twice.
  Result<json> value = json_read::value_without_repeats(text);
  if (!value) return fail("请求不是有效的 JSON：" + value.error());
  if (!value.value().is_object()) return fail("请求必须是 JSON 对象");
  const auto command = value.value().find("command");
  if (command == value.value().end() || !command->is_string()) return fail("请求缺少命令名");
  const auto args = value.value().find("args");
  if (args == value.value().end() || !args->is_object()) return fail("请求的参数必须是 JSON 对象");
  return Request{command->get<std::string>(), *args};
}

Router::Router(ProgramCommand program, WindowCommand window, HttpCommand http, Shell& shell)
    : program_(std::move(program)), window_(std::move(window)), http_(std::move(http)), shell_(shell) {}

void Router::route(std::string_view request_text, const Caller& caller, const commands::Reply& reply) {
  Result<Request> request = parse_request(request_text);
  if (!request) return reply(error_answer(request.error()));
  const std::string& command = request.value().command;
  const json& args = request.value().args;

  if (command.starts_with(service_prefix)) {
    if (Status allowed = permissions::check(command, caller.window_label, caller.is_local); !allowed) {
      return reply(error_answer(allowed.error()));
    }
    const std::string_view key = std::string_view(command).substr(service_prefix.size());
    const size_t bar = key.find('|');
    return route_service(key.substr(0, bar), key.substr(bar + 1), args, reply);
  }
  if (!program_(command, args, reply)) reply(error_answer("未知命令：" + command));
}

void Router::route_service(std::string_view service, std::string_view command, const json& args,
                           const commands::Reply& reply) {
  if (service == "window") return reply(result_answer(window_(command, args)));
  if (service == "http") {
    return http_(command, args, [reply](Result<json> answer) { reply(result_answer(answer)); });
  }
  if (service == "app") return reply(result_answer(app_query(command)));
  if (service == "event") {
    Result<std::string> event = event_name(args);
    if (!event) return reply(error_answer(event.error()));
    if (command == "listen") return reply(value_answer(json(next_listener_++)));
    if (command == "unlisten") return reply(value_answer(json(nullptr)));
    // emit and emit_to: the application has one window, so every target is the same listeners.
    const auto payload = args.find("payload");
    Status sent = shell_.emit(event.value(), payload == args.end() ? json(nullptr) : *payload);
    return reply(sent ? value_answer(json(nullptr)) : error_answer(sent.error()));
  }
  // The page draws its own title bar and keeps no files, images, menus or trays of its own.
  reply(error_answer("此程序不提供命令 plugin:" + std::string(service) + "|" + std::string(command)));
}

}  // namespace ipc
