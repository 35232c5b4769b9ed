#pragma once
#include <sys/types.h>

#include <optional>

#include "os/process.hpp"

// What the POSIX stand-ins of os/process.hpp and os/job.hpp share about a child.
namespace os {

struct PipeReader::State {
  int fd = -1;
  ~State();
};

struct ChildProcess::State {
  pid_t pid = -1;
  // The child leads its own process group, whose id is its pid.
  std::optional<PipeReader> stderr_pipe;
  bool reaped = false;
};

}  // namespace os
