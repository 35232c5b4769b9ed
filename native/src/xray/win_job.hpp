#pragma once
#include <optional>

#include "os/job.hpp"
#include "os/process.hpp"

// The kill-on-close job that holds the running sidecar, so that it never outlives the program.
namespace xray::win_job {

class JobHandle {
 public:
  // A new job with the kill-on-close limit that holds the child, or nothing when it cannot be set up.
  static std::optional<JobHandle> assign(os::ChildProcess& child);
  // Ends every process in the job with exit code 1; the result is ignored.
  void terminate() noexcept;

 private:
  explicit JobHandle(os::JobObject job) : job_(std::move(job)) {}
  // Dropping the handle closes the job, which ends whatever is still in it.
  os::JobObject job_;
};

}  // namespace xray::win_job
