/*
 * Checks os::windows::command_line by splitting its output again with CommandLineToArgvW and
 * comparing each word with the program path and the widened arguments. A second test pins the
 * exact text: plain words stay bare, an empty one becomes two quotes, and backslashes are doubled
 * only where a quote follows them.
 */
#include "os/windows/command_line.hpp"

#include <windows.h>
#include <shellapi.h>
#include <gtest/gtest.h>

#include "os/windows/wide_text.hpp"

namespace {

// The command line split again by the system's own rules, the ones the C runtime of the started program follows.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** parts = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> words;
  if (parts == nullptr) {
    ADD_FAILURE() << "CommandLineToArgvW failed";
    return words;
  }
  // Each word is copied out before LocalFree releases the single block the system allocated for
  // all of them.
  for (int index = 0; index < count; ++index) words.emplace_back(parts[index]);
  LocalFree(parts);
  return words;
}

TEST(CommandLine, EveryArgumentComesBackWhole) {
  // Empty words, blanks, quotes, trailing backslashes, UNC-style paths, Chinese text and %PATH%
  // must all arrive unchanged and unexpanded.
  const std::vector<std::string> arguments = {
      "run", "-c", "config.json", "", "two words", "tab\there", "line\nbreak", "say \"hi\"", "\"", "trailing\\",
      "\\\\server\\share\\", "back\\\\\"slash", "a\\b", "中文 配置", "ends with blank ", "%PATH%",
  };
  // The blank in the path forces the program name itself into quotes.
  const std::filesystem::path program = L"C:\\Program Files\\Velmora\\xray.exe";
  const std::vector<std::wstring> words = split(os::windows::command_line(program, arguments));
  // Word 0 is the program, so the count is one more; ASSERT stops before indexing past the end.
  ASSERT_EQ(words.size(), arguments.size() + 1);
  EXPECT_EQ(words[0], program.native());
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    EXPECT_EQ(words[index + 1], os::windows::to_wide(arguments[index])) << arguments[index];
  }
}

TEST(CommandLine, PlainArgumentsStayUnquoted) {
  EXPECT_EQ(os::windows::command_line(L"C:\\xray\\xray.exe", {"run", "-c", "config.json"}),
            L"\"C:\\xray\\xray.exe\" run -c config.json");
  EXPECT_EQ(os::windows::quote_argument(L"a\\b"), L"a\\b");
  EXPECT_EQ(os::windows::quote_argument(L""), L"\"\"");
  EXPECT_EQ(os::windows::quote_argument(L"a b\\"), L"\"a b\\\\\"");
  EXPECT_EQ(os::windows::quote_argument(L"x\\\"y"), L"\"x\\\\\\\"y\"");
}

}  // namespace
