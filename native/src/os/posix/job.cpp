#include "os/job.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/process_state.hpp"

// The job stand-in: a watchdog process per job, forked from the program before the child exists, that leads the
// process group the child is then started in and waits on a pipe whose only writing end the program holds. Closing
// the handle, or the program's end in any way (kill -9 included, since the system closes a dead process's files),
// wakes the watchdog, which kills its whole group, itself included. A child being started holds a copy of that
// writing end until it runs its program, by which time it has joined the group, so even a death of the program in
// the middle of the start leaves nothing behind.
namespace os {

struct JobObject::State {
  pid_t watchdog = -1;
  int guard = -1;
  ~State() {
    ::close(guard);
    // The watchdog's process id names the group; it stays ours, and cannot be reused, until the watchdog is
    // reaped here, after its kill.
    int status = 0;
    while (::waitpid(watchdog, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

JobObject::JobObject(std::unique_ptr<State> state) : state_(std::move(state)) {}
JobObject::JobObject(JobObject&&) noexcept = default;
JobObject& JobObject::operator=(JobObject&&) noexcept = default;
JobObject::~JobObject() = default;

void JobObject::terminate(unsigned) noexcept {
  if (state_) ::kill(-state_->watchdog, SIGKILL);
}

namespace {

// Runs in the forked watchdog: only async-signal-safe calls from here on.
[[noreturn]] void watch(int guard) {
  if (::setpgid(0, 0) != 0) ::_exit(1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTSTP}) ::sigaction(signal_number, &ignore, nullptr);
  if (guard != 3) {
    ::dup2(guard, 3);
    guard = 3;
  }
  // Hold no copy of the program's other files (another job's guard among them) and none of its terminal.
  int null_device = ::open("/dev/null", O_RDWR);
  if (null_device >= 0) {
    for (int fd = 0; fd < 3; ++fd) ::dup2(null_device, fd);
  }
  ::close_range(4, ~0U, 0);
  char byte;
  for (;;) {
    ssize_t got = ::read(guard, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

// A watchdog leading its own process group, or nothing when any step is refused.
std::unique_ptr<JobObject::State> start_watchdog() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  pid_t watchdog = ::fork();
  if (watchdog < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return nullptr;
  }
  if (watchdog == 0) watch(ends[0]);
  ::close(ends[0]);
  auto state = std::make_unique<JobObject::State>();
  state->watchdog = watchdog;
  state->guard = ends[1];
  // The group must exist before a child can join it; whichever of the two calls comes first makes it.
  ::setpgid(watchdog, watchdog);
  if (::getpgid(watchdog) != watchdog) return nullptr;
  return state;
}

}  // namespace

std::variant<JobbedChild, int> spawn_in_kill_on_close_job(const SpawnRequest& request) {
  std::unique_ptr<JobObject::State> job = start_watchdog();
  auto spawned = spawn_hidden_in_group(request, job ? job->watchdog : 0);
  if (auto* error = std::get_if<int>(&spawned)) return *error;
  std::optional<JobObject> held;
  if (job) held.emplace(std::move(job));
  return JobbedChild{std::move(std::get<ChildProcess>(spawned)), std::move(held)};
}

}  // namespace os
