#pragma once
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

// Helpers of the Windows-only tests: a fresh folder per test and environment variables put back afterwards.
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

// Sets or unsets one environment variable of the process for the scope, then restores what was there.
class EnvironmentVariable {
 public:
  EnvironmentVariable(const wchar_t* name, const wchar_t* value);
  ~EnvironmentVariable();
  EnvironmentVariable(const EnvironmentVariable&) = delete;
  EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

// The user's temporary folder as GetTempPathW reports it.
std::filesystem::path temp_path();

// Writes the bytes with the system's own calls, independently of the code under test.
void put_file(const std::filesystem::path& path, const std::string& bytes);

// The names in a folder, to show what a failed operation left behind.
std::wstring listing(const std::filesystem::path& folder);

}  // namespace scratch
