#include "os/protection.hpp"

#include <windows.h>
#include <dpapi.h>

#include <algorithm>
#include <vector>

#include "os/error.hpp"

// The Data Protection API for the current user: no description, no additional entropy, no prompt, and never any
// user interface (the call fails where it would need one).
namespace os {
namespace {

// Runs one of the two calls on a copy of the bytes and answers a copy of the system's output.
template <class Call>
Result<std::string> transform(std::string_view bytes, Call call) {
  // A blob's length is a DWORD; anything longer cannot be handed to the system at all.
  if (bytes.size() > MAXDWORD) return fail(error_text(ERROR_INVALID_PARAMETER));
  // The system takes a writable buffer, so the input goes into one of our own. It refuses a null pointer even for
  // no bytes at all, so the buffer always holds one byte more than it hands over.
  std::vector<BYTE> input(bytes.size() + 1);
  std::copy(bytes.begin(), bytes.end(), input.begin());
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), input.data()};
  DATA_BLOB out{0, nullptr};
  // On failure the system allocated nothing, so there is nothing to free.
  if (!call(&in, &out)) return fail(error_text(last_error()));
  std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return result;
}

}  // namespace

Result<std::string> protect_for_user(std::string_view bytes) {
  return transform(bytes, [](DATA_BLOB* in, DATA_BLOB* out) {
    return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
  });
}

Result<std::string> unprotect_for_user(std::string_view blob) {
  return transform(blob, [](DATA_BLOB* in, DATA_BLOB* out) {
    return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out);
  });
}

}  // namespace os
