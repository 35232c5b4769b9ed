/*
 * Removes files and folders left by processes that no longer run. writer_of_file and
 * writer_of_folder take a process id out of known name shapes. is_dead_and_ours then requires a
 * non-zero id, an entry owned by the current user and a process that is not running.
 * remove_dead_in scans the data folder flat, the user folder with its sub-folders, and the
 * temporary folder for work folders only. Any error while listing ends that folder's scan
 * silently.
 */
#include "leftovers.hpp"

#include <system_error>

#include "config.hpp"
#include "os/environment.hpp"
#include "os/files.hpp"
#include "os/process.hpp"
#include "os/temp.hpp"

namespace leftovers {
namespace {

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "PID-N", both decimal; the process id as a number.
std::optional<unsigned long> process_and_serial(std::string_view text) {
  // Splits at the first dash, so "1234-5" gives pid "1234" and serial "5"; a second dash lands in
  // the serial and fails its digit check.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = text.substr(0, dash);
  // Both parts must be non-empty and all digits, and the pid may have at most ten digits.
  if (!all_digits(pid) || pid.size() > 10 || !all_digits(text.substr(dash + 1))) return std::nullopt;
  return std::stoul(std::string(pid));
}

bool is_dead_and_ours(const std::filesystem::path& path, std::optional<unsigned long> writer) {
  // Process id 0 is never taken as a writer, so such a name is always kept.
  return writer && *writer != 0 && os::owned_by_current_user(path) && !os::process_running(*writer);
}

void remove_dead_files(const std::filesystem::path& folder, bool with_sub_folders) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    // symlink_status describes a link itself, which is neither a regular file nor a folder here,
    // so links are skipped and never followed.
    const std::filesystem::file_status status = it->symlink_status(ec);
    if (ec) return;
    if (std::filesystem::is_regular_file(status)) {
      if (is_dead_and_ours(path, writer_of_file(path.filename().string()))) os::remove_file(path);
    } else if (with_sub_folders && std::filesystem::is_directory(status) && os::owned_by_current_user(path)) {
      // Descends only into sub-folders owned by the current user.
      remove_dead_files(path, true);
    }
  }
}

void remove_dead_work_folders(const std::filesystem::path& temp_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    const std::filesystem::file_status status = it->symlink_status(ec);
    if (ec) return;
    if (!std::filesystem::is_directory(status)) continue;
    if (is_dead_and_ours(path, writer_of_folder(path.filename().string()))) {
      std::error_code ignored;
      // Failures are dropped; what stays is tried again by a later scan.
      std::filesystem::remove_all(path, ignored);
    }
  }
}

}  // namespace

std::optional<unsigned long> writer_of_file(std::string_view name) {
  constexpr std::string_view key = "user-protection.key.new-";
  if (name.starts_with(key)) return process_and_serial(name.substr(key.size()));
  // The atomic writer's: the name of the file it replaces, then the marker.
  constexpr std::string_view marker = ".tmp-";
  const std::size_t at = name.rfind(marker);
  // rfind uses the last marker, so "a.tmp-x.tmp-12-3" yields 12; at == 0 refuses a name that
  // starts with the marker and so names no replaced file.
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return process_and_serial(name.substr(at + marker.size()));
}

std::optional<unsigned long> writer_of_folder(std::string_view name) {
  constexpr std::string_view prefix = "velmora-xray-";
  if (!name.starts_with(prefix)) return std::nullopt;
  return process_and_serial(name.substr(prefix.size()));
}

void remove_dead_in(const std::filesystem::path& data_dir, const std::filesystem::path& user_dir,
                    const std::filesystem::path& temp_dir) {
  // The data folder is scanned without sub-folders, the user folder with them.
  remove_dead_files(data_dir, false);
  remove_dead_files(user_dir, true);
  remove_dead_work_folders(temp_dir);
}

void remove_dead() { remove_dead_in(config::data_dir(), os::user_config_dir(), os::temp_dir()); }

}  // namespace leftovers
