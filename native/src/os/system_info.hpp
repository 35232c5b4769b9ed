#pragma once
#include <cstdint>
#include <optional>
#include <string>

// The machine facts that the device description reports. Each query asks the system anew.
namespace os {

// Total physical memory in bytes; 0 when the system does not say.
std::uint64_t total_memory_bytes();

// The long operating-system version text a person would recognise.
std::optional<std::string> os_version_text();

// The user's first preferred UI language as a BCP 47 tag ("zh-CN").
std::optional<std::string> preferred_ui_language();

// The IANA name of the user's time zone ("Asia/Shanghai").
std::optional<std::string> iana_time_zone();

}  // namespace os
