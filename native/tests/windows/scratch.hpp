#pragma once
#include <windows.h>

#include <filesystem>
#include <string>

// Helpers of the Windows-only tests: a fresh folder per test and files made with the system's own calls.
namespace scratch {

// A new empty folder in the user's temporary folder, removed with everything in it when the test ends.
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Another program's handle on a file, allowing others only the given sharing, closed when the scope ends.
class HeldFile {
 public:
  HeldFile(const std::filesystem::path& path, DWORD sharing);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// The user's temporary folder as GetTempPathW reports it.
std::filesystem::path temp_path();

// Writes the bytes with the system's own calls, independently of the code under test.
void put_file(const std::filesystem::path& path, const std::string& bytes);

// The names in a folder, to show what a failed operation left behind.
std::wstring listing(const std::filesystem::path& folder);

}  // namespace scratch
