#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The app under test, started with its test control on and every GTK or GLib critical fatal: lines to its standard
// input drive it, the lines it writes are read back. Killed when it is dropped while it still runs.
class AppProcess {
 public:
  AppProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
             const std::filesystem::path& stderr_file);
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  void send(const std::string& line);
  // The first line not taken yet that begins with `prefix`, which is then taken; nothing when the time is up, or
  // once the app has ended (or closed its output) and nothing it wrote is left. Lines that do not match stay for
  // later waits, in whatever order.
  std::optional<std::string> wait_for(const std::string& prefix,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs the body as an async function in the page and answers "ok <JSON>" or "error <text>".
  std::string eval(const std::string& body);
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }

  // The exit code once the app has ended, or nothing when it is still running when the time is up (a limit of
  // zero looks once).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill_hard();
  pid_t pid() const { return pid_; }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  // Readable once the app has ended: its page processes may hold its output open after it, so the output's end
  // alone does not tell.
  int ended_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
  std::optional<int> exit_code_;
};
