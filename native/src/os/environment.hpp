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

// A per-user folder outside the data folder for what stands in for the system's own per-user state on POSIX
// (the protection key, the registry values): $XDG_CONFIG_HOME/velmora, else ~/.config/velmora.
std::filesystem::path user_config_dir();

}  // namespace os
