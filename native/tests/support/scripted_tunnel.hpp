#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection.hpp"

// A one-shot latch: wait() blocks until open() has been called.
class Gate {
 public:
  void open();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// What a ScriptedTunnel does and what it saw; shared between the test and the tunnel that AppState owns.
struct TunnelScript {
  // Runs inside connect between its "connect begin" and "connect end" journal entries.
  std::function<Status(const std::string& config_text)> on_connect = [](const std::string&) { return Status{}; };
  std::function<void()> on_disconnect = [] {};
  std::function<void()> on_heal_orphan = [] {};
  std::function<void()> on_shutdown = [] {};
  std::string last_stderr;

  // Entries in the order the calls happened: "connect begin <config>", "connect end <config>",
  // "disconnect", "heal_orphan", "shutdown", "last_xray_stderr".
  std::vector<std::string> journal() const;
  const AppHandle* last_app() const;
  int most_concurrent_connects() const;

  void record(std::string entry);
  mutable std::mutex mutex;
  std::vector<std::string> entries;
  const AppHandle* app = nullptr;
  int connects_inside = 0;
  int most_inside = 0;
};

// The tunnel engine's place taken by a script, so the command surface is tested without a sidecar.
class ScriptedTunnel : public Tunnel {
 public:
  explicit ScriptedTunnel(std::shared_ptr<TunnelScript> script) : script_(std::move(script)) {}

  Status connect(const AppHandle& app, const std::string& config_text) override;
  void disconnect() override;
  void shutdown() override;
  void heal_orphan() override;
  std::string last_xray_stderr() const override;

 private:
  std::shared_ptr<TunnelScript> script_;
};
