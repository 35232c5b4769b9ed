#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

// What processes of ours that were killed leave behind: the temporary files of the atomic writer (beside the store,
// the settings and the proxy backup, and among the per-user files of the stand-ins), a half-made protection key,
// and the sidecar's work folders, whose configuration names the node's user id. Each name carries the id of the
// process that made it.
namespace leftovers {

// The id of the process that made an entry of this name, when it is one of ours: "NAME.tmp-PID-N" (the atomic
// writer), "user-protection.key.new-PID-N" (the protection key) and, for folders, "velmora-xray-PID-N".
std::optional<unsigned long> writer_of_file(std::string_view name);
std::optional<unsigned long> writer_of_folder(std::string_view name);

// Removes, in the data folder, the per-user folder of the stand-ins (with its sub-folders) and the temporary folder,
// every entry of ours that belongs to the current user and whose process no longer runs. Errors are ignored: what
// cannot be removed now is tried again at the next start.
void remove_dead();

// The same in the given folders, for the tests.
void remove_dead_in(const std::filesystem::path& data_dir, const std::filesystem::path& user_dir,
                    const std::filesystem::path& temp_dir);

}  // namespace leftovers
