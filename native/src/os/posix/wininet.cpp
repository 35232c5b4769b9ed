#include "os/wininet.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "os/environment.hpp"
#include "os/files.hpp"

namespace os {

// There is no WinINet here: each notice is appended as one line with the option number to "wininet-notices.log"
// beside the registry stand-in, where a test (or a person) can see which notices went out and in what order.
void internet_set_option(unsigned long option) noexcept {
  try {
    const std::filesystem::path folder = user_config_dir();
    if (os::create_directories(folder)) return;
    const std::filesystem::path log = folder / "wininet-notices.log";
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = std::to_string(option) + "\n";
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // A notice that cannot be recorded is lost, as a failed InternetSetOptionW is.
  }
}

}  // namespace os
