/*
 * Passes termination to the job with exit code 1.
 */
#include "xray/win_job.hpp"

namespace xray::win_job {

void JobHandle::terminate() noexcept { job_.terminate(1); }

}  // namespace xray::win_job
