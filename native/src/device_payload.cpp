/*
 * Builds the JSON bodies that describe this device. heartbeat_payload gives only the client id and
 * platform, and full_payload adds model, OS version, memory, app version, locale and time zone to
 * that. query_system_facts reads those values from the operating-system layer. A missing text gets
 * a fixed default, and a present one is cut to a maximum length by unicode_text::first_chars.
 */
#include "device_payload.hpp"

#include "app_info.hpp"
#include "build_info.hpp"
#include "os/system_info.hpp"
#include "unicode_text.hpp"

namespace {

constexpr std::size_t locale_chars = 20;
constexpr std::size_t os_version_chars = 64;
constexpr std::size_t time_zone_chars = 64;
constexpr std::string_view default_os_version = "windows";

// Only a missing value takes the fallback; a present but empty string stays empty rather than
// becoming the default.
std::string cut_or(const std::optional<std::string>& text, std::size_t count, std::string_view fallback) {
  if (!text) return std::string(fallback);
  return unicode_text::first_chars(*text, count);
}

}  // namespace

SystemFacts query_system_facts() {
  return SystemFacts{os::total_memory_bytes(), os::os_version_text(), os::preferred_ui_language(),
                     os::iana_time_zone()};
}

nlohmann::json heartbeat_payload(const std::string& client_uuid) {
  nlohmann::json payload = nlohmann::json::object();
  payload["clientUuid"] = unicode_text::lossy(client_uuid);
  payload["platform"] = product_platform;
  return payload;
}

nlohmann::json full_payload(const std::string& client_uuid, const SystemFacts& facts) {
  nlohmann::json payload = heartbeat_payload(client_uuid);
  payload["model"] = std::string("Windows PC (x64)");
  payload["osVersion"] = cut_or(facts.os_version, os_version_chars, default_os_version);
  // Shifting by 20 divides by 1 MiB and rounds down, so 8589934592 bytes give 8192; anything under
  // 1 MiB, including an unknown size of 0, leaves memoryMb out.
  if (std::uint64_t memory_mb = facts.total_memory_bytes >> 20; memory_mb != 0) payload["memoryMb"] = memory_mb;
  payload["appVersion"] = build_info::version;
  payload["locale"] = cut_or(facts.ui_language, locale_chars, "en-US");
  payload["timezone"] = cut_or(facts.time_zone, time_zone_chars, "UTC");
  return payload;
}
