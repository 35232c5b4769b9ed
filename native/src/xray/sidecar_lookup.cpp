/*
 * Searches fixed folders in a fixed order for the sidecar executable, and for a folder that holds
 * both geo data files, and returns the first hit. Places that LookupPlaces leaves empty are
 * skipped, and the candidates under source_dir are tried last.
 */
#include "xray/sidecar_lookup.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "os/process.hpp"

namespace xray {
namespace {

constexpr const char* kExecutableNames[] = {"xray.exe", "xray-x86_64-pc-windows-msvc.exe",
                                            "xray-x86_64-pc-windows-gnu.exe", "xray"};

bool is_file(const std::filesystem::path& path) {
  // An error, such as a path that cannot be read, counts as no file.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::optional<std::filesystem::path> find_executable(const LookupPlaces& places) {
  std::vector<std::filesystem::path> folders;
  if (places.exe_dir) folders.push_back(*places.exe_dir);
  if (places.resource_dir) folders.push_back(*places.resource_dir);
  folders.push_back(places.source_dir / "binaries");
  for (const auto& folder : folders) {
    // Folders take precedence over names: any listed name in an earlier folder wins over every
    // name in a later folder.
    for (const char* name : kExecutableNames) {
      if (is_file(folder / name)) return folder / name;
    }
  }
  // This path under source_dir is tried last, with the platform's executable suffix added to its
  // name.
  std::filesystem::path vendored = places.source_dir / (std::string("../Vendor/bin/xray") + os::executable_suffix());
  if (is_file(vendored)) return vendored;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_geo_dir(const LookupPlaces& places) {
  std::vector<std::filesystem::path> folders;
  if (places.resource_geo_dir) folders.push_back(*places.resource_geo_dir);
  if (places.exe_dir) {
    folders.push_back(*places.exe_dir / "geo");
    folders.push_back(*places.exe_dir / "resources" / "geo");
    folders.push_back(*places.exe_dir / ".." / "Resources" / "geo");
  }
  folders.push_back(places.source_dir / "resources" / "geo");
  folders.push_back(places.source_dir / "../Vendor/geo");
  folders.push_back(places.source_dir / "../Vendor/bin");
  for (const auto& folder : folders) {
    if (is_file(folder / "geoip.dat") && is_file(folder / "geosite.dat")) return folder;
  }
  return std::nullopt;
}

}  // namespace xray
