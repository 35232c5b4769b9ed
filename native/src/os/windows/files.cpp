#include "os/files.hpp"

#include <windows.h>

#include <algorithm>
#include <random>

#include "os/windows/wide_text.hpp"

namespace os {
namespace {

// Closes the handle when the scope ends.
struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

int error_code() { return static_cast<int>(GetLastError()); }

std::wstring temporary_name(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return path.filename().wstring() + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(rng());
}

// A new file of our own beside the target; a name that is taken (left by a process that died) is skipped.
std::variant<std::filesystem::path, int> create_temporary(const std::filesystem::path& path, Handle& file) {
  constexpr int attempts = 8;
  int error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < attempts && error == ERROR_FILE_EXISTS; ++attempt) {
    std::filesystem::path temporary = path.parent_path() / temporary_name(path);
    file.handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.handle != INVALID_HANDLE_VALUE) return temporary;
    error = error_code();
  }
  return error;
}

std::optional<int> write_all(HANDLE file, std::string_view bytes) {
  constexpr size_t chunk = 1u << 30;
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size(), chunk));
    DWORD put = 0;
    if (!WriteFile(file, bytes.data(), wanted, &put, nullptr)) return error_code();
    // A disk file takes all or fails; a write that makes no progress must not spin.
    if (put == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(put);
  }
  // The rename below is written through to the disk; the bytes must be there before it, or a power cut could
  // leave the new name on an empty file.
  if (!FlushFileBuffers(file)) return error_code();
  return std::nullopt;
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::variant<std::string, int> read_file(const std::filesystem::path& path) {
  // Other programs may keep the file open, even to replace it, while we read it.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return error_code();
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return error_code();
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

std::optional<int> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temporary;
  std::optional<int> error;
  {
    Handle file{INVALID_HANDLE_VALUE};
    auto created = create_temporary(path, file);
    if (auto* code = std::get_if<int>(&created)) return *code;
    temporary = std::get<std::filesystem::path>(std::move(created));
    error = write_all(file.handle, bytes);
  }
  if (!error && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = error_code();
  }
  if (error) DeleteFileW(temporary.c_str());
  return error;
}

std::optional<int> create_directories(const std::filesystem::path& path) {
  // The parents are made only when the folder itself cannot be, which also covers relative paths
  // (an empty APPDATA puts the data folder below the working folder).
  if (path.empty() || CreateDirectoryW(path.c_str(), nullptr)) return std::nullopt;
  int error = error_code();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = path.parent_path();
    if (parent == path) return error;
    if (auto parent_error = os::create_directories(parent)) return parent_error;
    if (CreateDirectoryW(path.c_str(), nullptr)) return std::nullopt;
    error = error_code();
  }
  // Another program may have made it meanwhile, or it is a root that cannot be created; a file in its place is not
  // a folder and keeps the system's "already exists".
  if (is_folder(path)) return std::nullopt;
  return error;
}

void remove_file(const std::filesystem::path& path) noexcept { DeleteFileW(path.c_str()); }

bool owned_by_current_user(const std::filesystem::path& path) {
  const DWORD found = GetFileAttributesW(path.c_str());
  return found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::string display_path(const std::filesystem::path& path) { return windows::to_utf8(path.native()); }

}  // namespace os
