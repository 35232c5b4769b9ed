/*
 * Tests the HTTP client behind the page's fetch commands, using loopback servers. fetch sets a
 * request up and returns its id without connecting. fetch_send performs the request and answers
 * status, status text, final URL, headers and a new body id. fetch_read_body returns base64 chunks
 * until the body ends, after which both ids are released. fetch_cancel and fetch_cancel_body end a
 * pending send or read with a fixed error. Each client has a URL scope, checked before connecting
 * and on redirects, and TLS peers must verify, optionally against an extra CA file.
 */
#include "http_client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <string>

#include "build_info.hpp"
#include "shell/support/http_calls.hpp"
#include "support/http_test_server.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using http_calls::call;
using http_calls::call_later;
using http_calls::fetch;
using http_calls::read_all;
using http_calls::unbase64;

class HttpClientTest : public ::testing::Test {
 protected:
  // The unsetenv calls change the whole process and are not undone after the test.
  void SetUp() override {
    // The loopback server is reached directly whatever proxy the environment names.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
  }
};

TEST_F(HttpClientTest, GetSendsHeadersAndAnswersStatusHeadersUrlAndBody) {
  HttpTestServer server([](const HttpTestServer::Request&) {
    return HttpTestServer::reply(200, "OK", {"X-Reply: yes", "Content-Type: application/json"}, R"({"ok":true})");
  });
  auto client = http_calls::client_for(server.url("/"));
  // Headers are a list of [name, value] pairs. A null body means none is sent, so no content-type
  // is added.
  const Result<json> rid = fetch(*client,
                                {{"url", server.url("/v1/me?x=1")},
                                 {"method", "GET"},
                                 {"headers", json::array({json::array({"accept", "application/json"}),
                                                          json::array({"authorization", "Bearer t"})})},
                                 {"body", nullptr}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  EXPECT_EQ(server.connections(), 0);  // nothing is sent before fetch_send

  // fetch_send opens the connection and answers once the head has arrived. The body is read
  // separately through the id it returns.
  const Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value()["status"], 200);
  EXPECT_EQ(head.value()["statusText"], "OK");
  EXPECT_EQ(head.value()["url"], server.url("/v1/me?x=1"));
  const json& headers = head.value()["headers"];
  // Header names are reported in lowercase, so "X-Reply" appears as "x-reply".
  EXPECT_NE(std::find(headers.begin(), headers.end(), json::array({"x-reply", "yes"})), headers.end()) << headers;
  EXPECT_NE(head.value()["rid"], rid.value());

  const Result<std::string> body = read_all(*client, head.value()["rid"].get<uint32_t>());
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), R"({"ok":true})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/me?x=1");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
  EXPECT_EQ(requests[0].headers.count("content-type"), 0u);

  // A finished body and its request are gone.
  EXPECT_FALSE(call(*client, "fetch_read_body", {{"rid", head.value()["rid"]}}).ok());
  EXPECT_FALSE(call(*client, "fetch_send", {{"rid", rid.value()}}).ok());
}

TEST_F(HttpClientTest, PostSendsTheBodyExactlyAndOnlyTheGivenContentType) {
  HttpTestServer server([](const HttpTestServer::Request& request) {
    // Every request is answered with "echo:" plus its body. /missing gets 404, which is still a
    // normal answer, not an error.
    return HttpTestServer::reply(request.target == "/missing" ? 404 : 201, "Whatever", {}, "echo:" + request.body);
  });
  auto client = http_calls::client_for(server.url("/"));
  const std::string large(70000, 'x');
  struct Case {
    std::string path, method;
    json headers;
    json body;
    int status;
  };
  // The cases mix a content type given by the caller, a lowercase method, a 70000-byte PUT, POST
  // and DELETE without a body, and a 404.
  for (const Case& c : std::vector<Case>{
           {"/v1/auth/otp", "POST", json::array({json::array({"content-type", "application/json; charset=utf-8"})}),
            R"({"email":"a@b.c","n":"澄舟"})", 201},
           {"/v1/plain", "post", json::array(), "no type", 201},
           {"/v1/large", "PUT", json::array(), large, 201},
           {"/v1/empty", "POST", json::array(), nullptr, 201},
           {"/v1/session", "DELETE", json::array(), nullptr, 201},
           {"/missing", "POST", json::array(), "x", 404}}) {
    SCOPED_TRACE(c.path);
    const Result<json> rid =
        fetch(*client, {{"url", server.url(c.path)}, {"method", c.method}, {"headers", c.headers}, {"body", c.body}});
    ASSERT_TRUE(rid.ok()) << rid.error();
    const Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head.value()["status"], c.status);
    // A null body counts as the empty string, both in what the server received and in the echo.
    const std::string sent = c.body.is_string() ? c.body.get<std::string>() : "";
    EXPECT_EQ(read_all(*client, head.value()["rid"].get<uint32_t>()).value(), "echo:" + sent);

    const auto request = server.requests().back();
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.body, sent);
    // No Expect header may be sent, even for the 70000-byte body.
    EXPECT_EQ(request.headers.count("expect"), 0u);
    if (c.headers.empty()) {
      EXPECT_EQ(request.headers.count("content-type"), 0u);
    } else {
      EXPECT_EQ(request.headers.at("content-type"), "application/json; charset=utf-8");
    }
  }
  const auto requests = server.requests();
  // The indexes follow the cases; the lowercase "post" must go out as "POST".
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[2].method, "PUT");
  EXPECT_EQ(requests[4].method, "DELETE");
}

