/*
 * POSIX file operations that report raw errno codes. read_file reads in 64 KiB chunks until end of
 * file. write_file writes to a temporary file in the target's folder and then renames it over the
 * target. The temporary name is the file name, ".tmp-", the process id, "-" and a random number,
 * the shape leftovers::writer_of_file parses.
 */
#include "os/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace os {
namespace {

// Closes the descriptor when the scope ends.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string temporary_name(const std::filesystem::path& path) {
  // One generator per thread, seeded once from random_device on first use.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
}

}  // namespace

std::variant<std::string, int> read_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of child processes started meanwhile.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return errno;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return errno;
  // Opening a folder read-only succeeds, so fstat is what reports it as EISDIR.
  if (S_ISDIR(info.st_mode)) return EISDIR;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      // An interrupted read is retried rather than reported.
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::optional<int> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temporary = path.parent_path() / temporary_name(path);
  int error = 0;
  {
    // O_EXCL refuses an existing name instead of overwriting it; mode 0600 leaves the new file
    // readable only by its owner.
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) {
      // The temporary file could not be made; try the file itself so that the error is the one
      // a person would expect (a folder in its place, a read-only folder) and nothing is left behind.
      error = errno;
      struct stat info {};
      // A folder at the target's place is reported as EISDIR; otherwise the open's own error is
      // returned.
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
      return error;
    }
    size_t written = 0;
    while (written < bytes.size()) {
      ssize_t put = ::write(file.fd, bytes.data() + written, bytes.size() - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      written += static_cast<size_t>(put);
    }
  }
  // The rename happens only after the descriptor has closed at the end of the block above, and
  // only when every byte was written.
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  return std::nullopt;
}

std::optional<int> create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec.value();
  return std::nullopt;
}

void remove_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat info {};
  // lstat checks the entry itself, and ownership is compared with the effective user id.
  return ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && info.st_uid == ::geteuid();
}

std::string display_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace os
