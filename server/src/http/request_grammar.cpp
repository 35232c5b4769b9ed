/*
 * Checks an HTTP/1.x request as it arrives and finds where it ends, without buffering it. read()
 * takes bytes in any split and keeps its state between calls. step() judges one byte of the
 * request line, the fields or the chunk framing. Body and chunk data are skipped by count.
 * name_byte picks out Content-Length, Transfer-Encoding and Host; value_byte and field_ends read
 * the framing values, and head_ends chooses the framing at the blank line. Refused and complete
 * are final states.
 */
#include "http/request_grammar.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace velmora::http {
namespace {

enum Class : std::uint8_t {
    tchar = 1,      // RFC 9110 token
    target = 2,     // a byte of the request-target after its first "/": see the header
    vchar = 4,      // field-vchar: VCHAR and obs-text
    hexdig = 8,
    qdtext = 16,    // RFC 9110 qdtext
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> classes{};
    auto add = [&](const char* chars, std::uint8_t cls) {
        for (const char* p = chars; *p; ++p) classes[static_cast<unsigned char>(*p)] |= cls;
    };
    for (int c = '0'; c <= '9'; ++c) classes[c] |= tchar | hexdig;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] |= tchar;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] |= tchar;
    for (int c = 'a'; c <= 'f'; ++c) classes[c] |= hexdig;
    for (int c = 'A'; c <= 'F'; ++c) classes[c] |= hexdig;
    add("!#$%&'*+-.^_`|~", tchar);
    // Every byte from 0x21 up except DEL, obs-text included. target also drops '#', so a fragment
    // is refused and a space ends the target. qdtext drops '"' and '\\', which the quoted-string
    // states handle.
    for (int c = 0x21; c <= 0xff; ++c) {
        if (c != 0x7f) classes[c] |= vchar;
        if (c != 0x7f && c != '#') classes[c] |= target;
        if (c != 0x7f && c != '"' && c != '\\') classes[c] |= qdtext;
    }
    classes['\t'] |= qdtext;
    classes[' '] |= qdtext;
    return classes;
}
constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

bool is(unsigned char c, Class cls) { return (kClasses[c] & cls) != 0; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t'; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
// Used only on bytes known to be hex digits: 'B' lowers to 'b' and gives 11.
int hex_value(unsigned char c) { return c <= '9' ? c - '0' : lower(c) - 'a' + 10; }

constexpr char kContentLength[] = "content-length";
constexpr char kTransferEncoding[] = "transfer-encoding";
constexpr char kHost[] = "host";
constexpr char kChunked[] = "chunked";
constexpr char kOptions[] = "OPTIONS";
constexpr char kVersion[] = "HTTP/";
// Sizes past this are refused before they can overflow; no body this server reads comes near it.
constexpr std::uint64_t kLargestSize = std::numeric_limits<std::uint64_t>::max() / 16 - 1;

}  // namespace

// On complete, the returned index is where the next message begins; on refused, it is the refused
// byte. Data is skipped in spans of up to count_ bytes, not byte by byte.
RequestGrammar::Step RequestGrammar::read(const char* data, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
        if (state_ == State::done) return {Verdict::complete, at};
        if (state_ == State::refused) return {Verdict::refused, at};
        if (state_ == State::body || state_ == State::chunk_data) {
            std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(count_, length - at));
            at += skip;
            count_ -= skip;
            if (count_ == 0) state_ = state_ == State::body ? State::done : State::chunk_data_cr;
            continue;
        }
        if (!step(static_cast<unsigned char>(data[at]))) {
            state_ = State::refused;
            return {Verdict::refused, at};
        }
        ++at;
    }
    if (state_ == State::done) return {Verdict::complete, at};
    return {state_ == State::refused ? Verdict::refused : Verdict::more, at};
}

