#include "os/windows/command_line.hpp"

#include "os/windows/wide_text.hpp"

namespace os::windows {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote itself escaped; elsewhere they stand as they are.
    quoted.append(unit == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted.push_back(unit);
    backslashes = 0;
  }
  // Those before the closing quote are doubled so that it still closes.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const std::string& argument : arguments) line += L" " + quote_argument(to_wide(argument));
  return line;
}

}  // namespace os::windows
