#pragma once
// The client's address as a TLS terminator in front reports it in X-Forwarded-For. Each proxy
// appends the address it took the request from, to the list or as a line of its own, so only the
// last element is the terminator's word; what comes before it is whatever the client sent.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::http {

// The last element of the list that `lines` (the values of every X-Forwarded-For field line, in
// order) make joined with commas (RFC 9110 5.3), without its white space; empty elements are
// skipped (RFC 9110 5.6.1). Empty when there is none.
std::string last_forwarded_address(const std::vector<std::string_view>& lines);

}  // namespace velmora::http
