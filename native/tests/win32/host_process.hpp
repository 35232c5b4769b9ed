#pragma once
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A process (the host, with the test control on) with lines to its standard input and its output lines collected.
class HostProcess {
 public:
  HostProcess(const std::filesystem::path& executable, const std::vector<std::string>& args = {},
              const std::filesystem::path& working_dir = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(const std::string& line);
  // The first output line (from `from` on) that starts with `prefix`, once it is there.
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(20),
                                      size_t from = 0);
  // Sends the command and waits for the first line after it that starts with `prefix`.
  std::optional<std::string> ask(const std::string& command, const std::string& prefix);
  // The exit code, once the process has ended (nothing when it does not end in time).
  std::optional<DWORD> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<std::string> lines() const;
  DWORD id() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};
