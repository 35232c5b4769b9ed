#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "connection.hpp"
#include "poison_mutex.hpp"

// The one tunnel engine of the process behind the connection mutex, the only lock between the
// UI thread and the workers that run connect and disconnect.
using ConnectionMutex = PoisonMutex<std::unique_ptr<Tunnel>>;

// What every user of a poisoned connection mutex that answers the page fails with.
inline constexpr std::string_view connection_lock_lost = "连接状态锁失效";

// The shell's managed state; built once at start-up and kept until the process ends.
struct AppState {
  explicit AppState(std::unique_ptr<Tunnel> engine)
      : connection(std::make_shared<ConnectionMutex>(std::move(engine))),
        quitting(std::make_shared<std::atomic<bool>>(false)),
        pages_lost(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

  // Shared so that a worker running a connection command keeps the engine alive beyond the call.
  std::shared_ptr<ConnectionMutex> connection;
  // Set only by the tray's quit item, just before it asks the shell to exit; the close handler
  // lets the window go only while it is true.
  std::shared_ptr<std::atomic<bool>> quitting;
  // Counts the pages lost with their engine's process. A connect carries the count of when it was asked for, so
  // that one asked for by a page that has gone since is not run.
  std::shared_ptr<std::atomic<std::uint64_t>> pages_lost;
};
