#pragma once
// Debian builds http_parser in its lenient mode, where it reads many malformed requests as
// something else instead of refusing them: bytes of any kind in the version, field values, chunk
// sizes and extensions, line ends that are not CR LF, field lines folded onto the next. A proxy in
// front may read such a request otherwise and hide a second request in it. So the parser only ever
// sees the bytes that RequestGrammar has accepted, and must find the request's end where the
// grammar does.
#include <http_parser.h>

#include <cstddef>

#include "http/request_grammar.hpp"

namespace velmora::http {

// Runs `parser` with `lenient`'s callbacks over the bytes of `data` that `grammar` (which carries
// what earlier reads of the request left) accepts. Stops with HPE_STRICT at a byte the grammar
// refuses or where the parser ends the request elsewhere than the grammar; with
// HPE_CB_headers_complete at a version other than HTTP/1.x (see version_refused). Answers the
// number of bytes consumed, as http_parser_execute does.
std::size_t execute_strictly(http_parser& parser, const http_parser_settings& lenient, const char* data,
                             std::size_t length, RequestGrammar& grammar);

// Whether `parser` stopped at a request whose HTTP version is not 1.x.
bool version_refused(const http_parser& parser);

}  // namespace velmora::http
