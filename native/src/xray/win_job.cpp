#include "xray/win_job.hpp"

namespace xray::win_job {

std::optional<JobHandle> JobHandle::assign(os::ChildProcess& child) {
  std::optional<os::JobObject> job = os::assign_to_kill_on_close_job(child);
  if (!job) return std::nullopt;
  return JobHandle(std::move(*job));
}

void JobHandle::terminate() noexcept { job_.terminate(1); }

}  // namespace xray::win_job
