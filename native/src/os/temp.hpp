#pragma once
#include <filesystem>
#include <optional>

// The user's temporary folder and private folders inside it.
namespace os {

// The temporary folder as the system reports it.
std::filesystem::path temp_dir();

// Creates the folder with every missing parent, open to the current user alone. An existing folder is fine when it
// is the current user's own; on POSIX, where the temporary folder is shared between users, any other is refused.
std::optional<int> create_private_directory(const std::filesystem::path& path);

}  // namespace os
