#pragma once
#include <string>
#include <string_view>

#include "result.hpp"

// Encryption tied to the current user: a blob made here opens only for the same user on the same
// machine. Errors are the system's error text.
namespace os {

// The bytes sealed into a blob.
Result<std::string> protect_for_user(std::string_view bytes);

// The bytes that the blob was made from.
Result<std::string> unprotect_for_user(std::string_view blob);

}  // namespace os
