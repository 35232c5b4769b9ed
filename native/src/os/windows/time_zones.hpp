#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace os::windows {

// The IANA name for a Windows time zone's key name ("China Standard Time" -> "Asia/Shanghai"), as the Unicode
// CLDR maps it for the world as a whole; nothing for a name outside the table.
std::optional<std::string> iana_zone_for(std::string_view windows_zone);

}  // namespace os::windows
