#pragma once
#include <filesystem>

#include "result.hpp"

// Where the current user's data lives. Worked out anew on every call; nothing is cached.
namespace config {

// APPDATA (as the system gives it, even empty), else the per-user fallback, then "VelmoraWin"
// and the build's environment word. Creates nothing.
std::filesystem::path data_dir();

// The data folder after creating it with every missing parent, or the system's error text.
Result<std::filesystem::path> ensure_data_dir();

std::filesystem::path token_path();
std::filesystem::path account_path();
std::filesystem::path settings_path();
std::filesystem::path proxy_backup_path();
std::filesystem::path subscription_path();
std::filesystem::path device_identity_path();

}  // namespace config