TEST_F(HttpClientTest, LargeBodyArrivesInSeveralChunksAndReadsWaitForData) {
  std::string payload;
  // The body is a run of counters up to at least 300000 bytes, so it is not one repeated byte and
  // misplaced chunks would show.
  for (int i = 0; payload.size() < 300000; ++i) payload += std::to_string(i) + ",";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
  HttpTestServer server([&](const HttpTestServer::Request&) {
    // The answer goes out as three pieces: the head, the first 1000 body bytes, then the rest.
    return HttpTestServer::Answer{{head, payload.substr(0, 1000), payload.substr(1000)}, 200ms, false};
  });
  auto client = http_calls::client_for(server.url("/"));
  const Result<json> rid = fetch(*client, {{"url", server.url("/big")}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  const Result<json> answer = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(answer.ok()) << answer.error();
  int chunks = 0;
  const Result<std::string> body = read_all(*client, answer.value()["rid"].get<uint32_t>(), &chunks);
  ASSERT_TRUE(body.ok()) << body.error();
  EXPECT_EQ(body.value(), payload);
  // 300000 bytes at no more than 65536 bytes a read need at least five reads, since 300000 / 65536
  // is about 4.6.
  EXPECT_GE(chunks, 5);  // at most 64 KiB a read
}

// The server ends the connection before the body is whole: the read fails after the bytes that came.
TEST_F(HttpClientTest, ABodyCutShortOfItsLengthOrItsLastChunkFailsTheRead) {
  const std::string part(500, 'p');
  struct Case {
    const char* name;
    std::string answer;
  };
  // In the chunked case "1f4" announces 500 bytes, which arrive in full, but the final zero-length
  // chunk never comes.
  const Case cases[] = {
      {"before its Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + part},
      {"before its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1f4\r\n" + part + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestServer server([&](const HttpTestServer::Request&) { return HttpTestServer::Answer{{c.answer}, 0ms, false}; });
    auto client = http_calls::client_for(server.url("/"));
    const Result<json> rid = fetch(*client, {{"url", server.url("/cut")}, {"method", "GET"}});
    ASSERT_TRUE(rid.ok()) << rid.error();
    const Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
    ASSERT_TRUE(head.ok()) << head.error();
    // The transfer has failed before the page reads: the failure is kept for the read after the bytes that came.
    std::this_thread::sleep_for(300ms);
    // The read must fail with the client's "HTTP" failure prefix instead of returning the 500
    // bytes as a whole body.
    const Result<std::string> body = read_all(*client, head.value()["rid"].get<uint32_t>());
    ASSERT_FALSE(body.ok()) << body.value().size() << " bytes read as a whole body";
    EXPECT_TRUE(body.error().starts_with("HTTP 请求失败：")) << body.error();
  }
}

TEST_F(HttpClientTest, CancelAbortsARequestWaitingForItsAnswer) {
  // The handler sends no bytes, so fetch_send keeps waiting for the head.
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Answer{{}, 0ms, true}; });
  auto client = http_calls::client_for(server.url("/"));
  const Result<json> rid = fetch(*client, {{"url", server.url("/slow")}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok());
  auto sent = call_later(*client, "fetch_send", {{"rid", rid.value()}});
  while (server.requests().empty()) std::this_thread::sleep_for(10ms);
  // Waiting until the server has the request means the cancel hits a send already on the wire. The
  // 200 ms timeout confirms the send is still pending.
  EXPECT_EQ(sent.wait_for(200ms), std::future_status::timeout);
  ASSERT_TRUE(call(*client, "fetch_cancel", {{"rid", rid.value()}}).ok());
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  const Result<json> answer = sent.get();
  ASSERT_FALSE(answer.ok());
  // A cancelled send ends as a failure with the fixed cancellation message.
  EXPECT_EQ(answer.error(), "请求已取消");
  // A late second cancel is harmless.
  EXPECT_TRUE(call(*client, "fetch_cancel", {{"rid", rid.value()}}).ok());
}

TEST_F(HttpClientTest, CancelDuringTheBodyEndsAWaitingRead) {
  // The server sends the head and 5 of the 100 announced bytes and then nothing more, so the next
  // read must wait.
  HttpTestServer server([](const HttpTestServer::Request&) {
    return HttpTestServer::Answer{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst"}, 0ms, true};
  });
  // Both forms must end the waiting read: fetch_cancel with the request id and fetch_cancel_body
  // with the body id.
  for (const char* cancel : {"fetch_cancel", "fetch_cancel_body"}) {
    SCOPED_TRACE(cancel);
    auto client = http_calls::client_for(server.url("/"));
    const Result<json> rid = fetch(*client, {{"url", server.url("/slow-body")}, {"method", "GET"}});
    ASSERT_TRUE(rid.ok());
    const Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
    ASSERT_TRUE(head.ok()) << head.error();
    const json body_rid = head.value()["rid"];
    std::string received;
    // The loop collects the five bytes, however many reads that takes.
    while (received.size() < 5) {
      const Result<json> chunk = call(*client, "fetch_read_body", {{"rid", body_rid}});
      ASSERT_TRUE(chunk.ok()) << chunk.error();
      received += unbase64(chunk.value()["chunk"].get<std::string>());
    }
    EXPECT_EQ(received, "first");
    auto waiting = call_later(*client, "fetch_read_body", {{"rid", body_rid}});
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    const json target = std::string_view(cancel) == "fetch_cancel" ? rid.value() : body_rid;
    ASSERT_TRUE(call(*client, cancel, {{"rid", target}}).ok());
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const Result<json> read = waiting.get();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "请求已取消");
    // After a cancel the body id is released, so another read fails instead of waiting.
    EXPECT_FALSE(call(*client, "fetch_read_body", {{"rid", body_rid}}).ok());
  }
}

// The scope is checked in fetch itself, so a refused URL fails there with the URL in the message,
// and the server never sees a connection.
TEST_F(HttpClientTest, UrlsOutsideTheScopeNeverOpenAConnection) {
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::reply(200, "OK", {}, "secret"); });
  // The build's own scope: the API origins only.
  auto created = http::HttpClient::create({});
  ASSERT_TRUE(created.ok());
  const Result<json> refused = fetch(*created.value(), {{"url", server.url("/v1/me")}, {"method", "GET"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find(server.url("/v1/me")), std::string::npos);

  // A client scoped to the server's "/v1/" URL refuses "/admin" on the same host and port.
  auto client = http_calls::client_for(server.url("/v1/"));
  EXPECT_FALSE(fetch(*client, {{"url", server.url("/admin")}, {"method", "GET"}}).ok());
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyInsideTheScope) {
  HttpTestServer outside([](const HttpTestServer::Request&) { return HttpTestServer::reply(200, "OK", {}, "outside"); });
  HttpTestServer server([&](const HttpTestServer::Request& request) {
    // /v1/old redirects within the scope. /v1/away points to another loopback server, which is
    // outside the scope.
    if (request.target == "/v1/old") return HttpTestServer::reply(303, "See Other", {"Location: /v1/new"}, "moved");
    if (request.target == "/v1/away") {
      return HttpTestServer::reply(302, "Found", {"Location: " + outside.url("/steal")}, "");
    }
    return HttpTestServer::reply(200, "OK", {}, request.method + " " + request.target + " [" + request.body + "]");
  });
  auto client = http_calls::client_for(server.url("/v1/"));

  const Result<json> rid = fetch(*client, {{"url", server.url("/v1/old")}, {"method", "POST"}, {"body", "data"}});
  ASSERT_TRUE(rid.ok());
  const Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value()["status"], 200);
  EXPECT_EQ(head.value()["url"], server.url("/v1/new"));
  // A 303 is followed with GET and without the original body, and the reported url is the final
  // one.
  EXPECT_EQ(read_all(*client, head.value()["rid"].get<uint32_t>()).value(), "GET /v1/new []");

  const Result<json> away = fetch(*client, {{"url", server.url("/v1/away")}, {"method", "GET"}});
  ASSERT_TRUE(away.ok());
  const Result<json> refused = call(*client, "fetch_send", {{"rid", away.value()}});
  ASSERT_FALSE(refused.ok());
  // The redirect is refused before connecting: the error names the target, and the outside server
  // counts no connection.
  EXPECT_NE(refused.error().find(outside.url("/steal")), std::string::npos);
  EXPECT_EQ(outside.connections(), 0);
}

TEST_F(HttpClientTest, BadArgumentsAndFailedConnectionsAreErrors) {
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::reply(200, "OK", {}, ""); });
  auto client = http_calls::client_for("http://127.0.0.1:");
  // Refused in turn: no url, a non-string url, a non-object, a method with a space, a header value
  // with CR LF, a header name with a space, a one-element pair, a non-string header value, headers
  // that are not a list, a non-string body, and a body on GET.
  for (const json& args : {json::object(), json{{"url", 5}}, json::array(),
                           json{{"url", server.url("/")}, {"method", "GE T"}},
                           json{{"url", server.url("/")}, {"headers", json::array({json::array({"x-a", "1\r\nInjected: 1"})})}},
                           json{{"url", server.url("/")}, {"headers", json::array({json::array({"bad name", "1"})})}},
                           json{{"url", server.url("/")}, {"headers", json::array({json::array({"x-a"})})}},
                           json{{"url", server.url("/")}, {"headers", json::array({json::array({"x-a", 1})})}},
                           json{{"url", server.url("/")}, {"headers", "x-a: 1"}},
                           json{{"url", server.url("/")}, {"method", "POST"}, {"body", 5}},
                           json{{"url", server.url("/")}, {"method", "GET"}, {"body", "x"}}}) {
    EXPECT_FALSE(fetch(*client, args).ok()) << args;
  }
  // For both send and read, unknown, mistyped, negative and missing ids are errors.
  for (const char* command : {"fetch_send", "fetch_read_body"}) {
    EXPECT_FALSE(call(*client, command, {{"rid", 999}}).ok()) << command;
    EXPECT_FALSE(call(*client, command, {{"rid", "1"}}).ok()) << command;
    EXPECT_FALSE(call(*client, command, {{"rid", -1}}).ok()) << command;
    EXPECT_FALSE(call(*client, command, json::object()).ok()) << command;
  }
  // Cancelling an unknown body id succeeds, but fetch_cancel without an id fails, and an unknown
  // command fails.
  EXPECT_TRUE(call(*client, "fetch_cancel_body", {{"rid", 999}}).ok());
  EXPECT_FALSE(call(*client, "fetch_cancel", json::object()).ok());
  EXPECT_FALSE(call(*client, "fetch_upload", json::object()).ok());
  EXPECT_EQ(server.connections(), 0);

  // Nobody listens on this port once the listener is closed.
  unsigned short closed_port = 0;
  {
    HttpTestServer gone([](const HttpTestServer::Request&) { return HttpTestServer::reply(200, "OK", {}, ""); });
    closed_port = gone.port();
  }
  const Result<json> rid =
      fetch(*client, {{"url", "http://127.0.0.1:" + std::to_string(closed_port) + "/"}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok());
  // fetch accepts the URL of the closed port, and only the send fails, with the "HTTP" failure
  // prefix in its message.
  const Result<json> sent = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(sent.error().find("HTTP 请求失败"), std::string::npos) << sent.error();
}

TEST_F(HttpClientTest, ClosingTheClientAbortsTransfersWithoutReplying) {
  HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Answer{{}, 0ms, true}; });
  auto client = http_calls::client_for(server.url("/"));
  const Result<json> rid = fetch(*client, {{"url", server.url("/slow")}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok());
  std::atomic<bool> replied{false};
  client->call("fetch_send", {{"rid", rid.value()}}, [&](Result<json>) { replied = true; });
  while (server.requests().empty()) std::this_thread::sleep_for(10ms);
  // Destroying the client ends the pending transfer without calling the reply callback, so replied
  // stays false.
  client.reset();
  EXPECT_FALSE(replied);
}

