#include "os/job.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/process_state.hpp"

// The job stand-in: a watchdog process per job, forked from the program, that waits on a pipe whose only writing
// end the program holds. Closing the handle, or the program's end in any way (kill -9 included, since the system
// closes a dead process's files), wakes the watchdog, which kills the job's process group and exits.
namespace os {

struct JobObject::State {
  pid_t group = -1;
  pid_t watchdog = -1;
  int guard = -1;
  ~State() {
    ::close(guard);
    // Waiting for the watchdog keeps the group's kill ahead of anything that may reap the group's leader after
    // us, so the kill can never reach a reused process id.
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
  if (state_) ::kill(-state_->group, SIGKILL);
}

namespace {

// Runs in the forked watchdog: only async-signal-safe calls from here on.
[[noreturn]] void watch(int guard, pid_t group) {
  ::setpgid(0, 0);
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
  ::kill(-group, SIGKILL);
  ::_exit(0);
}

}  // namespace

std::optional<JobObject> assign_to_kill_on_close_job(ChildProcess& child) {
  const pid_t group = child.state().pid;
  if (group <= 0 || child.state().reaped) return std::nullopt;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  pid_t watchdog = ::fork();
  if (watchdog < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (watchdog == 0) watch(ends[0], group);
  ::close(ends[0]);
  auto state = std::make_unique<JobObject::State>();
  state->group = group;
  state->watchdog = watchdog;
  state->guard = ends[1];
  return JobObject(std::move(state));
}

}  // namespace os
