#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app_shell.hpp"

// A window that records what was asked of it, and can be told to fail every step.
class RecordingWindow : public Window {
 public:
  Status show() override { return step("show"); }
  Status unminimize() override { return step("unminimize"); }
  Status set_focus() override { return step("focus"); }
  Status hide() override { return step("hide"); }
  Result<bool> is_minimized() override {
    steps.emplace_back("is_minimized");
    if (failing) return fail("is_minimized failed");
    return minimized;
  }

  std::vector<std::string> steps;
  bool failing = false;
  bool minimized = false;

 private:
  Status step(const char* name) {
    steps.emplace_back(name);
    if (failing) return fail(std::string(name) + " failed");
    return {};
  }
};

// The shell faked: one window "main" (or none), and a record of events and exit requests.
class RecordingShell : public Shell {
 public:
  std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
  std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path&) const override {
    return std::nullopt;
  }

  Window* window(std::string_view label) override {
    if (!has_main || label != "main") return nullptr;
    return &main;
  }

  Status emit(std::string_view event, const nlohmann::json& payload) override {
    emitted.emplace_back(std::string(event), payload);
    return {};
  }

  void request_exit(int code) override {
    exit_codes.push_back(code);
    quitting_seen_at_exit = quitting != nullptr && quitting->load();
  }

  RecordingWindow main;
  bool has_main = true;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  std::vector<int> exit_codes;
  // Lets a test see whether the flag was already set when the exit was asked for.
  std::shared_ptr<std::atomic<bool>> quitting;
  bool quitting_seen_at_exit = false;
};
