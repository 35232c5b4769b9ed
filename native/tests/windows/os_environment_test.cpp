/*
 * Tests os::env_path, os::fallback_data_root and the data folder that config builds from APPDATA,
 * each test setting variables through ScopedEnv. An unset variable and an empty one give different
 * results, and so does APPDATA: unset falls back to the temporary folder, empty yields a relative
 * path. config::data_dir only computes the path, while config::ensure_data_dir creates it and
 * reports failures with the system's message.
 */
#include "os/environment.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "build_info.hpp"
#include "config.hpp"
#include "os/files.hpp"
#include "support/scoped_env.hpp"
#include "windows/scratch.hpp"

namespace {

using test_support::ScopedEnv;

constexpr const char* kVariable = "VELMORA_TEST_VARIABLE";

TEST(WindowsEnvironment, UnsetVariableIsNothing) {
  ScopedEnv unset(kVariable, std::nullopt);
  EXPECT_EQ(os::env_path(kVariable), std::nullopt);
}

TEST(WindowsEnvironment, EmptyVariableIsAnEmptyPathNotNothing) {
  ScopedEnv empty(kVariable, L"");
  // The variable exists but holds no text, so a value is returned rather than nullopt.
  EXPECT_EQ(os::env_path(kVariable), std::filesystem::path());
}

TEST(WindowsEnvironment, ValueComesUnchangedWhateverItsLengthAndLetters) {
  // Longer than the first buffer, with letters outside the ANSI code page and a separator of the other kind.
  const std::wstring value = L"C:\\Users\\\u6f84\u821f/" + std::wstring(600, L'a') + L"\\ ";
  ScopedEnv set(kVariable, value);
  const auto got = os::env_path(kVariable);
  ASSERT_TRUE(got.has_value());
  // native() compares the wide text exactly, so the forward slash and trailing blank must survive
  // unnormalised.
  EXPECT_EQ(got->native(), value);
}

TEST(WindowsEnvironment, FallbackDataRootIsTheUsersTemporaryFolder) {
  EXPECT_EQ(os::fallback_data_root(), scratch::temp_path());
  EXPECT_TRUE(os::fallback_data_root().is_absolute());
}

TEST(WindowsDataFolder, WithoutAppdataLiesInTheTemporaryFolder) {
  ScopedEnv unset("APPDATA", std::nullopt);
  EXPECT_EQ(config::data_dir(), scratch::temp_path() / "VelmoraWin" / build_info::environment);
  // The displayed path uses backslashes only, with no '/' mixed in.
  EXPECT_EQ(os::display_path(config::data_dir()).find('/'), std::string::npos);
}

TEST(WindowsDataFolder, WithoutAppdataStaysInATemporaryFolderLongerThanMaxPath) {
  ScopedEnv unset("APPDATA", std::nullopt);
  // MAX_PATH letters alone make the folder longer than MAX_PATH; TMP and TEMP both get it, so
  // whichever one the lookup reads, the result is the same.
  const std::wstring long_temp = L"C:\\" + std::wstring(MAX_PATH, L'a') + L"\\";
  ScopedEnv tmp("TMP", long_temp);
  ScopedEnv temp("TEMP", long_temp);
  EXPECT_EQ(config::data_dir(), std::filesystem::path(long_temp) / "VelmoraWin" / build_info::environment);
  EXPECT_TRUE(config::data_dir().is_absolute());
}

TEST(WindowsDataFolder, EmptyAppdataIsTakenAsItIs) {
  ScopedEnv empty("APPDATA", L"");
  // Unlike the unset case, an empty APPDATA does not fall back to the temporary folder; the path
  // is simply relative.
  EXPECT_EQ(config::data_dir(), std::filesystem::path("VelmoraWin") / build_info::environment);
  EXPECT_EQ(os::display_path(config::data_dir()), std::string("VelmoraWin\\") + build_info::environment);
}

TEST(WindowsDataFolder, LiesBelowAppdataAndIsCreatedOnDemand) {
  scratch::Folder appdata;
  ScopedEnv set("APPDATA", appdata.path());
  const auto expected = appdata.path() / "VelmoraWin" / build_info::environment;
  EXPECT_EQ(config::data_dir(), expected);
  // Asking for the path creates nothing; the folder appears only after ensure_data_dir.
  EXPECT_FALSE(std::filesystem::exists(expected));
  auto made = config::ensure_data_dir();
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made.value(), expected);
  EXPECT_TRUE(std::filesystem::is_directory(expected));
}

TEST(WindowsDataFolder, FileInThePlaceOfTheFolderGivesTheSystemsErrorText) {
  scratch::Folder appdata;
  ScopedEnv set("APPDATA", appdata.path());
  // A plain file named like the environment folder blocks creation; 183 is the Windows code for an
  // existing file, and the error must carry system text before that suffix.
  std::filesystem::create_directory(appdata.path() / "VelmoraWin");
  scratch::put_file(appdata.path() / "VelmoraWin" / build_info::environment, "x");
  auto made = config::ensure_data_dir();
  ASSERT_FALSE(made.ok());
  const std::string suffix = " (os error 183)";
  ASSERT_GT(made.error().size(), suffix.size());
  EXPECT_EQ(made.error().substr(made.error().size() - suffix.size()), suffix);
}

}  // namespace
