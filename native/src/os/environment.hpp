#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace os {

// The value of an environment variable exactly as the system holds it; nothing when unset.
std::optional<std::filesystem::path> env_path(const char* name);

// The per-user folder that takes the data root's place when APPDATA is not set
// (the user's temporary folder on Windows; the XDG data home on POSIX, whose temporary folder is shared).
std::filesystem::path fallback_data_root();

}  // namespace os
