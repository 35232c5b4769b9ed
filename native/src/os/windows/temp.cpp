#include "os/temp.hpp"

#include <windows.h>
#include <sddl.h>

#include <vector>

#include "os/environment.hpp"
#include "os/files.hpp"

namespace os {

std::filesystem::path temp_dir() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) break;
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(length + 1);
  }
  // The system refuses a temporary folder longer than MAX_PATH. Its own order without that limit, so that the
  // folder is never one relative to the working folder: TMP, TEMP, USERPROFILE, then the Windows folder.
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    if (auto value = env_path(name); value && value->is_absolute()) return *value;
  }
  std::vector<wchar_t> windows(MAX_PATH + 1);
  const UINT length = GetWindowsDirectoryW(windows.data(), static_cast<UINT>(windows.size()));
  if (length == 0 || length >= windows.size()) return {};
  return std::filesystem::path(std::wstring(windows.data(), length));
}

namespace {

struct OwnedHandle {
  HANDLE handle = nullptr;
  ~OwnedHandle() {
    if (handle != nullptr) CloseHandle(handle);
  }
};

// "D:P(A;OICI;FA;;;<the user's SID>)": full access for the current user alone, inherited by everything inside and
// by nothing from above.
std::variant<std::wstring, int> private_descriptor() {
  OwnedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.handle)) return static_cast<int>(GetLastError());
  DWORD size = 0;
  GetTokenInformation(token.handle, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token.handle, TokenUser, user.data(), size, &size)) {
    return static_cast<int>(GetLastError());
  }
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid_text)) {
    return static_cast<int>(GetLastError());
  }
  std::wstring descriptor = L"D:P(A;OICI;FA;;;" + std::wstring(sid_text) + L")";
  LocalFree(sid_text);
  return descriptor;
}

}  // namespace

std::optional<int> create_private_directory(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto error = os::create_directories(path.parent_path())) return error;
  }
  auto descriptor_text = private_descriptor();
  if (auto* error = std::get_if<int>(&descriptor_text)) return *error;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(std::get<std::wstring>(descriptor_text).c_str(),
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    return static_cast<int>(GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const BOOL created = CreateDirectoryW(path.c_str(), &attributes);
  const DWORD error = created ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  if (created) return std::nullopt;
  if (error != ERROR_ALREADY_EXISTS) return static_cast<int>(error);
  // The temporary folder is the user's own on Windows, so a folder already there is ours; a file, or a link that
  // could lead anywhere, is not.
  const DWORD found = GetFileAttributesW(path.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return static_cast<int>(GetLastError());
  if ((found & FILE_ATTRIBUTE_DIRECTORY) == 0 || (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return static_cast<int>(ERROR_ALREADY_EXISTS);
  }
  return std::nullopt;
}

}  // namespace os
