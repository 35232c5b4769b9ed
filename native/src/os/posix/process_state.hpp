#pragma once
#include <sys/types.h>

#include <optional>
#include <variant>

#include "os/process.hpp"

// What the POSIX stand-ins of os/process.hpp and os/job.hpp share about a child.
namespace os {

struct PipeReader::State {
  int fd = -1;
  ~State();
};

struct ChildProcess::State {
  pid_t pid = -1;
  std::optional<PipeReader> stderr_pipe;
  bool reaped = false;
};

// spawn_hidden with the child in the process group `group`, or leading a new group of its own when it is 0.
std::variant<ChildProcess, int> spawn_hidden_in_group(const SpawnRequest& request, pid_t group);

}  // namespace os
