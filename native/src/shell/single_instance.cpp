#include "single_instance.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "json_read.hpp"

namespace single_instance {
namespace {

using nlohmann::json;
constexpr std::chrono::milliseconds read_timeout{2000};

// Reads one hand-over; anything malformed, too long or too slow is dropped.
std::optional<Handover> receive(os::LocalChannel& channel) {
  Result<std::string> prefix = channel.read_exact(4, read_timeout);
  if (!prefix) return std::nullopt;
  size_t length = 0;
  for (unsigned char byte : prefix.value()) length = (length << 8) | byte;
  if (length > max_message) return std::nullopt;
  Result<std::string> body = channel.read_exact(length, read_timeout);
  if (!body) return std::nullopt;
  return decode(body.value());
}

}  // namespace

std::string encode(const Handover& handover) {
  // Arguments are bytes from the system and need not be UTF-8; invalid sequences become U+FFFD.
  const std::string body =
      json{{"args", handover.args}, {"cwd", handover.cwd}}.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string message;
  for (int shift = 24; shift >= 0; shift -= 8) message += static_cast<char>((body.size() >> shift) & 0xff);
  return message + body;
}

std::optional<Handover> decode(std::string_view json_text) {
  // The same bounded reader as the page's calls: a peer cannot send a value nested deeper than we walk.
  Result<json> parsed = json_read::value(json_text);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const json& value = parsed.value();
  const auto args = value.find("args");
  const auto cwd = value.find("cwd");
  if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string()) return std::nullopt;
  Handover handover;
  for (const json& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    handover.args.push_back(arg.get<std::string>());
  }
  handover.cwd = cwd->get<std::string>();
  return handover;
}

Result<std::filesystem::path> socket_path(std::string_view identifier) { return os::local_address(identifier); }

Listener::Listener(std::unique_ptr<os::LocalListener> socket, std::function<void(Handover)> on_second_start)
    : socket_(std::move(socket)) {
  thread_ = std::thread([listener = socket_.get(), callback = std::move(on_second_start)] {
    while (std::unique_ptr<os::LocalChannel> channel = listener->accept()) {
      if (std::optional<Handover> handover = receive(*channel)) callback(std::move(*handover));
    }
  });
}

Listener::~Listener() {
  socket_->stop();
  thread_.join();
}

Result<std::unique_ptr<Listener>> acquire(const std::filesystem::path& socket, const Handover& mine,
                                          std::function<void(Handover)> on_second_start,
                                          const BeforeHandover& before_handover) {
  // Two rounds: a start that races another one to the socket finds it listening on the second.
  std::string last_error;
  for (int round = 0; round < 2; ++round) {
    Result<std::unique_ptr<os::LocalChannel>> running = os::connect_local(socket);
    if (!running) return fail(running.error());
    if (running.value()) {
      if (before_handover) before_handover(running.value()->listener_process());
      Status sent = running.value()->write_all(encode(mine));
      if (!sent) return fail(sent.error());
      return std::unique_ptr<Listener>();
    }
    Result<std::unique_ptr<os::LocalListener>> listening = os::LocalListener::open(socket);
    if (listening) return std::make_unique<Listener>(std::move(listening.value()), std::move(on_second_start));
    last_error = listening.error();
  }
  return fail(last_error);
}

}  // namespace single_instance
