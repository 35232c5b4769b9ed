#pragma once
#include <string>

#include "app_handle.hpp"
#include "result.hpp"

// The tunnel engine as the command surface sees it; ConnectionManager is the one real engine,
// tests of the command surface put a scripted one in its place.
class Tunnel {
 public:
  virtual ~Tunnel() = default;
  // The whole connect: orphan check, sidecar start, port wait, tunnel check, system proxy.
  virtual Status connect(const AppHandle& app, const std::string& config_text) = 0;
  // Stops the sidecar and puts the user's proxy values back. Never fails.
  virtual void disconnect() = 0;
  // The same as disconnect, for the program's exit.
  virtual void shutdown() = 0;
  // Repairs a system proxy that a run which died while connected left pointing at our ports.
  virtual void heal_orphan() = 0;
  // The sidecar's last error lines joined with "\n", or the empty text.
  virtual std::string last_xray_stderr() const = 0;
};
