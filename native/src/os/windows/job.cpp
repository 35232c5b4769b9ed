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

std::optional<JobObject> assign_to_kill_on_close_job(ChildProcess& child) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return std::nullopt;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  const bool limited = SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  // The child joins the job even when the limit was refused; the job is only kept when both steps held.
  const bool assigned = child.state().process != nullptr && AssignProcessToJobObject(job, child.state().process);
  if (!limited || !assigned) {
    CloseHandle(job);
    return std::nullopt;
  }
  auto state = std::make_unique<JobObject::State>();
  state->job = job;
  return JobObject(std::move(state));
}

}  // namespace os
