#pragma once
#include <nlohmann/json.hpp>
#include <string_view>

#include "app_handle.hpp"
#include "result.hpp"

// A window of the running application.
class Window {
 public:
  virtual ~Window() = default;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status hide() = 0;
  virtual Result<bool> is_minimized() = 0;
};

// The desktop host as the portable side sees it; the GTK host implements it, tests fake it.
// Every member is called on the UI thread.
class Shell : public AppHandle {
 public:
  // The window with this label, or nullptr when there is none. The shell keeps it.
  virtual Window* window(std::string_view label) = 0;
  // Sends an event to every listener of the application (the page included).
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Asks the event loop to end the application with this exit code.
  virtual void request_exit(int code) = 0;
};
