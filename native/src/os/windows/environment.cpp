#include "os/environment.hpp"

#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "os/temp.hpp"
#include "os/windows/wide_text.hpp"

namespace os {

std::optional<std::filesystem::path> env_path(const char* name) {
  const std::wstring wide_name = windows::to_wide(name);
  std::vector<wchar_t> buffer(256);
  // The value may grow between asking for its size and reading it; ask again until it fits.
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // Zero is both "not set" and "set to an empty text"; only the error code tells them apart.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::filesystem::path();
    }
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(length);
  }
}

std::filesystem::path fallback_data_root() {
  // The temporary folder, however long it is.
  return temp_dir();
}

// Unused by the Windows layer: protection and the proxy values are the system's own per-user stores (the Data
// Protection API and the registry). It is still a per-user folder of ours, should anything come to need one.
std::filesystem::path user_config_dir() {
  wchar_t* local = nullptr;
  std::filesystem::path root;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local))) root = local;
  CoTaskMemFree(local);
  if (root.empty()) root = fallback_data_root();
  return root / "Velmora";
}

}  // namespace os
