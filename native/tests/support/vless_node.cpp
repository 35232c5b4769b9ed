/*
 * Starts a local vless server for tunnel tests and builds the client configuration that uses it.
 * The constructor writes server.json into the folder, spawns /usr/bin/v2ray in a job together with
 * its stderr pipe, and returns only once the port is open. The destructor drops the job, then
 * kills and waits for the process. tunnel_config changes only the fixture's first outbound port.
 */
#include "support/vless_node.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/loopback_server.hpp"
#include "support/scratch.hpp"
#include "xray/ports.hpp"

namespace testing_support {

// The port is chosen in the initialiser because the server configuration built next embeds it.
VlessNode::VlessNode(const std::filesystem::path& folder, std::uint16_t redirect_port) : port_(unused_port()) {
  const nlohmann::json config = {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds",
       {{{"listen", "127.0.0.1"},
         {"port", port_},
         {"protocol", "vless"},
         {"settings", {{"clients", {{{"id", user_id}}}}, {"decryption", "none"}}}}}},
      {"outbounds",
       {{{"protocol", "freedom"}, {"settings", {{"redirect", "127.0.0.1:" + std::to_string(redirect_port)}}}}}},
  };
  std::filesystem::create_directories(folder);
  test_support::put_file(folder / "server.json", config.dump());
  auto spawned = os::spawn_in_kill_on_close_job(
      {"/usr/bin/v2ray", {"-config", "server.json"}, folder, "V2RAY_LOCATION_ASSET", folder});
  // Any result other than a JobbedChild ends construction with an exception.
  if (!std::holds_alternative<os::JobbedChild>(spawned)) throw std::runtime_error("cannot start /usr/bin/v2ray");
  os::JobbedChild& started = std::get<os::JobbedChild>(spawned);
  process_ = std::move(started.child);
  job_ = std::move(started.job);
  // The pipe stays open unread: the server writes little, and a closed pipe would end it.
  stderr_ = process_->take_stderr();
  // When the port does not open, the constructor throws, so every VlessNode that exists was found
  // listening.
  if (!xray::wait_port_open(port_, 5)) throw std::runtime_error("the vless node did not listen");
}

VlessNode::~VlessNode() {
  job_.reset();
  process_->kill_and_wait();
}

std::string tunnel_config(std::uint16_t node_port) {
  const auto fixture = std::filesystem::path(VELMORA_TEST_FIXTURES) / "tunnel_config_smart.json";
  // ordered_json keeps the fixture's key order, so the output differs from the fixture only in
  // vnext[0]'s port.
  nlohmann::ordered_json config = nlohmann::ordered_json::parse(test_support::file_text(fixture));
  config["outbounds"][0]["settings"]["vnext"][0]["port"] = node_port;
  return config.dump(2);
}

}  // namespace testing_support
