/*
 * Builds one display line for the system's release from its kernel version numbers and the
 * registry's product and release names.
 */
#include "os/windows/version_text.hpp"

namespace os::windows {

std::optional<std::string> describe_version(const VersionFacts& facts) {
  // A major number of 0 means the numbers were never filled in, so no line is built at all.
  if (facts.major == 0) return std::nullopt;
  std::string numbers = std::to_string(facts.major) + "." + std::to_string(facts.minor) + "." + std::to_string(facts.build);
  if (facts.update_revision) numbers.append(".").append(std::to_string(*facts.update_revision));
  std::string name = facts.product_name;
  // Windows 11 kept Windows 10's product name in the registry; its builds start at 22000.
  constexpr std::string_view ten = "Windows 10";
  // For example, major 10, build 22631 and "Windows 10 Pro" give "Windows 11 Pro"; only the
  // leading "Windows 10" is replaced.
  if (facts.major == 10 && facts.build >= 22000 && name.starts_with(ten)) name.replace(0, ten.size(), "Windows 11");
  if (name.empty()) name = "Windows";
  if (!facts.display_version.empty()) name += " " + facts.display_version;
  return name + " (" + numbers + ")";
}

}  // namespace os::windows
