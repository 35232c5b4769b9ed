#pragma once
#include <filesystem>
#include <optional>

// What the engine needs of the running application: the shell's path resolver.
// Either answer may be missing; callers then leave out what depends on it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The application's resource folder.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // A relative path resolved against the resource base directory.
  virtual std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const = 0;
};
