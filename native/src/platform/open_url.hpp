#pragma once
#include <string>

#include "result.hpp"

namespace platform::win {

// Opens a web or mail link with the user's default program. Only "https://", "http://" and "mailto:"
// (exactly, in lower case) are accepted, so a page can never make the system run a file or another
// protocol handler.
Status open_url(const std::string& url);

}  // namespace platform::win
