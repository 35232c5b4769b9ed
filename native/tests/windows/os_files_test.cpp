/*
 * Tests os::write_file, read_file, create_directories, display_path and remove_file against the
 * real file system, each test in its own scratch::Folder. Errors come back as Windows codes, in a
 * std::optional<int> or in the int side of a variant, and are compared with the system's constants
 * or classed with os::is_not_found. Files are prepared with scratch::put_file and locked with
 * scratch::HeldFile, which use the system's calls rather than the code under test, and
 * scratch::listing shows whether a failed or finished write left anything behind in the folder.
 */
#include "os/files.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include "os/error.hpp"
#include "windows/scratch.hpp"

namespace {

// Reads through the code under test. On an error code it records a non-fatal failure with the
// system's text and answers an empty string, so the test goes on and still fails even where empty
// is the expected content.
std::string read_back(const std::filesystem::path& path) {
  auto got = os::read_file(path);
  if (auto* code = std::get_if<int>(&got)) {
    ADD_FAILURE() << "read failed: " << os::error_text(*code);
    return {};
  }
  return std::get<std::string>(got);
}

// Each test gets a new folder, removed with its contents when the fixture is destroyed.
class WindowsFiles : public ::testing::Test {
 protected:
  scratch::Folder folder;
};

TEST_F(WindowsFiles, WriteThenReadGivesTheSameBytesAndLeavesNoTemporaryFile) {
  // Zero bytes, bytes that are not UTF-8, CR LF kept as it is, and more than one read buffer.
  std::string bytes("a\0b\r\n\xff\xfe", 7);
  bytes += std::string(200000, 'x');
  const auto path = folder.path() / "settings.json";
  ASSERT_EQ(os::write_file(path, bytes), std::nullopt);
  EXPECT_EQ(read_back(path), bytes);
  // The listing must hold exactly the one name, so any temporary file the write used and left
  // beside it fails here.
  EXPECT_EQ(scratch::listing(folder.path()), L"settings.json;");
}

TEST_F(WindowsFiles, WriteReplacesALongerFileWhole) {
  const auto path = folder.path() / "account.json";
  scratch::put_file(path, std::string(5000, 'o'));
  // Two bytes written over 5000 must read back as two bytes, so the file is truncated rather than
  // overwritten in place; the empty write below checks the same for a zero-length file.
  ASSERT_EQ(os::write_file(path, "{}"), std::nullopt);
  EXPECT_EQ(read_back(path), "{}");
  ASSERT_EQ(os::write_file(path, ""), std::nullopt);
  EXPECT_EQ(read_back(path), "");
}

TEST_F(WindowsFiles, WriteThatCannotReplaceLeavesTheOldFileIntact) {
  const auto path = folder.path() / "token.bin";
  scratch::put_file(path, "old");
  std::optional<int> error;
  {
    // Another program holds the file open without letting it be deleted or renamed over.
    scratch::HeldFile holder(path, FILE_SHARE_READ);
    ASSERT_TRUE(holder.held());
    error = os::write_file(path, "new");
  }
  ASSERT_TRUE(error.has_value());
  // The exact code is not pinned; it only must not be classed as not found.
  EXPECT_FALSE(os::is_not_found(*error)) << os::error_text(*error);
  EXPECT_EQ(read_back(path), "old");
  EXPECT_EQ(scratch::listing(folder.path()), L"token.bin;");
}

TEST_F(WindowsFiles, WriteWhereAFolderStandsFailsAndKeepsTheFolder) {
  const auto path = folder.path() / "subscription.json";
  std::filesystem::create_directory(path);
  scratch::put_file(path / "inside", "kept");
  const auto error = os::write_file(path, "new");
  ASSERT_TRUE(error.has_value());
  // A folder at the target path gives ERROR_ACCESS_DENIED, and the folder with its file stays.
  EXPECT_EQ(*error, ERROR_ACCESS_DENIED) << os::error_text(*error);
  EXPECT_EQ(read_back(path / "inside"), "kept");
  EXPECT_EQ(scratch::listing(folder.path()), L"subscription.json;");
}

TEST_F(WindowsFiles, WriteIntoAMissingFolderIsNotFoundAndCreatesNothing) {
  const auto error = os::write_file(folder.path() / "missing" / "settings.json", "{}");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(os::is_not_found(*error)) << os::error_text(*error);
  // The empty listing shows the missing parent "missing" was not created by the failed write.
  EXPECT_EQ(scratch::listing(folder.path()), L"");
}

TEST_F(WindowsFiles, ReadOfWhatIsNotThereIsNotFound) {
  scratch::put_file(folder.path() / "file", "x");
  // A missing file, a missing parent folder, and a path that goes through a regular file all must
  // be classed as not found.
  for (const auto& path : {folder.path() / "missing.json", folder.path() / "missing" / "settings.json",
                           folder.path() / "file" / "settings.json"}) {
    auto got = os::read_file(path);
    ASSERT_TRUE(std::holds_alternative<int>(got)) << path;
    EXPECT_TRUE(os::is_not_found(std::get<int>(got))) << path << ": " << os::error_text(std::get<int>(got));
  }
}

TEST_F(WindowsFiles, ReadOfAFolderFailsWithAccessDenied) {
  auto got = os::read_file(folder.path());
  ASSERT_TRUE(std::holds_alternative<int>(got));
  EXPECT_EQ(std::get<int>(got), ERROR_ACCESS_DENIED);
}

TEST_F(WindowsFiles, NamesOutsideTheAnsiCodePageWork) {
  const auto dir = folder.path() / L"\u6f84\u821f";
  const auto path = dir / L"\u8bbe\u7f6e.json";
  ASSERT_EQ(os::create_directories(dir), std::nullopt);
  ASSERT_EQ(os::write_file(path, "{}"), std::nullopt);
  EXPECT_EQ(read_back(path), "{}");
  const std::string shown = os::display_path(path);
  // Only the tail is compared, so the test does not depend on where the temporary folder lies; the
  // two names must appear as these bytes, joined by backslashes.
  const std::string tail = "\\\xE6\xBE\x84\xE8\x88\x9F\\\xE8\xAE\xBE\xE7\xBD\xAE.json";
  ASSERT_GT(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
}

TEST_F(WindowsFiles, CreateDirectoriesMakesEveryMissingParentAndAcceptsAnExistingFolder) {
  const auto dir = folder.path() / "VelmoraWin" / "dev" / "deeper";
  ASSERT_EQ(os::create_directories(dir), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Repeating the call on an existing folder, and on an existing ancestor, must also answer no
  // error.
  EXPECT_EQ(os::create_directories(dir), std::nullopt);
  EXPECT_EQ(os::create_directories(folder.path() / "VelmoraWin"), std::nullopt);
}

TEST_F(WindowsFiles, CreateDirectoriesBelowTheWorkingFolder) {
  wchar_t saved[MAX_PATH + 1];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
  const auto error = os::create_directories(std::filesystem::path("VelmoraWin") / "dev");
  // Restored at once, before any check, so the rest of the test and the folder's removal do not
  // run with the process working inside the folder.
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "VelmoraWin" / "dev"));
}

TEST_F(WindowsFiles, CreateDirectoriesWhereAFileStandsGivesAlreadyExists) {
  // A regular file named "dev" blocks both the folder itself and any path below it, each with
  // ERROR_ALREADY_EXISTS.
  scratch::put_file(folder.path() / "dev", "not a folder");
  for (const auto& dir : {folder.path() / "dev", folder.path() / "dev" / "deeper"}) {
    const auto error = os::create_directories(dir);
    ASSERT_TRUE(error.has_value()) << dir;
    EXPECT_EQ(*error, ERROR_ALREADY_EXISTS) << dir << ": " << os::error_text(*error);
  }
  EXPECT_EQ(read_back(folder.path() / "dev"), "not a folder");
}

TEST_F(WindowsFiles, CreateDirectoriesOnAMissingDriveFails) {
  // Find a drive letter that the system does not have.
  const DWORD drives = GetLogicalDrives();
  wchar_t letter = 0;
  for (wchar_t candidate = L'Q'; candidate <= L'Y' && letter == 0; ++candidate) {
    // Bit 0 of the mask is drive A, so Q is bit 16; the first letter from Q to Y whose bit is
    // clear is used, and if all are present the test fails at the assertion below.
    if ((drives & (1u << (candidate - L'A'))) == 0) letter = candidate;
  }
  ASSERT_NE(letter, 0);
  const auto error = os::create_directories(std::wstring(1, letter) + L":\\VelmoraWin\\dev");
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(os::is_not_found(*error)) << os::error_text(*error);
}

TEST_F(WindowsFiles, RemoveFileDeletesAndIgnoresWhatIsNotThere) {
  const auto path = folder.path() / "token.bin";
  scratch::put_file(path, "x");
  // The second call on the now missing file and the call under a missing folder must complete
  // without effect; their results are not looked at.
  os::remove_file(path);
  EXPECT_EQ(scratch::listing(folder.path()), L"");
  os::remove_file(path);
  os::remove_file(folder.path() / "missing" / "token.bin");
}

}  // namespace
