/*
 * Implements the test helpers with direct Windows and std::filesystem calls, reporting failures
 * through gtest rather than throwing.
 */
#include "windows/scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace scratch {

std::filesystem::path temp_path() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // A length above MAX_PATH means the buffer was too small; the failure is recorded but the path
  // is still returned.
  if (length == 0 || length > MAX_PATH) ADD_FAILURE() << "GetTempPathW failed: " << GetLastError();
  return std::filesystem::path(std::wstring(buffer, length));
}

Folder::Folder() {
  // The counter keeps names apart within one process, and the process id between parallel runs.
  static std::atomic<unsigned> counter{0};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  path_ = temp_path() / (L"velmora-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         std::to_wstring(counter++) + L"-" + std::filesystem::path(test ? test->name() : "").wstring());
  // Removed first so a folder left by an earlier run under the same name does not carry old files
  // in.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

Folder::~Folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

HeldFile::HeldFile(const std::filesystem::path& path, DWORD sharing)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr)) {}

HeldFile::~HeldFile() {
  if (held()) CloseHandle(handle_);
}

void put_file(const std::filesystem::path& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "CreateFileW failed: " << GetLastError();
  DWORD put = 0;
  const BOOL written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(file);
  // Checked after CloseHandle, so the handle is closed even when the write falls short.
  ASSERT_TRUE(written && put == bytes.size());
}

std::wstring listing(const std::filesystem::path& folder) {
  std::wstring names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path().filename().wstring() + L";";
  return names;
}

}  // namespace scratch
