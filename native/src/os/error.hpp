#pragma once
#include <string>

// The operating system's error codes and texts.
namespace os {

// The calling thread's last error code (errno on POSIX, GetLastError on Windows).
int last_error();

// The system's message for the code without its trailing line break, then " (os error N)".
std::string error_text(int code);

// Whether the code says that a file or a folder on its path does not exist.
bool is_not_found(int code);

}  // namespace os
