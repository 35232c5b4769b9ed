#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

// Registration of the program's URL schemes with the desktop: a desktop entry that opens each scheme's links
// with this executable (the link arrives as its argument, and so at the running instance through the
// single-instance hand-over), made the default handler of "x-scheme-handler/<scheme>".
namespace deep_link {

// One argument of a desktop entry's Exec key: always quoted, `"` `` ` `` `$` `\` escaped inside the quotes,
// "%" doubled, then the string escapes of the entry file applied (a literal backslash ends up as four).
std::string exec_argument(std::string_view argument);

// The whole desktop entry.
std::string desktop_entry(std::string_view name, const std::filesystem::path& executable,
                          std::span<const std::string_view> schemes);

// "$XDG_DATA_HOME/applications" (an absolute XDG_DATA_HOME only), else "~/.local/share/applications".
std::filesystem::path applications_dir();

// Writes "<applications_dir>/<entry_name>" (e.g. "velmora.desktop") and runs
// `xdg-mime default <entry_name> x-scheme-handler/<scheme>` for each scheme whose default handler the user's
// mimeapps.list does not already name as that entry. A desktop without xdg-mime is fine (the entry alone is
// found by its MimeType); a failure to write the entry, or xdg-mime failing, is the error.
Status register_schemes(std::string_view name, std::string_view entry_name, const std::filesystem::path& executable,
                        std::span<const std::string_view> schemes);

}  // namespace deep_link
