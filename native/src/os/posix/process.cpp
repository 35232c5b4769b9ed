/*
 * Process helpers for POSIX: the current executable, whether a process id is alive, and starting a
 * child whose stdout goes to /dev/null and whose stderr is read through a PipeReader.
 * spawn_hidden_in_group builds posix_spawn file actions and attributes, puts the child in the
 * requested process group with default signal handling and an empty mask, and hands back a
 * ChildProcess owning its pid and stderr reader. kill_and_wait kills and reaps the child at most
 * once.
 */
#include "os/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "os/posix/process_state.hpp"

extern char** environ;

namespace os {

std::optional<std::filesystem::path> current_exe() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_running(unsigned long pid) {
  // Pid 0 would address the caller's own process group, and larger values would not fit pid_t.
  // Signal 0 sends nothing; EPERM means the process exists under another user.
  if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

const char* executable_suffix() { return ""; }

PipeReader::State::~State() {
  if (fd >= 0) ::close(fd);
}

PipeReader::PipeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

// Returns 0 at end of file, when every writer of the child's stderr has closed it; EINTR is
// retried and other errors come back as errno.
std::variant<std::size_t, int> PipeReader::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(state_->fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return errno;
  }
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

unsigned long ChildProcess::id() const { return static_cast<unsigned long>(state_->pid); }

std::optional<PipeReader> ChildProcess::take_stderr() {
  std::optional<PipeReader> pipe = std::move(state_->stderr_pipe);
  // The moved-from optional is still engaged, so it is reset; a second call returns nothing.
  state_->stderr_pipe.reset();
  return pipe;
}

void ChildProcess::kill_and_wait() noexcept {
  // A moved-from object has no state, and the reaped flag makes repeat calls do nothing.
  if (!state_ || state_->reaped) return;
  ::kill(state_->pid, SIGKILL);
  int status = 0;
  while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  state_->reaped = true;
  // Closes the stderr reader after reaping.
  state_->stderr_pipe.reset();
}

namespace {

// Everything posix_spawn needs, released by scope.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  // Each flag records a successful init, so the destructor destroys only what was set up.
  bool actions_ready = false;
  bool attributes_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }
};

struct PipeEnds {
  // -1 marks an end that is closed or handed on, which the destructor skips.
  int fds[2] = {-1, -1};
  ~PipeEnds() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

std::vector<std::string> child_environment(const SpawnRequest& request) {
  std::vector<std::string> entries;
  const std::string prefix = request.extra_env_name + "=";
  // Every entry starting with "NAME=" is dropped and one is appended below, so the child sees
  // exactly one definition of the extra variable.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*entry);
  }
  entries.push_back(prefix + request.extra_env_value.string());
  return entries;
}

// The pointers point into texts, which must outlive them and not be resized; the list ends with
// the nullptr that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

// Group 0 makes the child lead a new group of its own.
std::variant<ChildProcess, int> spawn_hidden(const SpawnRequest& request) { return spawn_hidden_in_group(request, 0); }

std::variant<ChildProcess, int> spawn_hidden_in_group(const SpawnRequest& request, pid_t group) {
  PipeEnds pipe;
  // Both ends are close-on-exec; the dup2 onto stderr makes a copy without that flag, so only fd 2
  // carries the pipe into the program. Standard input is left as inherited.
  if (::pipe2(pipe.fds, O_CLOEXEC) != 0) return errno;

  SpawnSetup setup;
  if (int error = posix_spawn_file_actions_init(&setup.actions)) return error;
  setup.actions_ready = true;
  if (int error = posix_spawnattr_init(&setup.attributes)) return error;
  setup.attributes_ready = true;

  int error = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(&setup.actions, pipe.fds[1], STDERR_FILENO);
  if (error == 0) error = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
  // A process group apart from the program's, so that ending the job reaches whatever the child starts, and signals
  // meant for the program's terminal group do not reach the child. Signal handling starts from the defaults.
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  if (error == 0) {
    error = posix_spawnattr_setflags(&setup.attributes,
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (error == 0) error = posix_spawnattr_setpgroup(&setup.attributes, group);
  if (error == 0) error = posix_spawnattr_setsigmask(&setup.attributes, &no_signals);
  if (error == 0) error = posix_spawnattr_setsigdefault(&setup.attributes, &all_signals);
  if (error != 0) return error;

  std::vector<std::string> arguments{request.program.string()};
  arguments.insert(arguments.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> environment = child_environment(request);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  pid_t pid = -1;
  // posix_spawn does no PATH search, so the program must be given as a path.
  error = posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (error != 0) return error;

  ::close(pipe.fds[1]);
  pipe.fds[1] = -1;
  auto state = std::make_unique<ChildProcess::State>();
  state->pid = pid;
  auto reader_state = std::make_unique<PipeReader::State>();
  reader_state->fd = pipe.fds[0];
  pipe.fds[0] = -1;
  state->stderr_pipe.emplace(std::move(reader_state));
  return ChildProcess(std::move(state));
}

}  // namespace os
