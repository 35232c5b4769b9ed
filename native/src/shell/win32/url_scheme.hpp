#pragma once
#include <filesystem>
#include <span>
#include <string_view>

#include "result.hpp"

// Registration of the program's URL schemes for the current user, under HKEY_CURRENT_USER\Software\Classes:
// for each scheme a key named after it that says it is a URL protocol and opens its links with this executable
// (the link arrives as its argument, and so at the running instance through the single-instance hand-over).
namespace url_scheme {

// Software\Classes\<scheme>: (default) "URL:<name>", "URL Protocol" "";
// DefaultIcon: (default) "\"<exe>\",0"; shell\open\command: (default) "\"<exe>\" \"%1\"".
Status register_schemes(std::string_view name, const std::filesystem::path& executable,
                        std::span<const std::string_view> schemes);

}  // namespace url_scheme
