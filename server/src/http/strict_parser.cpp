#include "http/strict_parser.hpp"

#include <cstring>
#include <vector>

namespace velmora::http {
namespace {

// Body data that the parser handed over in one run: the framing check skips it.
struct BodySpan {
    const char* begin;
    const char* end;
    bool ends_chunk;  // the chunk's declared size is reached here, so CR LF must follow
};

// The run in progress on this thread, which the callbacks have no other way to reach.
struct Run {
    const http_parser_settings* lenient = nullptr;
    std::vector<BodySpan> bodies;
};
thread_local Run run;

// RFC 9110 tchar.
bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

int check_field_name(http_parser* parser, const char* at, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (!is_token_char(at[i])) return -1;
    }
    return run.lenient->on_header_field ? run.lenient->on_header_field(parser, at, length) : 0;
}

int check_version(http_parser* parser) {
    if (parser->http_major != 1) return -1;
    return run.lenient->on_headers_complete ? run.lenient->on_headers_complete(parser) : 0;
}

int note_body(http_parser* parser, const char* at, std::size_t length) {
    // The parser counts a chunk's remaining size down before it hands the data over.
    bool ends_chunk = (parser->flags & F_CHUNKED) != 0 && parser->content_length == 0;
    run.bodies.push_back({at, at + length, ends_chunk});
    return run.lenient->on_body ? run.lenient->on_body(parser, at, length) : 0;
}

// Whether the bytes outside body data keep to CR LF: every CR followed by LF, every chunk's data by
// CR LF, and no line starting with white space. `owed` comes in as what earlier bytes left owed and
// goes out as what these leave owed.
bool framing_holds(const char* data, std::size_t length, const std::vector<BodySpan>& bodies, Owed& owed) {
    const char* p = data;
    const char* end = data + length;
    auto body = bodies.begin();
    while (p < end) {
        if (body != bodies.end() && p == body->begin) {
            if (owed == Owed::cr || owed == Owed::lf) return false;
            p = body->end;
            owed = body->ends_chunk ? Owed::cr : Owed::nothing;
            ++body;
            continue;
        }
        char c = *p++;
        switch (owed) {
            case Owed::cr:
                if (c != '\r') return false;
                break;
            case Owed::lf:
                if (c != '\n') return false;
                break;
            case Owed::line_start:
                if (c == ' ' || c == '\t') return false;
                break;
            case Owed::nothing: break;
        }
        owed = c == '\r' ? Owed::lf : c == '\n' ? Owed::line_start : Owed::nothing;
    }
    return true;
}

}  // namespace

std::size_t execute_strictly(http_parser& parser, const http_parser_settings& lenient, const char* data,
                             std::size_t length, Owed& owed) {
    http_parser_settings strict = lenient;
    strict.on_header_field = check_field_name;
    strict.on_headers_complete = check_version;
    strict.on_body = note_body;
    run.lenient = &lenient;
    run.bodies.clear();
    std::size_t consumed = http_parser_execute(&parser, &strict, data, length);
    auto error = HTTP_PARSER_ERRNO(&parser);
    if ((error == HPE_OK || error == HPE_PAUSED) && !framing_holds(data, consumed, run.bodies, owed)) {
        parser.http_errno = HPE_STRICT;
    }
    return consumed;
}

bool version_refused(const http_parser& parser) {
    return HTTP_PARSER_ERRNO(&parser) == HPE_CB_headers_complete && parser.http_major != 1;
}

}  // namespace velmora::http
