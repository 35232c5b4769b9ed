#pragma once
// The server's own secret material: a key in a file only its owner may read, created on the first
// start. Every process that shares one database must be given the same file.
#include <string>

namespace velmora {

// The key in `path`; when the file does not exist, a new random key written there with mode 0600
// (atomically, so two processes starting together end up with the same key). Throws
// std::runtime_error when the file cannot be made or read, is open to group or others, belongs to
// another user, or holds too short a key.
std::string load_or_create_secret(const std::string& path);

}  // namespace velmora
