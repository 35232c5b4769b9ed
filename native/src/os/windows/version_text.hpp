#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace os::windows {

// What the system says about its own release: the kernel's version numbers and the registry's names for it.
struct VersionFacts {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::optional<std::uint32_t> update_revision;  // "UBR"
  std::string product_name;                      // "ProductName", e.g. "Windows 10 Pro"
  std::string display_version;                   // "DisplayVersion" (or the older "ReleaseId"), e.g. "22H2"
};

// "Windows 11 Pro 23H2 (10.0.22631.2861)"; nothing when not even the version numbers are known.
std::optional<std::string> describe_version(const VersionFacts& facts);

}  // namespace os::windows
