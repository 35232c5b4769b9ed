#pragma once
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"

namespace os {

// Runs a program found on the search path with these arguments, directly (no shell), its standard streams
// on the null device, and waits for it. Answers its exit code (-1 when a signal ended it), or nothing when
// no such program is found.
Result<std::optional<int>> run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace os