// One byte outside body data: whether it may stand here; moves on to what may follow it.
bool RequestGrammar::step(unsigned char c) {
    switch (state_) {
        case State::start:
            // Empty lines before the request line are ignored, whether CR LF or a bare LF.
            if (c == '\r') return state_ = State::start_lf, true;
            if (c == '\n') return true;
            if (!is(c, tchar)) return false;
            state_ = State::method;
            method_is_options_ = c == kOptions[0];
            matched_ = 1;
            return true;
        case State::start_lf:
            state_ = State::start;
            return c == '\n';
        case State::method:
            if (c == ' ') {
                // Only exactly seven matching bytes are OPTIONS: "OPTION " fails on length, and
                // "OPTIONSX" fails at its eighth byte.
                method_is_options_ = method_is_options_ && matched_ == sizeof kOptions - 1;
                return state_ = State::target_start, true;
            }
            if (!is(c, tchar)) return false;
            method_is_options_ = method_is_options_ && matched_ < sizeof kOptions - 1 && c == kOptions[matched_];
            // matched_ stops at 8, so a long method cannot wrap it.
            if (matched_ < sizeof kOptions) ++matched_;
            return true;
        case State::target_start:
            // Only origin-form is taken, plus "*" for OPTIONS; absolute and authority forms are
            // refused.
            if (c == '/') return state_ = State::path, true;
            if (c == '*' && method_is_options_) return state_ = State::asterisk, true;
            return false;
        case State::path:
            if (c == ' ') return state_ = State::version, matched_ = 0, true;
            return is(c, target);
        case State::asterisk:
            state_ = State::version;
            matched_ = 0;
            return c == ' ';
        case State::version:
            // matched_ walks "HTTP/" (0 to 4), then the major digit (5), the dot (6), and finally
            // the minor digit.
            if (matched_ < 5) return c == static_cast<unsigned char>(kVersion[matched_++]);
            if (matched_ == 6) return ++matched_, c == '.';
            if (c < '0' || c > '9') return false;
            if (matched_ == 5) {
                // A major digit of 1 starts both flags, and the minor digit settles them. HTTP/1.0
                // keeps only http_1_0_, HTTP/1.1 keeps only host_required_, and HTTP/2.0 keeps
                // neither.
                http_1_0_ = host_required_ = c == '1';
                return ++matched_, true;
            }
            http_1_0_ = http_1_0_ && c == '0';
            host_required_ = host_required_ && c != '0';
            state_ = State::line_lf;  // CR LF or a bare LF; line_lf takes both
            matched_ = 0;
            return true;
        case State::line_lf:
            // After the request line or a field line: the CR of a CR LF once, then the LF.
            if (c == '\r' && matched_ == 0) return matched_ = 1, true;
            matched_ = 0;
            if (c != '\n') return false;
            return state_ = State::line_start, true;
        case State::line_start:
            if (c == '\r') return state_ = State::head_end_lf, true;
            if (c == '\n') return head_ends();
            if (!is(c, tchar)) return false;
            state_ = State::field_name;
            matched_ = 0;
            may_be_content_length_ = may_be_transfer_encoding_ = may_be_host_ = true;
            return name_byte(c);
        case State::field_name:
            if (c == ':') {
                field_ = Field::other;
                // A field is recognised only when every byte matched and the length is exact, such
                // as "host" with matched_ 4. A repeat of any of the three fields refuses the
                // request. Host's value is not read (field_ stays other).
                if (may_be_content_length_ && matched_ == sizeof kContentLength - 1) {
                    if (has_content_length_) return false;
                    has_content_length_ = true;
                    field_ = Field::content_length;
                } else if (may_be_transfer_encoding_ && matched_ == sizeof kTransferEncoding - 1) {
                    if (chunked_) return false;
                    chunked_ = true;
                    field_ = Field::transfer_encoding;
                } else if (may_be_host_ && matched_ == sizeof kHost - 1) {
                    if (has_host_) return false;
                    has_host_ = true;
                }
                value_part_ = ValuePart::before;
                matched_ = 0;
                return state_ = State::field_value, true;
            }
            return is(c, tchar) && name_byte(c);
        case State::field_value:
            if (c == '\r' || c == '\n') {
                if (!field_ends()) return false;
                state_ = State::line_lf;
                // A CR leaves line_lf waiting for its LF. A bare LF is handed to line_lf, which
                // takes it at once.
                matched_ = c == '\r' ? 1 : 0;
                return c == '\r' || step(c);
            }
            return (is(c, vchar) || is_space(c)) && value_byte(c);
        case State::head_end_lf:
            return c == '\n' && head_ends();
        case State::chunk_size_first:
            if (!is(c, hexdig)) return false;
            state_ = State::chunk_size;
            // count_ holds this chunk's size, with earlier chunks' sizes replaced: "1a" gives 1,
            // then 26.
            count_ = static_cast<std::uint64_t>(hex_value(c));
            return true;
        case State::chunk_size:
            if (is(c, hexdig)) {
                if (count_ > kLargestSize) return false;
                // Refusing above kLargestSize before multiplying keeps count_ * 16 + 15 at or
                // below 16 * (max / 16) - 1, within 64 bits.
                count_ = count_ * 16 + static_cast<std::uint64_t>(hex_value(c));
                return true;
            }
            [[fallthrough]];
        // Each state falls through to take the bytes of the states after it. After the size, a CR
        // ends the line; white space or ';' leads to an extension. A bare LF is refused in chunk
        // lines.
        case State::ext_end:  // after the size or a whole extension
            if (c == '\r') return state_ = State::chunk_line_lf, true;
            [[fallthrough]];
        case State::ext_space:  // white space after the size or an extension: a ";" must come
            // Once white space is seen, a CR is no longer taken, so "5 \r\n" is refused.
            if (is_space(c)) return state_ = State::ext_space, true;
            if (c == ';') return state_ = State::ext_name_start, true;
            return false;
        case State::ext_name_start:
            if (is_space(c)) return true;
            if (!is(c, tchar)) return false;
            return state_ = State::ext_name, true;
        case State::ext_name:
            if (is(c, tchar)) return true;
            if (c == '\r') return state_ = State::chunk_line_lf, true;
            [[fallthrough]];
        case State::ext_name_space:
            if (is_space(c)) return state_ = State::ext_name_space, true;
            if (c == '=') return state_ = State::ext_value_start, true;
            if (c == ';') return state_ = State::ext_name_start, true;
            return false;
        case State::ext_value_start:
            if (is_space(c)) return true;
            if (c == '"') return state_ = State::ext_quoted, true;
            if (!is(c, tchar)) return false;
            return state_ = State::ext_token, true;
        case State::ext_token:
            if (is(c, tchar)) return true;
            state_ = State::ext_end;
            return step(c);
        case State::ext_quoted:
            if (c == '"') return state_ = State::ext_end, true;
            if (c == '\\') return state_ = State::ext_quoted_pair, true;
            return is(c, qdtext);
        case State::ext_quoted_pair:
            state_ = State::ext_quoted;
            return is(c, vchar) || is_space(c);
        case State::chunk_line_lf:
            if (c != '\n') return false;
            // A size of 0 is the last chunk, which trailers follow. Any other size leads to count_
            // bytes that read() skips.
            state_ = count_ == 0 ? State::trailer_start : State::chunk_data;
            return true;
        case State::chunk_data_cr:
            state_ = State::chunk_data_lf;
            return c == '\r';
        case State::chunk_data_lf:
            state_ = State::chunk_size_first;
            return c == '\n';
        case State::trailer_start:
            // Trailers need CR LF and are checked but not read; the empty line completes the
            // request.
            if (c == '\r') return state_ = State::last_lf, true;
            if (!is(c, tchar)) return false;
            return state_ = State::trailer_name, true;
        case State::trailer_name:
            if (c == ':') return state_ = State::trailer_value, true;
            return is(c, tchar);
        case State::trailer_value:
            if (c == '\r') return state_ = State::trailer_lf, true;
            return is(c, vchar) || is_space(c);
        case State::trailer_lf:
            state_ = State::trailer_start;
            return c == '\n';
        case State::last_lf:
            state_ = State::done;
            return c == '\n';
        case State::body:
        case State::chunk_data:
        case State::done:
        case State::refused: return false;
    }
    return false;
}

