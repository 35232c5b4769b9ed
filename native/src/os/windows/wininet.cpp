/*
 * Forwards one bare WinINet option code to the system and drops the outcome.
 */
#include "os/wininet.hpp"

#include <windows.h>
#include <wininet.h>

namespace os {

void internet_set_option(unsigned long option) noexcept { InternetSetOptionW(nullptr, option, nullptr, 0); }

}  // namespace os
