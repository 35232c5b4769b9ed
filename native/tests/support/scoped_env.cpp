#include "support/scoped_env.hpp"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace test_support {
namespace {

#ifdef _WIN32

// Variable names are ASCII, so each letter widens unchanged.
std::wstring wide(const std::string& name) { return std::wstring(name.begin(), name.end()); }

std::optional<std::filesystem::path> get(const std::string& name) {
  std::vector<wchar_t> buffer(32768);
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide(name).c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // Zero is both "not set" and "set to an empty text"; only the error code tells them apart.
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

void put(const std::string& name, const std::optional<std::filesystem::path>& value) {
  const std::wstring key = wide(name);
  // The C runtime keeps a copy of its own for getenv, which _wputenv_s updates; it takes an empty value to mean
  // removal, so the process's own block, which the code under test reads, is set afterwards to exactly the value.
  _wputenv_s(key.c_str(), value ? value->c_str() : L"");
  SetEnvironmentVariableW(key.c_str(), value ? value->c_str() : nullptr);
}

#else

std::optional<std::filesystem::path> get(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

void put(const std::string& name, const std::optional<std::filesystem::path>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

#endif

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::filesystem::path> value) : name_(name), old_(get(name_)) {
  put(name_, value);
}

ScopedEnv::~ScopedEnv() { put(name_, old_); }

void EnvChanges::set(const char* name, std::optional<std::filesystem::path> value) {
  changes_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
}

// Newest first, so a variable changed twice ends with the value it had before the first change.
void EnvChanges::restore() {
  while (!changes_.empty()) changes_.pop_back();
}

}  // namespace test_support
