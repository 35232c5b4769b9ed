/*
 * Runs http_parser over only the bytes RequestGrammar accepts, swapping in two callbacks that
 * refuse versions other than 1.x and record where the parser ends a message, then pass on to the
 * caller's own callbacks. The thread-local Run carries the caller's settings to those callbacks
 * and is reset on every call.
 */
#include "http/strict_parser.hpp"

namespace velmora::http {
namespace {

// The run in progress on this thread, which the callbacks have no other way to reach.
struct Run {
    const http_parser_settings* lenient = nullptr;
    bool complete = false;
};
// thread_local, so concurrent requests on the server's threads each see their own run.
thread_local Run run;

// Returning -1 stops the parser with HPE_CB_headers_complete, which version_refused tells apart
// from a caller's refusal by the major version.
int check_version(http_parser* parser) {
    if (parser->http_major != 1) return -1;
    return run.lenient->on_headers_complete ? run.lenient->on_headers_complete(parser) : 0;
}

int note_complete(http_parser* parser) {
    run.complete = true;
    return run.lenient->on_message_complete ? run.lenient->on_message_complete(parser) : 0;
}

}  // namespace

std::size_t execute_strictly(http_parser& parser, const http_parser_settings& lenient, const char* data,
                             std::size_t length, RequestGrammar& grammar) {
    auto step = grammar.read(data, length);
    http_parser_settings strict = lenient;
    strict.on_headers_complete = check_version;
    strict.on_message_complete = note_complete;
    run.lenient = &lenient;
    run.complete = false;
    // No bytes at all would tell the parser the connection has ended.
    std::size_t consumed = step.accepted == 0 ? 0 : http_parser_execute(&parser, &strict, data, step.accepted);
    auto error = HTTP_PARSER_ERRNO(&parser);
    // A parser error is returned as it stands, so its own code, including a refused version,
    // reaches the caller.
    if (error != HPE_OK && error != HPE_PAUSED) return consumed;
    // With a complete verdict, the parser must have finished a message exactly at the grammar's
    // last accepted byte; otherwise it must not have finished one at all.
    bool ends_alike = step.verdict == RequestGrammar::Verdict::complete
                          ? run.complete && consumed == step.accepted
                          : !run.complete;
    if (step.verdict == RequestGrammar::Verdict::refused || !ends_alike) parser.http_errno = HPE_STRICT;
    return consumed;
}

bool version_refused(const http_parser& parser) {
    return HTTP_PARSER_ERRNO(&parser) == HPE_CB_headers_complete && parser.http_major != 1;
}

}  // namespace velmora::http
