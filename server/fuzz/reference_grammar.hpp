#pragma once
// The request grammar again, for the fuzz target to check RequestGrammar against: written rule by
// rule as RFC 9112 and RFC 9110 write their ABNF, with the choices RequestGrammar documents, and
// matched by brute force (every rule answers every place it can end), so that it is plainly right
// rather than fast.
#include <cstddef>
#include <set>
#include <string_view>

namespace velmora::fuzz {

// The lengths n for which the first n bytes of `input` are one whole request message.
std::set<std::size_t> request_lengths(std::string_view input);

}  // namespace velmora::fuzz
