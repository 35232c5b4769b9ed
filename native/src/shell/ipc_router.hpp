#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app_shell.hpp"
#include "command_handler.hpp"
#include "http_client.hpp"
#include "result.hpp"

// Where one call of the page goes: the program's own commands to the command handler; a shell service command
// ("plugin:<service>|<command>") through the permission table first, then to the window, the HTTP client, the
// event channel or the application's facts.
namespace ipc {

// One call as the page's bridge sends it: {"command": text, "args": object}.
struct Request {
  std::string command;
  nlohmann::json args;
};

// The call, or why the text is not one.
Result<Request> parse_request(std::string_view text);

// Who calls: the label of the page's window and whether the page came from the shell's own local content.
struct Caller {
  std::string_view window_label;
  bool is_local;
};

// The window of the calling page. `command` is the window service's command name ("minimize", "is_maximized").
using WindowCommand = std::function<Result<nlohmann::json>(std::string_view command, const nlohmann::json& args)>;
// The program's commands (commands::Handler::handle): false for a name that is not one of them.
using ProgramCommand =
    std::function<bool(std::string_view command, const nlohmann::json& args, const commands::Reply& reply)>;
// The HTTP client (http::HttpClient::call); `command` is "fetch", "fetch_send", ...
using HttpCommand = std::function<void(std::string_view command, const nlohmann::json& args, http::Reply reply)>;

class Router {
 public:
  Router(ProgramCommand program, WindowCommand window, HttpCommand http, Shell& shell);

  // Runs on the UI thread, one call at a time in arrival order. Answers exactly once through `reply`: at once,
  // or later from a worker thread for the connection and HTTP commands.
  void route(std::string_view request_text, const Caller& caller, const commands::Reply& reply);

 private:
  void route_service(std::string_view service, std::string_view command, const nlohmann::json& args,
                     const commands::Reply& reply);

  ProgramCommand program_;
  WindowCommand window_;
  HttpCommand http_;
  Shell& shell_;
  std::uint32_t next_listener_ = 1;
};

// The router of a desktop host: the program's commands to the command handler, the window service to the window's
// own commands (`command(name, args)`), the HTTP commands to the page's HTTP client.
template <class MainWindowType>
Router host_router(commands::Handler& handler, MainWindowType& window, http::HttpClient& client, Shell& shell) {
  return Router([&handler](std::string_view command, const nlohmann::json& args,
                           const commands::Reply& reply) { return handler.handle(command, args, reply); },
                [&window](std::string_view command, const nlohmann::json& args) { return window.command(command, args); },
                [&client](std::string_view command, const nlohmann::json& args, http::Reply reply) {
                  client.call(command, args, std::move(reply));
                },
                shell);
}

}  // namespace ipc
