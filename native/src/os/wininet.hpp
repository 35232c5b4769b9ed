#pragma once

// WinINet's notice to running programs that the per-user Internet settings changed.
namespace os {

// InternetSetOptionW without a handle and without a buffer; every failure is ignored.
void internet_set_option(unsigned long option) noexcept;

}  // namespace os
