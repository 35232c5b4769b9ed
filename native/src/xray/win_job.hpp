#pragma once
#include "os/job.hpp"

// The kill-on-close job that holds the running sidecar, so that it never outlives the program.
namespace xray::win_job {

class JobHandle {
 public:
  // The kill-on-close job that the sidecar was started in.
  explicit JobHandle(os::JobObject job) : job_(std::move(job)) {}
  // Ends every process in the job with exit code 1; the result is ignored.
  void terminate() noexcept;

 private:
  // Dropping the handle closes the job, which ends whatever is still in it.
  os::JobObject job_;
};

}  // namespace xray::win_job
