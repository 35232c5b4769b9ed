/*
 * Gathers system facts from Linux files and the environment: total memory from /proc/meminfo, the
 * distribution name from os-release, the interface language as a BCP 47 tag from the locale
 * variables, and the IANA time zone from TZ or /etc/localtime. Each gives nothing, or 0 for
 * memory, when its source is absent or does not parse.
 */
#include "os/system_info.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace os {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty count alike.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A value of an os-release line: quotes removed, and inside double quotes the shell's backslash escapes.
std::string unquote(std::string_view value) {
  // Single quotes keep their content as it is, with no escapes.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the next character kept, so "a\"b" gives a"b; a trailing lone
      // backslash stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

std::optional<std::string> pretty_name(const char* path) {
  std::ifstream file(path);
  std::string line;
  constexpr std::string_view key = "PRETTY_NAME=";
  while (std::getline(file, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = unquote(std::string_view(line).substr(key.size()));
    // An empty PRETTY_NAME ends the search in this file.
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// "zh_CN.UTF-8" -> "zh-CN", "sr_RS@latin" -> "sr-RS"; "C", "POSIX" and anything else that is no
// language tag give nothing.
std::optional<std::string> bcp47_from_posix_locale(std::string_view name) {
  // Codeset and modifier go first, leaving "zh_CN" from "zh_CN.UTF-8".
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag;
  for (char c : name) {
    if (c == '_') {
      tag += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-') {
      tag += c;
    } else {
      return std::nullopt;
    }
  }
  // Rejects tags like "-US" left by a name such as "_US".
  if (tag.front() == '-' || tag.back() == '-') return std::nullopt;
  return tag;
}

// The zone name inside a path of the zone database ("/usr/share/zoneinfo/Asia/Shanghai").
std::optional<std::string> zone_from_path(const std::string& path) {
  constexpr std::string_view marker = "zoneinfo/";
  std::size_t at = path.rfind(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string name = path.substr(at + marker.size());
  // "right/Asia/Shanghai" gives "Asia/Shanghai".
  for (std::string_view variant : {"posix/", "right/"}) {
    if (name.rfind(variant, 0) == 0) name.erase(0, variant.size());
  }
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::uint64_t total_memory_bytes() {
  std::ifstream file("/proc/meminfo");
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind("MemTotal:", 0) != 0) continue;
    std::istringstream fields(line.substr(9));
    std::uint64_t kib = 0;
    std::string unit;
    // The line gives kibibytes, so 16384000 kB is returned as 16777216000 bytes.
    if (!(fields >> kib >> unit) || unit != "kB") return 0;
    return kib * 1024;
  }
  return 0;
}

std::optional<std::string> os_version_text() {
  if (auto name = pretty_name("/etc/os-release")) return name;
  return pretty_name("/usr/lib/os-release");
}

std::optional<std::string> preferred_ui_language() {
  if (auto list = non_empty_env("LANGUAGE")) {
    std::string_view entries = *list;
    while (!entries.empty()) {
      std::string_view entry = entries.substr(0, entries.find(':'));
      if (auto tag = bcp47_from_posix_locale(entry)) return tag;
      // min covers the last entry, which has no colon after it; empty entries from "::" are
      // skipped.
      entries.remove_prefix(std::min(entries.size(), entry.size() + 1));
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first variable that is set decides, so LC_ALL=C gives nothing without looking at LANG.
    if (auto value = non_empty_env(name)) return bcp47_from_posix_locale(*value);
  }
  return std::nullopt;
}

std::optional<std::string> iana_time_zone() {
  if (auto tz = non_empty_env("TZ")) {
    // A leading colon is dropped: ":Europe/Paris" gives "Europe/Paris". An absolute path goes
    // through zone_from_path; if that fails, /etc/localtime decides.
    std::string name = tz->front() == ':' ? tz->substr(1) : *tz;
    if (!name.empty() && name.front() != '/') return name;
    if (auto zone = zone_from_path(name)) return zone;
  }
  std::error_code ec;
  // A regular file rather than a link there gives an error and so nothing.
  std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (ec) return std::nullopt;
  return zone_from_path(target.string());
}

}  // namespace os
