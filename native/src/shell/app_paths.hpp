#pragma once
#include <filesystem>
#include <optional>

// Where the desktop hosts find what is packaged beside the executable (the sidecar, its geo data).
namespace app_paths {

// The executable's own folder.
std::optional<std::filesystem::path> resource_dir();
// A relative path resolved against the executable's folder.
std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative);

}  // namespace app_paths
