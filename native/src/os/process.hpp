#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Starting and ending hidden child processes whose standard error the program reads.
namespace os {

// The running executable's full path, when the system can tell it.
std::optional<std::filesystem::path> current_exe();

// The program's process id.
unsigned long current_process_id();

// Whether a process with this id runs (or has ended but is still held by its parent); a process the system will
// not tell about counts as running.
bool process_running(unsigned long pid);

// How the names of executable files end on this system: "" on POSIX, ".exe" on Windows.
const char* executable_suffix();

// The read end of a pipe; closed when it goes out of scope.
class PipeReader {
 public:
  struct State;
  explicit PipeReader(std::unique_ptr<State> state);
  PipeReader(PipeReader&&) noexcept;
  PipeReader& operator=(PipeReader&&) noexcept;
  ~PipeReader();
  // Up to `size` bytes; 0 at the end of the stream, or the error code.
  std::variant<std::size_t, int> read(char* buffer, std::size_t size);

 private:
  std::unique_ptr<State> state_;
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::filesystem::path working_dir;
  // Added to the program's own environment.
  std::string extra_env_name;
  std::filesystem::path extra_env_value;
};

// A started child: its process (and on Windows its main-thread) handle and the read end of its standard error.
class ChildProcess {
 public:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);
  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Closes the handles; the process itself goes on running.
  ~ChildProcess();
  State& state() { return *state_; }
  // The process id.
  unsigned long id() const;
  // The standard-error pipe, handed over once.
  std::optional<PipeReader> take_stderr();
  // Kills the process, waits until it has ended and releases it; every error is ignored.
  void kill_and_wait() noexcept;

 private:
  std::unique_ptr<State> state_;
};

// Starts the program without a window, in its working folder, standard input inherited, standard output to the
// null device and standard error to a new pipe. Answers the error code when it cannot be started.
std::variant<ChildProcess, int> spawn_hidden(const SpawnRequest& request);

}  // namespace os
