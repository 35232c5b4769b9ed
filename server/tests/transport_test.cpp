// The service over HTTPS, and the real binary as a local stack starts it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "crypto.hpp"
#include "support/backend.hpp"
#include "support/raw_http.hpp"

namespace velmora::test {
namespace {

using namespace std::string_literals;

class Transport : public BackendTest {};

// A self-signed certificate for 127.0.0.1 and localhost, in a folder of its own.
struct TestCertificate {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmora-tls-" + crypto::random_token(6));
    std::string cert = (dir / "cert.pem").string();
    std::string key = (dir / "key.pem").string();

    TestCertificate() {
        std::filesystem::create_directories(dir);
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
                              "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + key + " -out " + cert +
                              " 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl cannot make a certificate");
    }
    ~TestCertificate() { std::filesystem::remove_all(dir); }
    void use_in(Config& c) const {
        c.tls_cert_file = cert;
        c.tls_key_file = key;
    }
};

TEST_P(Transport, ServesHttpsWithTheConfiguredCertificate) {
    TestCertificate certificate;
    Backend b(GetParam(), [&](Config& c) { certificate.use_in(c); });
    ASSERT_EQ(b.url("/").rfind("https://127.0.0.1:", 0), 0u);
    Call call;
    call.ca_file = certificate.cert;
    auto answer = request(b.url("/v1/pricing"), call);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.json().contains("symbol"));
    // Without trusting the certificate the client refuses the connection.
    EXPECT_THROW(request(b.url("/v1/pricing"), Call{}), std::runtime_error);
}

// The real binary, started as a local stack starts it, in a folder of its own.
struct ServerProcess {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmora-bin-" + crypto::random_token(6));
    pid_t pid = -1;
    std::string port;

    // `open_files`: the open-file limit (soft and hard) of the process; 0 leaves it as it is.
    explicit ServerProcess(rlim_t open_files = 0) {
        std::filesystem::create_directories(dir);
        std::string port_file = (dir / "port").string();
        pid = fork();
        if (pid == 0) {
            rlimit limit{open_files, open_files};
            if (open_files && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
            std::string db = "sqlite:" + (dir / "db.sqlite").string();
            std::string outbox = (dir / "outbox").string();
            std::string log = (dir / "access.log").string();
            std::string errors = (dir / "stderr.log").string();
            int errors_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (errors_fd < 0 || dup2(errors_fd, STDERR_FILENO) < 0) _exit(125);
            execl(VELMORA_SERVER_BINARY, "velmora-server", "--dev", "--listen", "127.0.0.1:0", "--database", db.c_str(),
                  "--outbox", outbox.c_str(), "--port-file", port_file.c_str(), "--access-log", log.c_str(),
                  "--threads", "2", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && port.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream(port_file) >> port;
        }
    }
    ~ServerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }
    // SIGTERM; answers the exit status.
    int stop() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// A burst of connections that each send half a request and then wait.
std::vector<int> half_sent_requests(std::uint16_t port, int count) {
    std::vector<int> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char partial[] = "GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) break;
        sockets.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        if (send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL) < 0) break;
    }
    return sockets;
}

void close_all(const std::vector<int>& sockets) {
    for (int fd : sockets) close(fd);
}

// Asks until an answer comes or 20 s have passed: connections waiting while a listener is replaced
// are reset, as a client would retry them.
Answer first_answer(const std::string& url) {
    Call call;
    call.timeout_seconds = 3;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        try {
            return request(url, call);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline) throw;
        }
    }
}

TEST(ServerBinary, StartsOnAnEphemeralPortAndStopsOnSigterm) {
    ServerProcess server;
    ASSERT_FALSE(server.port.empty());
    auto answer = request(server.url("/v1/rules"), Call{});
    EXPECT_EQ(answer.status, 200);
    int status = server.stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream log(server.dir / "access.log");
    std::string line;
    std::getline(log, line);
    auto entry = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(entry["path"], "/v1/rules");
    EXPECT_EQ(entry["status"], 200);
}

