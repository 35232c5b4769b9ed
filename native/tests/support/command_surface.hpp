#pragma once
#include <memory>

#include "app_state.hpp"
#include "command_handler.hpp"
#include "support/command_calls.hpp"
#include "support/recording_shell.hpp"
#include "support/scripted_tunnel.hpp"
#include "support/store_env.hpp"

// The command surface as the shell holds it, over a scripted engine and a fresh data root.
class CommandSurfaceTest : public test_support::StoreEnv {
 protected:
  std::shared_ptr<TunnelScript> script = std::make_shared<TunnelScript>();
  RecordingShell shell;
  AppState state{std::make_unique<ScriptedTunnel>(script)};
  commands::Handler handler{shell, state};

  // The answer's error text, or a marker when the answer is no rejection with a JSON string.
  static std::string error_text(const commands::Answer& answer) {
    if (answer.ok) return "<fulfilled: " + answer.json + ">";
    nlohmann::json text = nlohmann::json::parse(answer.json, nullptr, false);
    if (!text.is_string()) return "<not a JSON string: " + answer.json + ">";
    return text.get<std::string>();
  }
};
