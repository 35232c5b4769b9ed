#include "os/shell_open.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "os/windows/wide_text.hpp"

namespace os {

// The answer is a pseudo instance handle: values above 32 mean the system took the request.
bool shell_open(const std::string& url) {
  const std::wstring file = windows::to_wide(url);
  const HINSTANCE answer = ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<std::intptr_t>(answer) > 32;
}

}  // namespace os
