#pragma once
#include <string>

namespace os {

// Hands the URL to the user's default handler for it (browser, mail program) without waiting for it;
// false when the system refused.
bool shell_open(const std::string& url);

}  // namespace os
