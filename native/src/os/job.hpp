#pragma once
#include <memory>
#include <optional>

#include "os/process.hpp"

// Job objects: a group of processes that ends when its last handle is closed, the program's own end included.
namespace os {

class JobObject {
 public:
  struct State;
  explicit JobObject(std::unique_ptr<State> state);
  JobObject(JobObject&&) noexcept;
  JobObject& operator=(JobObject&&) noexcept;
  // Closing the handle ends every process still in the job.
  ~JobObject();
  // Ends every process in the job with the exit code; errors are ignored.
  void terminate(unsigned exit_code) noexcept;

 private:
  std::unique_ptr<State> state_;
};

// A new job with the kill-on-close limit holding the child, or nothing when any step is refused.
std::optional<JobObject> assign_to_kill_on_close_job(ChildProcess& child);

}  // namespace os
