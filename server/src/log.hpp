#pragma once
// Log lines from many request threads: each line reaches its stream whole, never interleaved with
// another thread's.
#include <ostream>
#include <string>

namespace velmora {

// Writes `line` and a newline as one piece, then flushes.
void write_line(std::ostream& out, const std::string& line);
// "velmora-server: <message>" on standard error.
void log_error(const std::string& message);
// "velmora-server: warning: <message>" on standard error.
void log_warning(const std::string& message);

}  // namespace velmora
