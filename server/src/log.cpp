/*
 * Puts all writes behind one process-wide mutex, and builds each line with its newline first, so
 * that a single write under the lock puts it out whole.
 */
#include "log.hpp"

#include <iostream>
#include <mutex>

namespace velmora {

void write_line(std::ostream& out, const std::string& line) {
    static std::mutex mutex;
    std::string whole = line + '\n';
    std::lock_guard lock(mutex);
    out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    out.flush();
}

void log_error(const std::string& message) { write_line(std::cerr, "velmora-server: " + message); }

void log_warning(const std::string& message) { write_line(std::cerr, "velmora-server: warning: " + message); }

}  // namespace velmora
