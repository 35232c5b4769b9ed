// libFuzzer target: RequestGrammar accepts a request exactly when the reference grammar does, ends
// it at the same byte wherever the reads split it, and the lenient parser behind it ends it there too.
#include <http_parser.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "http/request_grammar.hpp"
#include "http/strict_parser.hpp"
#include "reference_grammar.hpp"

namespace {

using velmora::http::RequestGrammar;

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "request grammar fuzz: %s\n", what);
        std::abort();
    }
}

// The grammar's verdict on `input` read in two pieces, the first `split` bytes long.
RequestGrammar::Step read_in_two(std::string_view input, std::size_t split) {
    RequestGrammar grammar;
    auto first = grammar.read(input.data(), split);
    if (first.verdict != RequestGrammar::Verdict::more) return first;
    auto second = grammar.read(input.data() + split, input.size() - split);
    return {second.verdict, split + second.accepted};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses where the reads split the rest.
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t split = input.empty() ? 0 : data[0] % (input.size() + 1);

    RequestGrammar grammar;
    auto whole = grammar.read(input.data(), input.size());
    auto two = read_in_two(input, split);
    require(whole.verdict == two.verdict && whole.accepted == two.accepted, "the reads' split changes the verdict");
    require(whole.accepted <= input.size(), "accepted more than it was given");

    auto lengths = velmora::fuzz::request_lengths(input);
    bool complete = whole.verdict == RequestGrammar::Verdict::complete;
    if (complete) require(lengths.count(whole.accepted) == 1, "completes a request the reference grammar refuses");
    if (!lengths.empty()) require(complete, "refuses or waits on a request the reference grammar accepts");
    if (whole.verdict == RequestGrammar::Verdict::more) require(whole.accepted == input.size(), "waits with bytes unread");

    // The lenient parser behind it must end the request where the grammar does, or refuse it itself.
    http_parser parser{};
    http_parser_init(&parser, HTTP_REQUEST);
    http_parser_settings settings{};
    http_parser_settings_init(&settings);
    RequestGrammar strict;
    velmora::http::execute_strictly(parser, settings, input.data(), input.size(), strict);
    if (whole.verdict != RequestGrammar::Verdict::refused) {
        require(HTTP_PARSER_ERRNO(&parser) != HPE_STRICT, "the lenient parser ends the request elsewhere");
    }
    return 0;
}