// A byte of a field name, already known to be a token byte: is the name still one of the fields read here?
bool RequestGrammar::name_byte(unsigned char c) {
    unsigned char l = lower(c);
    // Each flag stays set only while the lowered byte equals the name's next letter: "hosts"
    // clears may_be_host_ at its fifth byte. matched_ stops at 18, one past the longest name, so
    // any longer name matches none of the three.
    may_be_content_length_ = may_be_content_length_ && matched_ < sizeof kContentLength - 1 &&
                             l == static_cast<unsigned char>(kContentLength[matched_]);
    may_be_transfer_encoding_ = may_be_transfer_encoding_ && matched_ < sizeof kTransferEncoding - 1 &&
                                l == static_cast<unsigned char>(kTransferEncoding[matched_]);
    may_be_host_ = may_be_host_ && matched_ < sizeof kHost - 1 && l == static_cast<unsigned char>(kHost[matched_]);
    if (matched_ < sizeof kTransferEncoding) ++matched_;
    return true;
}

// A byte of a field value, already known to be allowed in one: a framing field's value is read
// further, as OWS, then digits or "chunked", then OWS.
bool RequestGrammar::value_byte(unsigned char c) {
    if (field_ == Field::other) return true;
    if (is_space(c)) {
        // After a trailing space, any further non-space byte is refused, so "1 2" fails.
        if (value_part_ == ValuePart::inside) value_part_ = ValuePart::after;
        return true;
    }
    if (value_part_ == ValuePart::after) return false;
    value_part_ = ValuePart::inside;
    if (field_ == Field::content_length) {
        if (c < '0' || c > '9' || count_ > kLargestSize) return false;
        // "42" gives 4, then 42; head_ends takes count_ as the body length.
        count_ = count_ * 10 + (c - '0');
        return true;
    }
    // The value must be exactly "chunked" in any case; matched_ was reset at the colon. "gzip,
    // chunked" fails at 'g'.
    if (matched_ >= sizeof kChunked - 1 || lower(c) != static_cast<unsigned char>(kChunked[matched_])) return false;
    ++matched_;
    return true;
}

bool RequestGrammar::field_ends() {
    switch (field_) {
        case Field::other: return true;
        // Content-Length needs at least one digit; Transfer-Encoding needs all seven letters.
        case Field::content_length: return value_part_ != ValuePart::before;
        case Field::transfer_encoding: return matched_ == sizeof kChunked - 1;
    }
    return false;
}

// The empty line after the fields: where the body starts, and how it is framed.
bool RequestGrammar::head_ends() {
    if (host_required_ && !has_host_) return false;
    if (chunked_) {
        // Chunked together with Content-Length, or in HTTP/1.0, is refused instead of picking one
        // framing.
        if (has_content_length_ || http_1_0_) return false;
        state_ = State::chunk_size_first;
        return true;
    }
    // A count_ of 0, as with Content-Length: 0, completes the request at once.
    state_ = count_ == 0 ? State::done : State::body;
    return true;
}

}  // namespace velmora::http
