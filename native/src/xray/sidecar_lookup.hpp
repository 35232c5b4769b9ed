#pragma once
#include <filesystem>
#include <optional>

// Where the sidecar executable and its geo data are looked for, and in which order.
namespace xray {

struct LookupPlaces {
  // The running executable's folder.
  std::optional<std::filesystem::path> exe_dir;
  // The shell's resource folder.
  std::optional<std::filesystem::path> resource_dir;
  // "geo" resolved against the shell's resource base directory.
  std::optional<std::filesystem::path> resource_geo_dir;
  // The native source folder of the build machine, the development fallback.
  std::filesystem::path source_dir;
};

// The first candidate that is an existing regular file (links followed).
std::optional<std::filesystem::path> find_executable(const LookupPlaces& places);

// The first candidate folder holding both "geoip.dat" and "geosite.dat" as regular files.
std::optional<std::filesystem::path> find_geo_dir(const LookupPlaces& places);

}  // namespace xray
