#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Whole-file operations with the system's own error codes, so callers can word and classify failures.
namespace os {

// The whole file as bytes, or the error code.
std::variant<std::string, int> read_file(const std::filesystem::path& path);

// Replaces the file with exactly these bytes: they go to a new file in the same folder,
// which is then renamed over the old one, so a failed write never leaves a damaged file.
// Answers the error code on failure.
std::optional<int> write_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder with every missing parent; an existing folder is fine.
std::optional<int> create_directories(const std::filesystem::path& path);

// Deletes a file, ignoring every failure.
void remove_file(const std::filesystem::path& path) noexcept;

// Whether the file or folder itself (a link is never followed) is the current user's own: on POSIX its owner is the
// user and it is no link; on Windows everything in the user's own folders is, so only links are refused.
bool owned_by_current_user(const std::filesystem::path& path);

// The path as text, the way the system shows it to a person.
std::string display_path(const std::filesystem::path& path);

}  // namespace os
