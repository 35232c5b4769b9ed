#pragma once
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "worker_pool.hpp"

namespace commands {

// One answer to one call of the page.
struct Answer {
  // True when it fulfils the call, false when it rejects it.
  bool ok = false;
  // The value as compact JSON text; for a rejection the error text as a JSON string.
  std::string json;
};

// The shell's answer channel for one call. Called exactly once, on the UI thread for a synchronous
// command and on a worker thread for connection_connect and connection_disconnect.
using Reply = std::function<void(Answer)>;

// Picks the command by name, reads its arguments by their camelCase keys, runs it and answers.
class Handler {
 public:
  Handler(const AppHandle& app, AppState& state, std::size_t workers = 4);

  // Called by the shell on its UI thread, one call at a time in arrival order. Synchronous commands
  // run and answer before this returns; the two connection commands are queued on the workers.
  // A name that is not one of ours answers nothing and gives false, for the shell's own rejection.
  bool handle(std::string_view command, const nlohmann::json& args, const Reply& reply);

 private:
  void run_blocking(std::string_view failure_prefix, std::function<Status()> work, const Reply& reply);

  const AppHandle& app_;
  AppState& state_;
  // Last, so that it is dropped first: running jobs end while the rest is still there.
  WorkerPool workers_;
};

}  // namespace commands
