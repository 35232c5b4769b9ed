#pragma once
#include <optional>

namespace os::windows {

// Starts Winsock 2.2 for the process once; later calls answer the first call's outcome.
std::optional<int> start_winsock();

}  // namespace os::windows
