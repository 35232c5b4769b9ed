/*
 * Builds the per-user data folder from APPDATA or a fallback root, a fixed folder name and the
 * build's environment word, and derives each stored file's path from it. Every call works the path
 * out afresh. Only ensure_data_dir touches the disk.
 */
#include "config.hpp"

#include "build_info.hpp"
#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/files.hpp"

namespace config {

std::filesystem::path data_dir() {
  // value_or takes its argument by value, so fallback_data_root runs even when APPDATA is set.
  std::filesystem::path root = os::env_path("APPDATA").value_or(os::fallback_data_root());
  return root / "VelmoraWin" / build_info::environment;
}

Result<std::filesystem::path> ensure_data_dir() {
  std::filesystem::path dir = data_dir();
  // A creation error becomes the system's error text; an existing folder is returned as it is.
  if (auto error = os::create_directories(dir)) return fail(os::error_text(*error));
  return dir;
}

std::filesystem::path token_path() { return data_dir() / "token.bin"; }
std::filesystem::path account_path() { return data_dir() / "account.json"; }
std::filesystem::path settings_path() { return data_dir() / "settings.json"; }
std::filesystem::path proxy_backup_path() { return data_dir() / "proxy-backup.json"; }
std::filesystem::path subscription_path() { return data_dir() / "subscription.json"; }
std::filesystem::path device_identity_path() { return data_dir() / "device-identity.bin"; }

}  // namespace config
