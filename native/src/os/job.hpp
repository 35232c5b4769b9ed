#pragma once
#include <memory>
#include <optional>
#include <variant>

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

// A child started inside its job; `job` is none when the system refused to set the job up.
struct JobbedChild {
  ChildProcess child;
  std::optional<JobObject> job;
};

// Starts the program as spawn_hidden does, inside a new job with the kill-on-close limit that exists before the
// program runs its first instruction, so no moment of the start leaves a child that can outlive ours. When the job
// cannot be set up the child runs outside any job. Answers the error code when the program cannot be started.
std::variant<JobbedChild, int> spawn_in_kill_on_close_job(const SpawnRequest& request);

}  // namespace os
