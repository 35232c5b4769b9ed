#pragma once
// A connection to a test server that sends bytes exactly as given, plain or over TLS, for the
// requests that no HTTP client would send.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.hpp"

namespace velmora::test {

class RawConnection {
public:
    // `base_url`: "http://127.0.0.1:<port>" or "https://..." (the certificate is not checked);
    // `source`: the loopback address to connect from, as another client would.
    explicit RawConnection(const std::string& base_url, const std::string& source = "127.0.0.1");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void send(const std::string& bytes);
    // Ends the sending side (a half-close, SHUT_WR): the server reads the end of input and may
    // still answer.
    void end_sending();
    // Leaves at once with a reset, as a client that gives up does.
    void reset();
    // Everything the server sends until it ends the connection; throws when the connection is
    // reset or `quiet` passes with nothing read.
    std::string read_to_end(std::chrono::seconds quiet = std::chrono::seconds(10));

private:
    int fd_ = -1;
    struct Tls;
    std::unique_ptr<Tls> tls_;
};

// One HTTP/1.1 answer; throws when the text is not exactly one answer with its Content-Length.
struct RawAnswer : Answer {
    std::map<std::string, std::string> headers;  // names in lower case

    static RawAnswer parse(const std::string& text);
    // Answers sent one after another, each with its Content-Length; throws as parse does.
    static std::vector<RawAnswer> parse_all(const std::string& text);
};

}  // namespace velmora::test
