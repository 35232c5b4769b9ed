#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

// One HTTP exchange on the system's HTTP stack (libcurl on Linux, WinHTTP on Windows), as the page's HTTP client
// drives it: the client keeps the requests, bodies and the redirect rule; a transport carries out one hop.
namespace http::transport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Certificates trusted besides the system's, in the transport's own form.
struct Trust;
// Fails when the PEM text holds no certificate.
Result<std::shared_ptr<const Trust>> load_trust(std::string_view pem);

struct Request {
  std::string url;
  std::string method;
  HeaderList headers;
  std::optional<std::string> body;
};

// The final response's head; header names in lower case. `url` is the URL this hop asked for.
struct Head {
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string url;
};

struct Events {
  std::function<bool()> cancelled;                 // asked often; true stops the hop at once
  std::function<void(Head)> head;                  // once, unless the hop ends in a redirect that is followed
  std::function<void(std::string_view)> body;     // the response body in pieces, after `head`
};

// What a hop came to: finished (head and body delivered), or a redirect to follow (its body dropped unread).
struct Hop {
  bool redirect = false;
  long status = 0;
  std::string location;  // absolute, resolved against the hop's URL
};

// The body length that a response head promises through its Content-Length, where the bytes a transport hands on
// are the ones it counts: nothing for an answer to HEAD, a status that carries no body (1xx, 204, 304), a chunked
// or content-coded body (the system's stack decodes those), or a missing or malformed length. A body that ends
// before this length was cut off, and its read fails.
std::optional<std::uint64_t> promised_length(std::string_view method, long status, const HeaderList& headers);

// One request, TLS peers verified against the system's certificates and `extra`. A redirect status with a
// Location is only reported when `may_follow`; otherwise it is delivered like any other response.
Result<Hop> perform(const Request& request, const Trust* extra, const Events& events, bool may_follow);

}  // namespace http::transport
