#include "os/error.hpp"

#include <windows.h>

#include "os/windows/wide_text.hpp"

namespace os {

int last_error() { return static_cast<int>(GetLastError()); }

namespace {

// The system's message for the code in the user's language, or nothing when the system has none.
std::wstring system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length > 0 && buffer != nullptr) message.assign(buffer, length);
  LocalFree(buffer);
  // Every system message ends in a line break ("\r\n"); some carry a space before it.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace

std::string error_text(int code) {
  // The code is the DWORD that GetLastError gave; codes above INT_MAX are written signed, as they were handed over.
  std::string message = windows::to_utf8(system_message(static_cast<DWORD>(code)));
  if (message.empty()) message = "Unknown error " + std::to_string(code);
  return message + " (os error " + std::to_string(code) + ")";
}

bool is_not_found(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

}  // namespace os