// Clients leave between requests and in the middle of one, by a half-close or a reset: none of that
// is the server's fault, so none of it is a warning.
TEST(ServerBinary, ClientsThatLeaveAreNoFault) {
    ServerProcess server;
    ASSERT_FALSE(server.port.empty());
    const std::string get = "GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string partial = "GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    {
        RawConnection between(server.url(""));
        between.send(get + get + get);
        between.end_sending();
        EXPECT_EQ(RawAnswer::parse_all(between.read_to_end()).size(), 3u);
    }
    {
        RawConnection within(server.url(""));
        within.send(get + partial);
        within.end_sending();
        EXPECT_EQ(RawAnswer::parse_all(within.read_to_end()).size(), 1u);
    }
    // Reset within a request and with answers unread; each pause lets the server read what came.
    for (const std::string& sent : {partial, get + get}) {
        RawConnection reset(server.url(""));
        reset.send(sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reset.reset();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(request(server.url("/v1/rules"), Call{}).status, 200);
    EXPECT_EQ(server.stop(), 0);
    std::ifstream in(server.dir / "stderr.log");
    std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(errors.find("warning"), std::string::npos) << errors;
}

TEST(ServerBinary, KeepsAcceptingAfterABurstPastItsOpenFileLimit) {
    ServerProcess server(256);
    ASSERT_FALSE(server.port.empty());
    auto burst = half_sent_requests(static_cast<std::uint16_t>(std::stoi(server.port)), 600);
    EXPECT_EQ(burst.size(), 600u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    close_all(burst);
    EXPECT_EQ(first_answer(server.url("/v1/rules")).status, 200);
}

// Whether the server has already ended the connection (closed or reset it).
bool ended_by_server(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(ServerBinary, OneClientHoldingItsCapLeavesTheOthersServed) {
    ServerProcess server(256);
    ASSERT_FALSE(server.port.empty());
    // More half-sent requests from 127.0.0.1 than the server has connection slots.
    auto held = half_sent_requests(static_cast<std::uint16_t>(std::stoi(server.port)), 200);
    ASSERT_EQ(held.size(), 200u);
    // Another client is answered at once, not once the held requests time out.
    RawConnection other(server.url(""), "127.0.0.2");
    other.send("GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(RawAnswer::parse(other.read_to_end(std::chrono::seconds(5))).status, 200);
    // Its connections were accepted in order: the oldest are kept, the newest past the cap closed.
    std::size_t kept = 0;
    while (kept < held.size() && !ended_by_server(held[kept])) ++kept;
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 100u);
    for (std::size_t i = kept; i < held.size(); ++i) EXPECT_TRUE(ended_by_server(held[i])) << i;
    close_all(held);
}

TEST_P(Transport, AListenerThatStopsAcceptingIsOpenedAgain) {
    // No cap below the descriptor limit here, so accepting does run out of descriptors.
    Backend b(GetParam(), [](Config& c) { c.max_connections = 100'000; });
    ASSERT_EQ(b.get("/v1/rules").status, 200);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    std::size_t open_now = static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                                  std::filesystem::directory_iterator{}));
    rlimit low = saved;
    low.rlim_cur = open_now + 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    auto port = static_cast<std::uint16_t>(std::stoi(b.url("").substr(b.url("").rfind(':') + 1)));
    auto burst = half_sent_requests(port, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close_all(burst);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(first_answer(b.url("/v1/rules")).status, 200);
}

TEST_P(Transport, TokensAndCodesNeverReachTheAccessLog) {
    Backend b(GetParam());
    auto session = b.sign_in("xena@example.com");
    std::string token = session["accessToken"];
    b.get("/v1/me", token);
    b.get("/v1/me/subscription?format=base64url", token);
    std::ifstream in(b.dir() / "access.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("/v1/auth/verify"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("format="), std::string::npos);
}

TEST_P(Transport, AnOversizedBodyGetsAJsonAnswer) {
    Backend b(GetParam());
    auto answer = b.post_raw("/v1/auth/pow", "{\"email\":\"" + std::string(100 * 1024, 'a') + "@example.com\"}");
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.code(), "BODY_TOO_LARGE");
    EXPECT_EQ(b.post_raw("/v1/auth/pow", "{\"email\":").code(), "BODY_INVALID");
}

std::vector<nlohmann::json> access_log(const Backend& b) {
    std::ifstream in(b.dir() / "access.log");
    std::vector<nlohmann::json> entries;
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line, nullptr, false));
    return entries;
}

// The access log's lines from the `from`th on, each as "<method> <path> <status>".
std::vector<std::string> requests_logged(const Backend& b, std::size_t from) {
    auto entries = access_log(b);
    std::vector<std::string> ran;
    for (std::size_t i = from; i < entries.size(); ++i) {
        ran.push_back(entries[i]["method"].get<std::string>() + " " + entries[i]["path"].get<std::string>() + " " +
                      std::to_string(entries[i]["status"].get<int>()));
    }
    return ran;
}

// Sends `request` on a connection of its own; answers the one answer read until the server closed
// the connection (a reset or no close within 10 s throws).
RawAnswer raw_exchange(const Backend& b, const std::string& request) {
    RawConnection connection(b.url(""));
    connection.send(request);
    return RawAnswer::parse(connection.read_to_end());
}

const std::string kPostHead = "POST /v1/auth/pow HTTP/1.1\r\nHost: 127.0.0.1\r\n";
const std::string kGetHead = "GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::string chunked_post(const std::string& chunks) {
    return kPostHead + "Transfer-Encoding: chunked\r\n\r\n" + chunks;
}

void expect_refusal(const RawAnswer& answer, int status, const std::string& code) {
    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.headers.count("connection") ? answer.headers.at("connection") : "", "close");
    EXPECT_EQ(answer.content_type.rfind("application/json", 0), 0u) << answer.content_type;
    EXPECT_EQ(answer.code(), code);
}

struct Refusal {
    const char* name;
    std::string request;
    int status;
    const char* code;
};

// Each request stops where the server stops reading it, so closing never discards unread data.
const std::vector<Refusal> kRefusals = {
    // Refused on its header section: the client has not sent the body and never will.
    {"body over the limit by Content-Length",
     "POST /v1/auth/pow?state=s3cret HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 300000\r\n\r\n", 413,
     "BODY_TOO_LARGE"},
    {"one byte over the limit by Content-Length", kPostHead + "Content-Length: 65537\r\n\r\n", 413, "BODY_TOO_LARGE"},
    {"chunked body reaching one byte over the limit",
     chunked_post("8000\r\n" + std::string(0x8000, 'a') + "\r\n8001\r\n" + std::string(0x8001, 'a')), 413,
     "BODY_TOO_LARGE"},
    {"garbage request line", "NOT AN HTTP REQUEST\r\n\r\n", 400, "REQUEST_INVALID"},
    {"unknown method", "BREW /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400, "REQUEST_INVALID"},
    {"header line without colon", "GET /v1/rules HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400, "REQUEST_INVALID"},
    {"header section over 80 KiB",
     "GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(80 * 1024, 'a') + "\r\n", 431,
     "HEADERS_TOO_LARGE"},
    {"bad chunk size", chunked_post("5\r\nhello\r\nzz\r\n"), 400, "REQUEST_INVALID"},
    {"invalid Content-Length", kPostHead + "Content-Length: 1x\r\n\r\n", 400, "REQUEST_INVALID"},
    // What a lenient parser reads as something else, and a proxy in front may read otherwise.
    {"white space before a field's colon", kGetHead + "X-A : 1\r\n\r\n", 400, "REQUEST_INVALID"},
    {"white space inside a field name", kGetHead + "X A: 1\r\n\r\n", 400, "REQUEST_INVALID"},
    {"white space before Transfer-Encoding's colon", kPostHead + "Transfer-Encoding : chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     400, "REQUEST_INVALID"},
    {"HTTP/9.9", "GET /v1/rules HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", 505, "HTTP_VERSION_NOT_SUPPORTED"},
    {"HTTP/2.0 in a request line", "GET /v1/rules HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505,
     "HTTP_VERSION_NOT_SUPPORTED"},
    {"chunk data past its declared size", chunked_post("5\r\nhelloabc\r\n0\r\n\r\n"), 400, "REQUEST_INVALID"},
    {"chunk data past its declared size ending in LF", chunked_post("5\r\nhelloX\n0\r\n\r\n"), 400, "REQUEST_INVALID"},
    {"CR without LF ending the header section", kGetHead + "\rX", 400, "REQUEST_INVALID"},
    {"a folded field line", kGetHead + "X-A: 1\r\n 2\r\n\r\n", 400, "REQUEST_INVALID"},
    {"CR without LF ending a chunk size", chunked_post("5\r-hello\r\n0\r\n\r\n"), 400, "REQUEST_INVALID"},
};

TEST_P(Transport, RequestsRefusedWhileReadGetAJsonAnswerAndTheClose) {
    Backend b(GetParam());
    for (const Refusal& refusal : kRefusals) {
        SCOPED_TRACE(refusal.name);
        try {
            expect_refusal(raw_exchange(b, refusal.request), refusal.status, refusal.code);
        } catch (const std::runtime_error& error) {
            ADD_FAILURE() << error.what();
        }
    }
    EXPECT_EQ(b.get("/v1/rules").status, 200);
    // The refusals are logged as any request is, without the query.
    auto entries = access_log(b);
    ASSERT_GE(entries.size(), kRefusals.size());
    for (std::size_t i = 0; i < kRefusals.size(); ++i) EXPECT_EQ(entries[i]["status"], kRefusals[i].status) << i;
    EXPECT_EQ(entries[0]["method"], "POST");
    EXPECT_EQ(entries[0]["path"], "/v1/auth/pow");
}

TEST_P(Transport, ARefusalFollowsTheAnswersToTheRequestsBeforeIt) {
    Backend b(GetParam());
    RawConnection connection(b.url(""));
    connection.send(kGetHead + "\r\n" + "GET /v1/pricing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nNOT AN HTTP REQUEST\r\n\r\n");
    auto answers = RawAnswer::parse_all(connection.read_to_end());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_TRUE(answers[0].json().contains("media"));
    EXPECT_EQ(answers[1].status, 200);
    EXPECT_TRUE(answers[1].json().contains("symbol"));
    expect_refusal(answers[2], 400, "REQUEST_INVALID");
}

// Requests sent together on one connection, as a client that pipelines them, or a proxy in front
// that forwards several clients' requests on one connection, sends them.
TEST_P(Transport, PipelinedRequestsAreEachAnsweredInOrder) {
    Backend b(GetParam());
    // Three kinds of answer, told apart by their bodies.
    const std::vector<std::string> paths = {"/v1/rules", "/v1/pricing", "/v1/missing"};
    for (std::size_t count : {3u, 10u, 25u}) {
        SCOPED_TRACE(count);
        std::string requests;
        for (std::size_t i = 0; i < count; ++i) {
            requests += "GET " + paths[i % 3] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        (i + 1 == count ? "Connection: close\r\n" : "") + "\r\n";
        }
        RawConnection connection(b.url(""));
        connection.send(requests);
        auto answers = RawAnswer::parse_all(connection.read_to_end());
        ASSERT_EQ(answers.size(), count);
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const char* mark = i % 3 == 0 ? "media" : i % 3 == 1 ? "symbol" : "error";
            EXPECT_EQ(answers[i].status, i % 3 == 2 ? 404 : 200);
            EXPECT_TRUE(answers[i].json().contains(mark));
        }
    }
}

// What one connection carries, sent in one write: the answers that come back, in order, until the
// server closes it, and the requests that ran.
struct Owed {
    long status;
    const char* key;  // a key of the answer's JSON body, which tells the answers apart
};
struct Exchange {
    std::string name;
    std::string requests;
    bool half_close;  // the client ends its side after the requests
    std::vector<Owed> answers;
    std::vector<std::string> log;  // "<method> <path> <status>"
};

std::string get_request(const std::string& path, const std::string& fields = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n";
}

std::string pow_request() {
    const std::string body = R"({"email":"owed@example.com"})";
    return kPostHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::vector<Exchange> exchanges() {
    struct Kind {
        const char* path;
        Owed answer;
    };
    // The first reads the database, which on PostgreSQL answers after the end of input is read.
    const std::vector<Kind> kinds = {{"/v1/pricing", {200, "symbol"}}, {"/v1/rules", {200, "media"}},
                                     {"/v1/missing", {404, "error"}}};
    std::vector<Exchange> table;
    for (std::size_t count : {1u, 3u, 10u, 30u}) {
        Exchange gets{std::to_string(count) + " GETs, then a half-close", "", true, {}, {}};
        for (std::size_t i = 0; i < count; ++i) {
            const Kind& kind = kinds[i % kinds.size()];
            gets.requests += get_request(kind.path);
            gets.answers.push_back(kind.answer);
            gets.log.push_back(std::string("GET ") + kind.path + " " + std::to_string(kind.answer.status));
        }
        table.push_back(gets);
    }
    table.push_back({"3 POSTs, then a half-close", pow_request() + pow_request() + pow_request(), true,
                     {{200, "challenge"}, {200, "challenge"}, {200, "challenge"}},
                     {"POST /v1/auth/pow 200", "POST /v1/auth/pow 200", "POST /v1/auth/pow 200"}});
    table.push_back({"a GET with Connection: close, then a POST and a GET",
                     get_request("/v1/pricing", "Connection: close\r\n") + pow_request() + get_request("/v1/rules"),
                     false, {{200, "symbol"}}, {"GET /v1/pricing 200"}});
    table.push_back({"an HTTP/1.0 GET, then a POST and a GET",
                     "GET /v1/pricing HTTP/1.0\r\n\r\n" + pow_request() + get_request("/v1/rules"), false,
                     {{200, "symbol"}}, {"GET /v1/pricing 200"}});
    table.push_back({"a GET, a GET with Connection: close, then a third",
                     get_request("/v1/rules") + get_request("/v1/pricing", "Connection: close\r\n") +
                         get_request("/v1/missing"),
                     false, {{200, "media"}, {200, "symbol"}}, {"GET /v1/rules 200", "GET /v1/pricing 200"}});
    return table;
}

// Sends the exchange's requests on a connection of its own and checks what comes back and what ran.
void expect_exchange(const Backend& b, const Exchange& exchange) {
    SCOPED_TRACE(exchange.name);
    std::size_t logged = access_log(b).size();
    RawConnection connection(b.url(""));
    connection.send(exchange.requests);
    if (exchange.half_close) connection.end_sending();
    try {
        auto answers = RawAnswer::parse_all(connection.read_to_end());
        EXPECT_EQ(answers.size(), exchange.answers.size());
        for (std::size_t i = 0; i < std::min(answers.size(), exchange.answers.size()); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(answers[i].status, exchange.answers[i].status);
            EXPECT_TRUE(answers[i].json().contains(exchange.answers[i].key)) << answers[i].body;
        }
    } catch (const std::runtime_error& error) {
        ADD_FAILURE() << error.what();
    }
    // A request of its own, answered once whatever ran before it on the same storage has been logged.
    // Requests read ahead run side by side, so they are logged in the order they end.
    EXPECT_EQ(raw_exchange(b, get_request("/v1/after", "Connection: close\r\n")).status, 404);
    auto ran = requests_logged(b, logged);
    std::erase(ran, "GET /v1/after 404");
    auto expected = exchange.log;
    std::sort(ran.begin(), ran.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ran, expected);
}

TEST_P(Transport, EveryAnswerOwedIsSentAndNothingRunsAfterAClosingRequest) {
    Backend b(GetParam());
    for (const Exchange& exchange : exchanges()) expect_exchange(b, exchange);
}

// Over TLS the half-close comes without a close_notify, as from a client that shuts its socket's
// sending side.
TEST_P(Transport, AClientThatEndsItsSideOverTlsGetsEveryAnswerOwed) {
    TestCertificate certificate;
    Backend b(GetParam(), [&](Config& c) { certificate.use_in(c); });
    for (const Exchange& exchange : exchanges()) {
        if (exchange.half_close) expect_exchange(b, exchange);
    }
}

// Behind a TLS terminator the client's address is the last one of all X-Forwarded-For lines read as one
// list: the client may send lines of its own, which the terminator's line or element follows.
TEST_P(Transport, TheForwardedAddressIsTheLastOfAllForwardedForLines) {
    Backend b(GetParam(), [](Config& c) {
        c.trust_forwarded_for = true;
        c.rate_limits.pow_per_address = 1;
    });
    struct Forwarded {
        const char* name;
        std::string fields;
        std::string address;
    };
    const std::vector<Forwarded> cases = {
        {"two lines", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 10.0.0.7\r\n", "10.0.0.7"},
        {"a list and a line", "X-Forwarded-For: 6.6.6.6, 7.7.7.7\r\nx-forwarded-for: 10.0.0.8\r\n", "10.0.0.8"},
        {"one list", "X-Forwarded-For: 6.6.6.6,\t10.0.0.9 \r\n", "10.0.0.9"},
        {"empty elements", "X-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: ,10.0.0.10 , ,\r\n", "10.0.0.10"},
        {"a line between others", "X-Forwarded-For: 6.6.6.6\r\nX-A: 1\r\nX-Forwarded-For: 10.0.0.11\r\n", "10.0.0.11"},
        {"none", "", "127.0.0.1"},
    };
    for (const Forwarded& forwarded : cases) {
        SCOPED_TRACE(forwarded.name);
        std::size_t logged = access_log(b).size();
        // One request a client, each within its own limit: the client's own line counts for none.
        auto answer = raw_exchange(b, kPostHead + forwarded.fields + "Connection: close\r\n" +
                                          pow_request().substr(kPostHead.size()));
        EXPECT_EQ(answer.status, 200) << answer.body;
        auto entries = access_log(b);
        ASSERT_EQ(entries.size(), logged + 1);
        EXPECT_EQ(entries[logged]["ip"], forwarded.address);
    }
}

// The requests a lenient reader takes for something else, and their near neighbours, at the running
// server: the answers, and the access log's lines for what ran (a refusal is logged as a 400).
struct Reading {
    const char* name;
    std::string request;
    std::vector<int> statuses;
    std::vector<std::string> log;  // "<method> <path> <status>"
};

const std::vector<Reading> kReadings = {
    {"a bare LF in a chunk extension hiding a GET",
     chunked_post("6;\nAAAAAA\r\n2c\r\nXY\r\n0\r\n\r\nGET /v1/rules HTTP/1.1\r\nHost: h\r\n\r\n\r\n0\r\n\r\n"),
     {400},
     {"POST /v1/auth/pow 400"}},
    {"a bare LF in a chunk extension, as first reported",
     chunked_post("6;\nAAAAAA\r\n2b\r\n\r\n0\r\n\r\nGET /v1/rules HTTP/1.1\r\nHost: h\r\n\r\n\r\n0\r\n\r\n"),
     {400},
     {"POST /v1/auth/pow 400"}},
    {"0x80 in a chunk size", chunked_post("\x80" "2\r\n{}\r\n0\r\n\r\n"), {400}, {"POST /v1/auth/pow 400"}},
    {"a letter in a chunk size", chunked_post("g2\r\n{}\r\n0\r\n\r\n"), {400}, {"POST /v1/auth/pow 400"}},
    {"a NUL in a chunk extension", chunked_post("2;a\0\r\n{}\r\n0\r\n\r\n"s), {400},
     {"POST /v1/auth/pow 400"}},
    {"a bare LF ending a trailer", chunked_post("2\r\n{}\r\n0\r\nT: 1\n\r\n"), {400}, {"POST /v1/auth/pow 400"}},
    {"Content-Length beside chunked", kPostHead + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
     {400}, {"POST /v1/auth/pow 400"}},
    {"protocol HXXX", "GET /v1/rules HXXX/1.1\r\nHost: h\r\n\r\n", {400}, {"GET /v1/rules 400"}},
    {"protocol HTTP_", "GET /v1/rules HTTP_1.1\r\nHost: h\r\n\r\n", {400}, {"GET /v1/rules 400"}},
    {"NULs in the protocol", "GET /v1/rules H\0\0\0/1.1\r\nHost: h\r\n\r\n"s, {400},
     {"GET /v1/rules 400"}},
    {"line feeds in the protocol", "GET /v1/rules HT\n\n\n1.1\r\nHost: h\r\n\r\n", {400}, {"GET /v1/rules 400"}},
    {"a NUL starting a field value", "GET /v1/rules HTTP/1.1\r\nHost:\0a\r\n\r\n"s, {400},
     {"GET /v1/rules 400"}},
    {"DEL starting a field value", "GET /v1/rules HTTP/1.1\r\nX-A:\x7fz\r\nHost: h\r\n\r\n", {400},
     {"GET /v1/rules 400"}},
    {"a NUL inside a field value", "GET /v1/rules HTTP/1.1\r\nHost: h\0x\r\n\r\n"s, {400},
     {"GET /v1/rules 400"}},
    {"0x80 in a field name", "GET /v1/rules HTTP/1.1\r\nX-\x80: 1\r\nHost: h\r\n\r\n", {400}, {"GET /v1/rules 400"}},
    {"a NUL in the request-target", "GET /v1/ru\0les HTTP/1.1\r\nHost: h\r\n\r\n"s, {400},
     {"GET /v1/ru 400"}},  // the target as far as it was read
    {"obs-text and tabs in a field value",
     "GET /v1/rules HTTP/1.1\r\nHost: h\r\nX-A:\t\x80\xff z\t\r\nConnection: close\r\n\r\n", {200},
     {"GET /v1/rules 200"}},
    {"an Upgrade request and one after it, which this server answers as any other",
     "GET /v1/rules HTTP/1.1\r\nHost: h\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n"
     "GET /v1/pricing HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     {200, 200},
     {"GET /v1/rules 200", "GET /v1/pricing 200"}},
    // The Host field: one on HTTP/1.1, none needed on HTTP/1.0.
    {"no Host on HTTP/1.1", "GET /v1/rules HTTP/1.1\r\nConnection: close\r\n\r\n", {400}, {"GET /v1/rules 400"}},
    {"two Host lines", "GET /v1/rules HTTP/1.1\r\nHost: h\r\nhost: h\r\nConnection: close\r\n\r\n", {400},
     {"GET /v1/rules 400"}},
    {"two Host lines on HTTP/1.0", "GET /v1/rules HTTP/1.0\r\nHost: h\r\nHost: i\r\n\r\n", {400},
     {"GET /v1/rules 400"}},
    {"no Host on HTTP/1.0", "GET /v1/rules HTTP/1.0\r\n\r\n", {200}, {"GET /v1/rules 200"}},
    // Targets as browsers and other clients send them: every visible byte but "#", "%" alone, bytes
    // past ASCII (which browsers escape, and other clients send as typed).
    {"brackets, braces, bars and quotes in a query",
     "GET /v1/pricing?ids[]=1&f={\"a\":1}&q=a|b&r='<x>' HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", {200},
     {"GET /v1/pricing 200"}},
    {"a caret, a backtick and a backslash in a query",
     "GET /v1/pricing?q=a^b`c\\d HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", {200},
     {"GET /v1/pricing 200"}},
    {"a lone % and a % before no hex digits", "GET /v1/pricing?q=100%&r=%zz HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     {200}, {"GET /v1/pricing 200"}},
    {"UTF-8 in a query", "GET /v1/pricing?q=caf\xc3\xa9 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", {200},
     {"GET /v1/pricing 200"}},
    {"an escaped letter in the path, decoded as before",
     "GET /v1/pric%69ng HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", {200}, {"GET /v1/pric%69ng 200"}},
    {"such bytes in the path, routed as before",
     "GET /v1/a^b`{}|\\%zz\xc3\xa9 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", {404},
     {"GET /v1/a^b`{}|\\%zz\xc3\xa9 404"}},
    {"DEL in the request-target", "GET /v1/ru\x7fles HTTP/1.1\r\nHost: h\r\n\r\n", {400}, {"GET /v1/ru 400"}},
    {"a tab in the request-target", "GET /v1/ru\tles HTTP/1.1\r\nHost: h\r\n\r\n", {400}, {"GET /v1/ru 400"}},
    {"a fragment in the request-target", "GET /v1/rules#x HTTP/1.1\r\nHost: h\r\n\r\n", {400},
     {"GET /v1/rules 400"}},
    {"chunk extensions and trailers",
     chunked_post("2;a=\"x\\\"\x80\" ; b\r\n{}\r\n0\r\nT: \x80\r\n\r\nGET /v1/rules HTTP/1.1\r\nHost: h\r\n"
                  "Connection: close\r\n\r\n"),
     {400, 200},
     {"POST /v1/auth/pow 400", "GET /v1/rules 200"}},
};

TEST_P(Transport, ReadsEachRequestByTheGrammarWholeOrByteByByte) {
    Backend b(GetParam());
    for (bool byte_by_byte : {false, true}) {
        for (const Reading& reading : kReadings) {
            SCOPED_TRACE(std::string(reading.name) + (byte_by_byte ? ", a byte a write" : ", in one write"));
            std::size_t logged = access_log(b).size();
            RawConnection connection(b.url(""));
            try {
                if (!byte_by_byte) connection.send(reading.request);
                for (std::size_t i = 0; byte_by_byte && i < reading.request.size(); ++i) {
                    connection.send(reading.request.substr(i, 1));
                }
                auto answers = RawAnswer::parse_all(connection.read_to_end());
                std::vector<int> statuses;
                for (const RawAnswer& answer : answers) statuses.push_back(static_cast<int>(answer.status));
                EXPECT_EQ(statuses, reading.statuses);
                if (!answers.empty() && answers.back().status == 400) {
                    expect_refusal(answers.back(), 400, "REQUEST_INVALID");
                }
            } catch (const std::runtime_error& error) {
                // A refused request still being sent may see its connection reset once the answer is out.
                if (!byte_by_byte) ADD_FAILURE() << error.what();
            }
            EXPECT_EQ(requests_logged(b, logged), reading.log);
        }
    }
}

TEST_P(Transport, BodiesOfExactlyTheLimitReachTheHandler) {
    Backend b(GetParam());
    std::string head = kPostHead + "Connection: close\r\n";
    // Neither body is JSON: the handler has read them.
    EXPECT_EQ(raw_exchange(b, head + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'a')).code(), "BODY_INVALID");
    EXPECT_EQ(raw_exchange(b, head + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(0x10000, 'a') +
                              "\r\n0\r\n\r\n")
                  .code(),
              "BODY_INVALID");
}

TEST_P(Transport, RequestsRefusedOverTlsGetTheAnswerToo) {
    TestCertificate certificate;
    Backend b(GetParam(), [&](Config& c) { certificate.use_in(c); });
    expect_refusal(raw_exchange(b, kRefusals[0].request), 413, "BODY_TOO_LARGE");
    expect_refusal(raw_exchange(b, "GET /v1/rules HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"), 400, "REQUEST_INVALID");
    auto after = raw_exchange(b, "GET /v1/rules HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(after.status, 200);
}

TEST_P(Transport, AHeaderSectionHasLessTimeThanTheWholeRequest) {
    Backend b(GetParam(), [](Config& c) { c.header_timeout_seconds = 1; });
    RawConnection slow_header(b.url(""));
    slow_header.send(kGetHead);
    RawConnection slow_body(b.url(""));
    const std::string body = R"({"email":"slow@example.com"})";
    slow_body.send(kPostHead + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   body.substr(0, 5));
    // Ended without an answer once its header section is overdue (limits are checked each second).
    EXPECT_EQ(slow_header.read_to_end(std::chrono::seconds(5)), "");
    // The request whose header section came in time may take longer for its body.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    slow_body.send(body.substr(5));
    EXPECT_EQ(RawAnswer::parse(slow_body.read_to_end()).status, 200);
}

// Only the client that never starts its handshake is timed here: one that handshakes and sends its request
// on this server would have to do so within its one-second limit, which a busy machine does not promise
// (RequestsRefusedOverTlsGetTheAnswerToo serves such a client under the usual limit).
TEST_P(Transport, ATlsHandshakeHasTheHeaderSectionsTimeLimit) {
    TestCertificate certificate;
    Backend b(GetParam(), [&](Config& c) {
        certificate.use_in(c);
        c.header_timeout_seconds = 1;
    });
    RawConnection silent("http" + b.url("").substr(5));
    EXPECT_EQ(silent.read_to_end(std::chrono::seconds(5)), "");
}

VELMORA_BACKENDS(Transport);

}  // namespace
}  // namespace velmora::test
