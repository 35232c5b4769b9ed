// The lenient http_parser behind the request grammar, read by read: a request reads the same wherever
// the reads split it, and a malformed one is refused wherever they do.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "http/strict_parser.hpp"

namespace velmora::test {
namespace {

using namespace std::string_literals;

struct Parsed {
    bool refused = false;
    bool version_refused = false;
    bool complete = false;
    std::size_t consumed = 0;
    std::string body;
};

int append_body(http_parser* parser, const char* at, std::size_t length) {
    static_cast<Parsed*>(parser->data)->body.append(at, length);
    return 0;
}

int mark_complete(http_parser* parser) {
    static_cast<Parsed*>(parser->data)->complete = true;
    return 0;
}

// Parses `request` as reads of `pieces` (their lengths, the rest in a last read).
Parsed parse_in_reads(const std::string& request, const std::vector<std::size_t>& pieces) {
    Parsed parsed;
    http_parser parser{};
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &parsed;
    http_parser_settings lenient{};
    http_parser_settings_init(&lenient);
    lenient.on_body = append_body;
    lenient.on_message_complete = mark_complete;
    velmora::http::RequestGrammar grammar;
    std::size_t at = 0;
    auto read = [&](std::size_t length) {
        // Each read comes in a buffer of its own, as from a socket.
        std::string buffer = request.substr(at, length);
        at += buffer.size();
        parsed.consumed += velmora::http::execute_strictly(parser, lenient, buffer.data(), buffer.size(), grammar);
        parsed.refused = HTTP_PARSER_ERRNO(&parser) != HPE_OK;
        parsed.version_refused = velmora::http::version_refused(parser);
    };
    for (std::size_t length : pieces) {
        if (!parsed.refused && !parsed.complete) read(length);
    }
    if (!parsed.refused && !parsed.complete && at < request.size()) read(request.size() - at);
    return parsed;
}

// The request in one read, in two at every split, and one byte a read.
std::vector<std::vector<std::size_t>> every_split(const std::string& request) {
    std::vector<std::vector<std::size_t>> splits{{}};
    for (std::size_t i = 1; i < request.size(); ++i) splits.push_back({i});
    splits.push_back(std::vector<std::size_t>(request.size(), 1));
    return splits;
}

const std::string kChunkedHead = "POST /pow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(StrictParser, ReadsWellFormedRequestsWhereverTheReadsSplitThem) {
    struct Case {
        std::string request;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"GET /rules HTTP/1.1\r\nHost: a\r\nX-A: 1\r\nAccept: */*\r\n\r\n", ""},
        {"GET /rules HTTP/1.0\r\n\r\n", ""},
        {"GET /rules HTTP/1.1\nHost: a\n\n", ""},  // bare LF line ends, which RFC 9112 lets a server take
        // CR and CR LF inside body data are data.
        {"POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\na\r\nb", "a\r\nb"},
        {"POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\na\r", "a\r"},
        {"POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n a\n", " a\n"},
        {kChunkedHead + "5\r\nhe\r\nl\r\n3;x=y\r\n\r\r\n\r\n0\r\nTrailer-A: 1\r\n\r\n", "he\r\nl\r\r\n"},
        // Near neighbours of what is refused below, which the grammar allows.
        {"\r\n\nGET /a/b%2Fc;p=1:@!$&'()*+,=-._~?q=/?%41 HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\nX-A:\t \x80 \xff\tz\t\r\nX-B:\r\nX-C:  \r\nHost: a\r\n\r\n", ""},
        {"POST /pow HTTP/1.1\r\ncontent-LENGTH:\t 2 \r\nhOST: a\r\n\r\nab", "ab"},
        {"POST /pow HTTP/1.1\r\nHost: a\r\nContent-Lengths: x\r\nContent-Length: 1\r\n\r\na", "a"},
        {"POST /pow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:  CHUNKED \r\n\r\n001\r\na\r\n000\r\n\r\n", "a"},
        // Targets as clients send them, and the Host field's neighbours.
        {"GET /a^b?ids[]=1&f={\"x\":1}|`\\<>%&q=100%%zz\x80\xff HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"GET / HTTP/1.2\r\nHosts: a\r\nX-Host: b\r\nHost: c\r\n\r\n", ""},
        {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", ""},
        {kChunkedHead + "1 ;a ; b= c;d=\"\\\"x\\\x80 ;\t\x80\";e\t=\tf\r\na\r\n0;g\r\nT: \x80 \r\nU:\r\n\r\n", "a"},
    };
    for (const Case& c : cases) {
        for (const auto& pieces : every_split(c.request)) {
            SCOPED_TRACE(c.request + " in reads of " + testing::PrintToString(pieces));
            Parsed parsed = parse_in_reads(c.request, pieces);
            EXPECT_FALSE(parsed.refused);
            EXPECT_TRUE(parsed.complete);
            EXPECT_EQ(parsed.body, c.body);
        }
    }
}

TEST(StrictParser, RefusesWhatTheLenientParserReadsAsSomethingElseWhereverTheReadsSplitIt) {
    const std::vector<std::string> requests = {
        "GET /rules HTTP/1.1\r\nX-A : 1\r\n\r\n",
        "GET /rules HTTP/1.1\r\nX A: 1\r\n\r\n",
        "GET /rules HTTP/1.1\rX-A: 1\r\n\r\n",
        "GET /rules HTTP/1.1\r\nX-A: 1\rX-B: 2\r\n\r\n",
        "GET /rules HTTP/1.1\r\nX-A: 1\r\n\rX",
        kChunkedHead + "5\r\nhelloabc\r\n0\r\n\r\n",
        kChunkedHead + "5\r\nhelloX\n0\r\n\r\n",
        kChunkedHead + "5\r\nhello\rX0\r\n\r\n",
        kChunkedHead + "5\r\nhell\r\n0\r\n\r\n",
        kChunkedHead + "5\rXhello\r\n0\r\n\r\n",
        kChunkedHead + "5\r\nhello\r\n0\r\nX-T : 1\r\n\r\n",
        kChunkedHead + "5\r\nhello\r\n0\r\n\rX",
        "GET /rules HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n",  // a folded field line
        "GET /rules HTTP/1.1\r\nX-A: 1\n\t2\n\n",
        "GET /rules HTTP/1.1\r\n Host: a\r\n\r\n",
        kChunkedHead + "5\r\nhello\r\n0\r\nX-T: 1\r\n 2\r\n\r\n",
    };
    for (const std::string& request : requests) {
        for (const auto& pieces : every_split(request)) {
            SCOPED_TRACE(request + " in reads of " + testing::PrintToString(pieces));
            Parsed parsed = parse_in_reads(request, pieces);
            EXPECT_TRUE(parsed.refused);
            EXPECT_FALSE(parsed.version_refused);
        }
    }
}

// The findings this grammar closes, each with the request a proxy in front would read differently.
TEST(StrictParser, RefusesWhatALenientReaderTakesForSomethingElse) {
    const std::vector<std::string> requests = {
        // A bare LF in a chunk extension, which a proxy takes for the chunk line's end.
        kChunkedHead + "6;\nAAAAAA\r\n2c\r\nXY\r\n0\r\n\r\nGET /rules HTTP/1.1\r\nHost: h\r\n\r\n\r\n0\r\n\r\n",
        kChunkedHead + "\x80" "2\r\nab\r\n0\r\n\r\n",  // read as the digit 0
        "GET / HXXX/1.1\r\n\r\n",
        "GET / HTTP_1.1\r\n\r\n",
        "GET / H\0\0\0/1.1\r\n\r\n"s,
        "GET / HT\n\n\n1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nHost:\0a\r\n\r\n"s,
        "GET / HTTP/1.1\r\nX-A:\x7fz\r\n\r\n",
        // Framing that two readers may take two ways.
        "POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\na",
        "POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 1\r\n\r\na",
        "POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length: +1\r\n\r\na",
        "POST /pow HTTP/1.1\r\nHost: a\r\nContent-Length:\r\n\r\n",
        "POST /pow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        "POST /pow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
        "POST /pow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
        "POST /pow HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked;q=1\r\n\r\n0\r\n\r\n",
        "POST /pow HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
        kChunkedHead + "1\r\na\r\n0\r\n\n",
        kChunkedHead + "1\r\na\r\n0\r\nT: 1\n\r\n",
        kChunkedHead + "1\na\r\n0\r\n\r\n",
        kChunkedHead + "1 \r\na\r\n0\r\n\r\n",
        kChunkedHead + "1;a \r\na\r\n0\r\n\r\n",
        kChunkedHead + "1;a=\r\na\r\n0\r\n\r\n",
        kChunkedHead + "1;a=\"b\r\na\r\n0\r\n\r\n",
        kChunkedHead + "1;\r\na\r\n0\r\n\r\n",
        kChunkedHead + "11111111111111111\r\na\r\n0\r\n\r\n",
        // Request lines this server does not read.
        "GET  / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1 \r\n\r\n",
        "GET http://a/ HTTP/1.1\r\n\r\n",
        "CONNECT a:443 HTTP/1.1\r\n\r\n",
        "GET * HTTP/1.1\r\n\r\n",
        "GET /a#b HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.10\r\n\r\n",
        "GET / http/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\r\n\r\n",
        "\rGET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n:a\r\n\r\n",
        // The Host field: one on HTTP/1.1, no more than one on HTTP/1.0.
        "GET / HTTP/1.1\r\nX-A: 1\r\n\r\n",
        "GET / HTTP/1.1\nHosts: a\n\n",
        "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n",
        "GET / HTTP/1.0\r\nHost: a\r\nHOST: b\r\n\r\n",
    };
    for (const std::string& request : requests) {
        for (const auto& pieces : every_split(request)) {
            SCOPED_TRACE(testing::PrintToString(request) + " in reads of " + testing::PrintToString(pieces));
            Parsed parsed = parse_in_reads(request, pieces);
            EXPECT_TRUE(parsed.refused);
            EXPECT_FALSE(parsed.complete);
        }
    }
}

bool is_token(unsigned char c) {
    return (c < 0x80 && std::isalnum(c) != 0) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}
bool is_field_value(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

// Every kind of byte in every place of a request: what the grammar allows there is read whole,
// anything else is refused.
TEST(StrictParser, ReadsOrRefusesEachByteInEachPlace) {
    struct Place {
        const char* name;
        std::string before;  // the request up to the byte
        std::string after;   // and after it
        std::function<bool(unsigned char)> allows;
        bool allowed_ends_it = true;  // whether the request is whole with an allowed byte
    };
    const std::string chunked = kChunkedHead;
    const std::vector<Place> places = {
        {"method", "GE", " / HTTP/1.1\r\nHost: a\r\n\r\n", [](unsigned char c) { return c == 'T'; }},
        // Every visible byte but "#", and bytes past ASCII.
        {"request-target", "GET /", "a HTTP/1.1\r\nHost: a\r\n\r\n",
         [](unsigned char c) { return c > 0x20 && c != 0x7f && c != '#'; }},
        {"protocol name", "GET / HTTP", "1.1\r\nHost: a\r\n\r\n", [](unsigned char c) { return c == '/'; }},
        {"version", "GET / HTTP/1.", "\r\nHost: a\r\n\r\n", [](unsigned char c) { return c >= '0' && c <= '9'; }},
        {"field name start", "GET / HTTP/1.1\r\nHost: a\r\n", "A: 1\r\n\r\n",
         [](unsigned char c) { return is_token(c) || c == '\n'; }},  // a bare LF ends the header section
        {"field name", "GET / HTTP/1.1\r\nHost: a\r\nX", "A: 1\r\n\r\n",
         [](unsigned char c) { return is_token(c) || c == ':'; }},
        {"field value start", "GET / HTTP/1.1\r\nHost: a\r\nX-A:", "1\r\n\r\n", is_field_value},
        {"field value", "GET / HTTP/1.1\r\nHost: a\r\nX-A: 1", "1\r\n\r\n", is_field_value},
        // The trailer section or the chunk's data is still to come.
        {"chunk size", chunked + "0", "\r\n", [](unsigned char c) { return c < 0x80 && std::isxdigit(c) != 0; },
         false},
        {"chunk extension name", chunked + "1;a", "=b\r\na\r\n0\r\n\r\n",
         [](unsigned char c) { return is_token(c) || c == ' ' || c == '\t'; }},
        {"chunk extension value", chunked + "1;a=b", "\r\na\r\n0\r\n\r\n", is_token},
        {"quoted chunk extension value", chunked + "1;a=\"", "\"\r\na\r\n0\r\n\r\n",
         [](unsigned char c) { return is_field_value(c) && c != '"' && c != '\\'; }},
        {"trailer name", chunked + "0\r\nT", ": 1\r\n\r\n", [](unsigned char c) { return is_token(c) || c == ':'; }},
        {"trailer value", chunked + "0\r\nT: 1", "\r\n\r\n", is_field_value},
    };
    for (const Place& place : places) {
        for (int c = 0; c < 256; ++c) {
            std::string request = place.before + static_cast<char>(c) + place.after;
            bool allowed = place.allows(static_cast<unsigned char>(c));
            SCOPED_TRACE(std::string(place.name) + ", byte " + std::to_string(c));
            // In one read, and split right before and right after the byte.
            for (const std::vector<std::size_t>& pieces :
                 std::vector<std::vector<std::size_t>>{{}, {place.before.size()}, {place.before.size() + 1}}) {
                Parsed parsed = parse_in_reads(request, pieces);
                EXPECT_EQ(parsed.refused, !allowed);
                EXPECT_EQ(parsed.complete, allowed && place.allowed_ends_it);
            }
        }
    }
}

// The parser stops at the end of the request where the grammar does, so what follows is the next
// request whichever reader counts it.
TEST(StrictParser, EndsTheRequestWhereTheGrammarDoes) {
    const std::string next = "GET /next HTTP/1.1\r\n\r\n";
    for (const std::string& request : {std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n"),
                                       std::string("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"),
                                       kChunkedHead + "3\r\nabc\r\n0\r\nT: 1\r\n\r\n"}) {
        SCOPED_TRACE(request);
        Parsed parsed = parse_in_reads(request + next, {});
        EXPECT_TRUE(parsed.complete);
        EXPECT_FALSE(parsed.refused);
        EXPECT_EQ(parsed.consumed, request.size());
    }
}

TEST(StrictParser, RefusesVersionsOtherThanHttp1) {
    for (const std::string version : {"HTTP/9.9", "HTTP/2.0", "HTTP/0.9"}) {
        SCOPED_TRACE(version);
        Parsed parsed = parse_in_reads("GET /rules " + version + "\r\nHost: a\r\n\r\n", {});
        EXPECT_TRUE(parsed.refused);
        EXPECT_TRUE(parsed.version_refused);
    }
    EXPECT_FALSE(parse_in_reads("GET /rules HTTP/1.2\r\nHost: a\r\n\r\n", {}).refused);
}

}  // namespace
}  // namespace velmora::test
