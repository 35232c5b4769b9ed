#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Command lines as the C runtime and CommandLineToArgvW split them again.
namespace os::windows {

// One argument, quoted only when it needs to be: backslashes count as escapes only before a quote.
std::wstring quote_argument(std::wstring_view argument);

// The program's path in quotes (the first word is split without escapes, and a path holds no quote), then each
// UTF-8 argument quoted, separated by single blanks.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace os::windows
