/*
 * Implements a test double for the tunnel engine whose behaviour comes from a TunnelScript shared
 * with the test. Each call appends a journal entry under the script's mutex and runs the matching
 * callback, and connect also records the AppHandle and how many connects overlap.
 */
#include "support/scripted_tunnel.hpp"

#include <algorithm>

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // open_ is set under the lock so a waiter checking the predicate cannot miss it; the notify
  // happens after the lock is released.
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

std::vector<std::string> TunnelScript::journal() const {
  std::lock_guard lock(mutex);
  return entries;
}

const AppHandle* TunnelScript::last_app() const {
  std::lock_guard lock(mutex);
  return app;
}

int TunnelScript::most_concurrent_connects() const {
  std::lock_guard lock(mutex);
  return most_inside;
}

void TunnelScript::record(std::string entry) {
  std::lock_guard lock(mutex);
  entries.push_back(std::move(entry));
}

Status ScriptedTunnel::connect(const AppHandle& app, const std::string& config_text) {
  {
    std::lock_guard lock(script_->mutex);
    script_->app = &app;
    // The count is raised before max is taken, so two connects inside at once make most_inside at
    // least 2.
    script_->most_inside = std::max(script_->most_inside, ++script_->connects_inside);
    script_->entries.push_back("connect begin " + config_text);
  }
  // The guard lowers connects_inside on every exit from connect, an exception from on_connect
  // included.
  struct Leave {
    TunnelScript& script;
    ~Leave() {
      std::lock_guard lock(script.mutex);
      --script.connects_inside;
    }
  } leave{*script_};
  // on_connect runs without the mutex held, so it can block, for example on a Gate, while other
  // calls still journal.
  Status result = script_->on_connect(config_text);
  script_->record("connect end " + config_text);
  return result;
}

void ScriptedTunnel::disconnect() {
  script_->record("disconnect");
  script_->on_disconnect();
}

void ScriptedTunnel::shutdown() {
  script_->record("shutdown");
  script_->on_shutdown();
}

void ScriptedTunnel::heal_orphan() {
  script_->record("heal_orphan");
  script_->on_heal_orphan();
}

std::string ScriptedTunnel::last_xray_stderr() const {
  script_->record("last_xray_stderr");
  return script_->last_stderr;
}