// An HTTPS server on 127.0.0.1 with a certificate for "localhost" and 127.0.0.1, issued by the fixture test CA.
class TlsTestServer {
 public:
  // The constructor loads the certificate and key, binds loopback with port 0 so the system picks
  // a free port, and reads that port back with getsockname. The accept loop then runs on its own
  // thread.
  TlsTestServer() {
    const std::string tls = std::string(build_info::source_native_dir) + "/tests/shell/fixtures/tls/";
    context_ = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_file(context_, (tls + "server.pem").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context_, (tls + "server.key").c_str(), SSL_FILETYPE_PEM), 1);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listen_, 8), 0);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // stop_ is set before the join, so the loop sees it within one 50 ms poll. The socket and
  // context are freed only after the thread has ended.
  ~TlsTestServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
    SSL_CTX_free(context_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  // Connections are served one at a time. After the handshake the server reads up to the blank
  // line that ends the head and always answers the 6-byte body "secure" with Connection: close. A
  // failed handshake, as when the client rejects the certificate, just closes the socket.
  void serve() {
    while (!stop_) {
      pollfd ready{listen_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int peer = ::accept(listen_, nullptr, nullptr);
      if (peer < 0) continue;
      SSL* ssl = SSL_new(context_);
      SSL_set_fd(ssl, peer);
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const int got = SSL_read(ssl, buffer, sizeof buffer);
          if (got <= 0) break;
          request.append(buffer, static_cast<size_t>(got));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(peer);
    }
  }

  SSL_CTX* context_ = nullptr;
  int listen_ = -1;
  unsigned short port_ = 0;
  // stop_ is set by the destructor and read by the serving thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(HttpClientTest, TlsPeersAreVerifiedAndTheExtraCaIsTrusted) {
  TlsTestServer server;
  const auto allow_loopback = [](std::string_view, std::string_view url) { return url.substr(0, 18) == "https://127.0.0.1:"; };

  // Without the extra CA, the server's certificate from the fixture CA fails to verify. fetch
  // succeeds, but the send fails with "certificate" in its message.
  auto plain = http::HttpClient::create({allow_loopback, std::nullopt});
  ASSERT_TRUE(plain.ok());
  const Result<json> refused_rid = fetch(*plain.value(), {{"url", server.url("/v1/me")}, {"method", "GET"}});
  ASSERT_TRUE(refused_rid.ok());
  const Result<json> refused = call(*plain.value(), "fetch_send", {{"rid", refused_rid.value()}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();

  // Adding the fixture CA file lets the same server verify, so the request and its body go
  // through.
  auto trusting = http::HttpClient::create(
      {allow_loopback, std::filesystem::path(build_info::source_native_dir) / "tests/shell/fixtures/tls/ca.pem"});
  ASSERT_TRUE(trusting.ok()) << trusting.error();
  const Result<json> rid = fetch(*trusting.value(), {{"url", server.url("/v1/me")}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok());
  const Result<json> head = call(*trusting.value(), "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value()["status"], 200);
  EXPECT_EQ(read_all(*trusting.value(), head.value()["rid"].get<uint32_t>()).value(), "secure");
}

// create checks the CA file up front: a missing file and a file with no certificate are both
// refused, the latter naming the file. The scope check is left null because no request is made.
TEST(HttpClientCa, AnUnreadableOrEmptyCaFileIsRefused) {
  const auto folder = std::filesystem::temp_directory_path() / ("velmora-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(http::HttpClient::create({nullptr, folder / "missing.pem"}).ok());
  std::ofstream(folder / "empty.pem") << "not a certificate\n";
  const auto empty = http::HttpClient::create({nullptr, folder / "empty.pem"});
  ASSERT_FALSE(empty.ok());
  EXPECT_NE(empty.error().find("empty.pem"), std::string::npos);
  std::filesystem::remove_all(folder);
}

}  // namespace
