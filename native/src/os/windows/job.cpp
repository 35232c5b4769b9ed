/*
 * Starts a child suspended, puts it in a job object whose closing kills the processes in it, and
 * only then resumes its main thread. JobObject owns the job handle, and dropping it closes the
 * handle and so ends the child. terminate ends the child sooner, with a chosen exit code. If the
 * job cannot be created or joined, the child still runs and the returned job is empty.
 */
#include "os/job.hpp"

#include <windows.h>

#include "os/windows/process_state.hpp"

namespace os {

static_assert(sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144, "the system's extended limit record");

struct JobObject::State {
  HANDLE job = nullptr;
  ~State() { CloseHandle(job); }
};

JobObject::JobObject(std::unique_ptr<State> state) : state_(std::move(state)) {}
JobObject::JobObject(JobObject&&) noexcept = default;
JobObject& JobObject::operator=(JobObject&&) noexcept = default;
JobObject::~JobObject() = default;

void JobObject::terminate(unsigned exit_code) noexcept {
  if (state_) TerminateJobObject(state_->job, exit_code);
}

namespace {

// A new job with the kill-on-close limit, or null when either step is refused.
HANDLE create_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

// The child is created suspended and joins the job before its first instruction runs, so it never runs outside it.
std::variant<JobbedChild, int> spawn_in_kill_on_close_job(const SpawnRequest& request) {
  auto spawned = spawn_hidden_with_flags(request, CREATE_SUSPENDED);
  if (auto* error = std::get_if<int>(&spawned)) return *error;
  ChildProcess child = std::move(std::get<ChildProcess>(spawned));
  HANDLE job = create_kill_on_close_job();
  if (job != nullptr && !AssignProcessToJobObject(job, child.state().process)) {
    CloseHandle(job);
    job = nullptr;
  }
  // ResumeThread answers (DWORD)-1 on failure; a child left suspended would never run, so it is
  // killed and the job closed before the error is returned.
  if (ResumeThread(child.state().thread) == static_cast<DWORD>(-1)) {
    const int error = static_cast<int>(GetLastError());
    child.kill_and_wait();
    if (job != nullptr) CloseHandle(job);
    return error;
  }
  std::optional<JobObject> held;
  if (job != nullptr) {
    auto state = std::make_unique<JobObject::State>();
    state->job = job;
    held.emplace(std::move(state));
  }
  return JobbedChild{std::move(child), std::move(held)};
}

}  // namespace os
