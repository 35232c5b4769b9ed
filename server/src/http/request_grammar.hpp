#pragma once
// A recognizer of one HTTP/1.1 request message, byte by byte, as RFC 9112 and RFC 9110 write it,
// so that what the lenient http_parser reads after it is only ever a request a proxy in front reads
// the same way:
// - leading empty lines, then method SP request-target SP HTTP-version, with single spaces; the
//   version "HTTP/" DIGIT "." DIGIT (which major versions are served is the caller's business);
// - request-target in origin-form or, for OPTIONS, the asterisk; this server is no proxy, so
//   absolute-form and authority-form are refused. After the first "/" the target takes every
//   visible ASCII byte but "#" (a fragment is never sent) and bytes 0x80 and above, as clients
//   send them: browsers leave "[", "|", "{", "^", a "%" that starts no triplet and the like unescaped
//   in a query, and clients other than browsers send text past ASCII as typed. None of these can
//   move where the request ends; what they mean is the router's business, as before;
// - field lines: a token, ":" and a value of SP, HTAB, VCHAR and obs-text; no line starting with
//   white space (an obsolete folded line, or white space before the first field);
// - one Host field line on HTTP/1.1 (and any later HTTP/1.x), at most one on other versions
//   (RFC 9112 3.2);
// - line ends CR LF, or a bare LF in the request line and the header section (RFC 9112 2.2); a CR
//   anywhere else outside body data is refused;
// - the body framed by one Content-Length (digits) or one Transfer-Encoding that is "chunked"
//   alone (never both, never chunked on HTTP/1.0); chunk sizes in hex, chunk extensions with token
//   or quoted-string values, trailer fields as field lines; every line of the chunked body ends in
//   CR LF.
#include <cstddef>
#include <cstdint>

namespace velmora::http {

class RequestGrammar {
public:
    enum class Verdict : std::uint8_t {
        more,      // every byte given belongs to the request so far; its end is still to come
        complete,  // the request ends within the bytes given
        refused,   // a byte given is not allowed where it stands
    };
    struct Step {
        Verdict verdict;
        // more: all of the bytes; complete: the bytes up to the request's end; refused: the bytes
        // before the refused one.
        std::size_t accepted;
    };

    // Reads the next bytes of the request. After complete or refused it reads no more.
    Step read(const char* data, std::size_t length);

    // Whether nothing of a request has been read yet (so there is nothing to keep between reads).
    bool at_start() const { return state_ == State::start; }

private:
    enum class State : std::uint8_t {
        start, start_lf, method, target_start, path, asterisk, version, line_lf,
        line_start, field_name, field_value, head_end_lf, body, chunk_size_first, chunk_size, ext_end, ext_space,
        ext_name_start, ext_name, ext_name_space, ext_value_start, ext_token, ext_quoted, ext_quoted_pair,
        chunk_line_lf, chunk_data, chunk_data_cr, chunk_data_lf, trailer_start, trailer_name, trailer_value,
        trailer_lf, last_lf, done, refused,
    };
    // The framing fields are read as they come: which one this line holds, and how far its value is.
    enum class Field : std::uint8_t { other, content_length, transfer_encoding };
    enum class ValuePart : std::uint8_t { before, inside, after };

    bool step(unsigned char c);
    bool name_byte(unsigned char c);
    bool value_byte(unsigned char c);
    bool field_ends();
    bool head_ends();

    State state_ = State::start;
    Field field_ = Field::other;
    ValuePart value_part_ = ValuePart::before;
    bool method_is_options_ = false;
    bool http_1_0_ = false;
    bool host_required_ = false;  // HTTP/1.x past 1.0
    bool has_host_ = false;
    bool has_content_length_ = false;
    bool chunked_ = false;
    std::uint8_t matched_ = 0;  // bytes of the method, the version or a framing field's name or value matched
    bool may_be_content_length_ = false;
    bool may_be_transfer_encoding_ = false;
    bool may_be_host_ = false;
    std::uint64_t count_ = 0;  // the Content-Length or chunk size read, then the body bytes still to come
};

}  // namespace velmora::http
