// The strict checks around the lenient http_parser, read by read: a request reads the same wherever
// the reads split it, and a malformed one is refused wherever they do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/strict_parser.hpp"

namespace velmora::test {
namespace {

struct Parsed {
    bool refused = false;
    bool version_refused = false;
    bool complete = false;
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
    auto owed = velmora::http::Owed::nothing;
    std::size_t at = 0;
    auto read = [&](std::size_t length) {
        // Each read comes in a buffer of its own, as from a socket.
        std::string buffer = request.substr(at, length);
        at += buffer.size();
        velmora::http::execute_strictly(parser, lenient, buffer.data(), buffer.size(), owed);
        parsed.refused = HTTP_PARSER_ERRNO(&parser) != HPE_OK;
        parsed.version_refused = velmora::http::version_refused(parser);
    };
    for (std::size_t length : pieces) {
        if (!parsed.refused) read(length);
    }
    if (!parsed.refused && at < request.size()) read(request.size() - at);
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
        {"POST /pow HTTP/1.1\r\nContent-Length: 4\r\n\r\na\r\nb", "a\r\nb"},
        {"POST /pow HTTP/1.1\r\nContent-Length: 2\r\n\r\na\r", "a\r"},
        {"POST /pow HTTP/1.1\r\nContent-Length: 3\r\n\r\n a\n", " a\n"},
        {kChunkedHead + "5\r\nhe\r\nl\r\n3;x=y\r\n\r\r\n\r\n0\r\nTrailer-A: 1\r\n\r\n", "he\r\nl\r\r\n"},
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
