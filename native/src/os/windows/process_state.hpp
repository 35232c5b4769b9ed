#pragma once
#include <windows.h>

#include <optional>
#include <variant>

#include "os/process.hpp"

// What the Windows implementations of os/process.hpp and os/job.hpp share about a child.
namespace os {

struct PipeReader::State {
  HANDLE handle = nullptr;
  ~State();
};

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD id = 0;
  std::optional<PipeReader> stderr_pipe;
  ~State();
};

// spawn_hidden with more process creation flags (CREATE_SUSPENDED, say).
std::variant<ChildProcess, int> spawn_hidden_with_flags(const SpawnRequest& request, DWORD extra_flags);

}  // namespace os
