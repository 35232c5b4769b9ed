#pragma once
// Debian builds http_parser in its lenient mode, where it reads some malformed requests as
// something else instead of refusing them: a field name with white space in it ("X-A : 1",
// "X A: 1"), any HTTP version, line ends or chunk ends that are not CR LF (a chunk whose data runs
// past its declared size has its two extra bytes taken for the CR LF), and field lines folded onto
// the next line. A proxy in front may read such a request otherwise, so these are refused here,
// around the library's own callbacks.
#include <http_parser.h>

#include <cstddef>

namespace velmora::http {

// What the bytes of a request read so far leave owed to the next byte.
enum class Owed : char {
    nothing,
    cr,          // the data of a chunk: CR LF must follow
    lf,          // a CR: LF must follow
    line_start,  // a line end: the next line may not start with white space (a folded field line)
};

// Runs `parser` over `data` with `lenient`'s callbacks, refusing what the lenient parser lets
// through: a field name that is not a token (the callback fails: HPE_CB_header_field), a version
// other than HTTP/1.x (HPE_CB_headers_complete, see version_refused), and outside body data a CR
// not followed by LF, chunk data not followed by CR LF or a line starting with white space
// (HPE_STRICT). `owed` carries what one read of a connection leaves owed to its next. Answers the
// number of bytes consumed, as http_parser_execute does.
std::size_t execute_strictly(http_parser& parser, const http_parser_settings& lenient, const char* data,
                             std::size_t length, Owed& owed);

// Whether `parser` stopped at a request whose HTTP version is not 1.x.
bool version_refused(const http_parser& parser);

}  // namespace velmora::http
