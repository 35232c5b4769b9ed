/*
 * POSIX lookups of per-user folders, each taken from an XDG variable when it holds an absolute
 * path, otherwise built under the home folder.
 */
#include "os/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace os {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

namespace {

// HOME when set and non-empty, else the password entry's home, else "/".
std::filesystem::path home_dir() {
  std::filesystem::path home;
  if (auto from_env = env_path("HOME"); from_env && !from_env->empty()) {
    home = *from_env;
  } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    home = entry->pw_dir;
  } else {
    home = "/";
  }
  return home;
}

}  // namespace

std::filesystem::path fallback_data_root() {
  // A relative or empty XDG_DATA_HOME is ignored in favour of ~/.local/share.
  if (auto xdg = env_path("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg;
  return home_dir() / ".local" / "share";
}

std::filesystem::path user_config_dir() {
  if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return *xdg / "velmora";
  return home_dir() / ".config" / "velmora";
}

}  // namespace os
