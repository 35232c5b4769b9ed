/*
 * Computes the body length a response head commits to. A transport can then tell a complete body
 * from one that was cut short.
 */
#include "http_transport.hpp"

#include <charconv>

namespace http::transport {

std::optional<std::uint64_t> promised_length(std::string_view method, long status, const HeaderList& headers) {
  if (method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304) return std::nullopt;
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : headers) {
    if (name == "transfer-encoding" || (name == "content-encoding" && value != "identity")) return std::nullopt;
    if (name != "content-length") continue;
    std::uint64_t parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // An empty value, or one like "12abc" or "-5", leaves the length unknown instead of guessed.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    // Repeated lengths must agree.
    if (length && *length != parsed) return std::nullopt;
    length = parsed;
  }
  return length;
}

}  // namespace http::transport
