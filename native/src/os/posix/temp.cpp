#include "os/temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/environment.hpp"
#include "os/files.hpp"

namespace os {

std::filesystem::path temp_dir() {
  if (auto from_env = env_path("TMPDIR"); from_env && !from_env->empty()) return *from_env;
  return "/tmp";
}

std::optional<int> create_private_directory(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto error = os::create_directories(path.parent_path())) return error;
  }
  if (::mkdir(path.c_str(), 0700) == 0) return std::nullopt;
  if (errno != EEXIST) return errno;
  // Someone else may have put a folder, or a link to one, under this name in the shared temporary folder first.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return EEXIST;
  return std::nullopt;
}

}  // namespace os
