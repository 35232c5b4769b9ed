/*
 * resource_dir takes the parent folder of os::current_exe's path and resolve_resource joins a
 * relative path onto it; both answer nothing when that path is unknown or has no parent.
 */
#include "app_paths.hpp"

#include "os/process.hpp"

namespace app_paths {

std::optional<std::filesystem::path> resource_dir() {
  std::optional<std::filesystem::path> executable = os::current_exe();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  return executable->parent_path();
}

std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) {
  std::optional<std::filesystem::path> base = resource_dir();
  if (!base) return std::nullopt;
  return *base / relative;
}

}  // namespace app_paths
