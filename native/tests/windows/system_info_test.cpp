/*
 * Tests the Windows system facts: how version facts become display text, how Windows zone key
 * names map to IANA names, and whether the live os:: answers agree with direct Win32 calls on this
 * machine. The live checks allow for Wine, which answers some of them differently from Windows.
 */
#include "os/system_info.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <regex>

#include "os/windows/time_zones.hpp"
#include "os/windows/version_text.hpp"
#include "os/windows/wide_text.hpp"

namespace {

using os::windows::VersionFacts;

// Each case pairs facts with the text expected. Build 22631 named "Windows 10 Home" comes out as
// Windows 11. A missing fourth number drops out of the parentheses, and an empty display version
// drops out of the name. An empty product name leaves "Windows" before the display version.
// Default facts give no text at all.
TEST(WindowsVersionText, NamesTheReleaseAndItsNumbers) {
  const struct {
    VersionFacts facts;
    std::optional<std::string> text;
  } cases[] = {
      {{10, 0, 19045, 3803, "Windows 10 Pro", "22H2"}, "Windows 10 Pro 22H2 (10.0.19045.3803)"},
      // Windows 11 still calls itself Windows 10 in the registry.
      {{10, 0, 22631, 2861, "Windows 10 Home", "23H2"}, "Windows 11 Home 23H2 (10.0.22631.2861)"},
      {{10, 0, 22000, std::nullopt, "Windows 11 Pro", ""}, "Windows 11 Pro (10.0.22000)"},
      {{6, 1, 7601, std::nullopt, "Windows 7 Ultimate", ""}, "Windows 7 Ultimate (6.1.7601)"},
      {{10, 0, 17763, std::nullopt, "", "1809"}, "Windows 1809 (10.0.17763)"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os::windows::describe_version(c.facts), c.text) << c.facts.product_name;
}

// Lookup is by exact key, so the lowercase spelling and unknown or empty keys give nullopt.
// "UTC+12" becomes Etc/GMT-12 because IANA Etc names reverse the sign.
TEST(WindowsTimeZones, TheTableMapsTheCommonZones) {
  EXPECT_EQ(os::windows::iana_zone_for("China Standard Time"), "Asia/Shanghai");
  EXPECT_EQ(os::windows::iana_zone_for("Taipei Standard Time"), "Asia/Taipei");
  EXPECT_EQ(os::windows::iana_zone_for("Pacific Standard Time"), "America/Los_Angeles");
  EXPECT_EQ(os::windows::iana_zone_for("UTC"), "Etc/UTC");
  EXPECT_EQ(os::windows::iana_zone_for("UTC+12"), "Etc/GMT-12");
  EXPECT_EQ(os::windows::iana_zone_for("china standard time"), std::nullopt);
  EXPECT_EQ(os::windows::iana_zone_for("Nowhere Standard Time"), std::nullopt);
  EXPECT_EQ(os::windows::iana_zone_for(""), std::nullopt);
}

TEST(WindowsSystemFacts, ThisMachineAnswers) {
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  // The total must equal GlobalMemoryStatusEx's physical total exactly, with no rounding.
  EXPECT_EQ(os::total_memory_bytes(), memory.ullTotalPhys);

  const std::optional<std::string> version = os::os_version_text();
  ASSERT_TRUE(version.has_value());
  // Only the tail is pinned: a space, then three or four dot-separated numbers in parentheses at
  // the very end, such as " (10.0.19045.3803)".
  EXPECT_TRUE(std::regex_search(*version, std::regex(R"( \(\d+\.\d+\.\d+(\.\d+)?\)$)"))) << *version;

  // Wine answers the list from its locale settings; a tag such as "en-US" either way.
  const std::optional<std::string> language = os::preferred_ui_language();
  ASSERT_TRUE(language.has_value());
  // This accepts tags such as "en-US" or "zh-Hans-CN": two or three lowercase letters, then any
  // dash-separated subtags.
  EXPECT_TRUE(std::regex_match(*language, std::regex(R"([a-z]{2,3}(-[A-Za-z0-9]+)*)"))) << *language;

  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  // The zone's key name serves as the failure message and as the table key for the comparison
  // below.
  ASSERT_NE(GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  const std::optional<std::string> iana = os::iana_time_zone();
  ASSERT_TRUE(iana.has_value()) << os::windows::to_utf8(zone.TimeZoneKeyName);
  // Wine ships no icu.dll, so its answer is the table's; Windows 10 1903 and later answer through ICU, which may
  // name a zone more precisely than the table's world-wide choice.
  HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Only whether the system ICU loads matters, so the module is released at once.
  const bool system_icu = icu != nullptr;
  if (icu != nullptr) FreeLibrary(icu);
  if (!system_icu) {
    EXPECT_EQ(iana, os::windows::iana_zone_for(os::windows::to_utf8(zone.TimeZoneKeyName)));
  } else {
    // ICU may pick a more precise zone than the table, so only the Area/Location shape, a slash,
    // is checked.
    EXPECT_NE(iana->find('/'), std::string::npos) << *iana;
  }
}

}  // namespace
