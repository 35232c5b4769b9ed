#include <windows.h>
#include <wincrypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "os/tcp.hpp"
#include "support/test_files.hpp"
#include "windows/scratch.hpp"
#include "support/fake_sidecar.hpp"
#include "shell/support/http_calls.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "win32/host_process.hpp"

// The page's HTTP client on WinHTTP, against loopback servers.
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing_support::LoopbackServer;
using namespace http_calls;

std::string url(const LoopbackServer& server, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

std::string reply(const std::string& head, const std::string& body) {
  return "HTTP/1.1 " + head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(WinHttpClient, ARequestOutsideTheScopeIsRefusedBeforeAnyConnection) {
  LoopbackServer server({reply("200 OK", "x")});
  auto client = client_for("https://api.example.com/");
  Result<json> refused = fetch(*client, {{"url", url(server, "/v1/me")}, {"method", "GET"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("不在允许的范围内"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.connections(), 0);
}

TEST(WinHttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswerInChunks) {
  const std::string body(200 * 1024, 'v');
  LoopbackServer server({reply("201 Created\r\nX-Reply: yes", body)});
  auto client = client_for(url(server, "/"));
  Result<json> rid = fetch(*client, {{"url", url(server, "/v1/orders?x=1")},
                                     {"method", "POST"},
                                     {"headers", json::array({json::array({"authorization", "Bearer t"}),
                                                              json::array({"content-type", "application/json"})})},
                                     {"body", R"({"plan":"m"})"}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value()["status"], 201);
  EXPECT_EQ(head.value()["statusText"], "Created");
  EXPECT_EQ(head.value()["url"], url(server, "/v1/orders?x=1"));
  const json& headers = head.value()["headers"];
  EXPECT_NE(std::find(headers.begin(), headers.end(), json::array({"x-reply", "yes"})), headers.end()) << headers;
  int chunks = 0;
  Result<std::string> read = read_all(*client, head.value()["rid"].get<uint32_t>(), &chunks);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value(), body);
  EXPECT_GT(chunks, 1);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_THAT(request, ::testing::StartsWith("POST /v1/orders?x=1 HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("authorization: Bearer t\r\n"));
}

// WinHTTP ends the data without an error when the server closes early; the client counts the bytes against the
// Content-Length and fails the read.
TEST(WinHttpClient, ABodyCutShortOfItsLengthFailsTheRead) {
  LoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Length: 204800\r\nConnection: close\r\n\r\n" +
                         std::string(100 * 1024, 'c')});
  auto client = client_for(url(server, "/"));
  Result<json> rid = fetch(*client, {{"url", url(server, "/v1/cut")}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(head.ok()) << head.error();
  // The transfer has failed before the page reads: the failure is kept for the read after the bytes that came.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Result<std::string> read = read_all(*client, head.value()["rid"].get<uint32_t>());
  ASSERT_FALSE(read.ok()) << read.value().size() << " bytes read as a whole body";
  EXPECT_THAT(read.error(), HasSubstr("收到 102400 字节，应有 204800 字节"));
}

TEST(WinHttpClient, RedirectsAreFollowedOnlyInsideTheScope) {
  LoopbackServer server({reply("303 See Other\r\nLocation: /v1/next", ""), reply("200 OK", "here")});
  auto client = client_for(url(server, "/"));
  Result<json> rid = fetch(*client, {{"url", url(server, "/v1/start")}, {"method", "POST"}, {"body", "x"}});
  ASSERT_TRUE(rid.ok());
  Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_EQ(head.value()["status"], 200);
  EXPECT_EQ(head.value()["url"], url(server, "/v1/next"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_THAT(server.requests()[1], ::testing::StartsWith("GET /v1/next HTTP/1.1\r\n"));

  LoopbackServer outside({reply("200 OK", "elsewhere")});
  LoopbackServer leaving({reply("302 Found\r\nLocation: " + url(outside, "/x"), "")});
  auto scoped = client_for(url(leaving, "/"));
  Result<json> second = fetch(*scoped, {{"url", url(leaving, "/v1/again")}, {"method", "GET"}});
  ASSERT_TRUE(second.ok());
  Result<json> refused = call(*scoped, "fetch_send", {{"rid", second.value()}});
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), HasSubstr("重定向目标不在允许的范围内"));
  EXPECT_EQ(outside.connections(), 0);
}

TEST(WinHttpClient, CancellingAWaitingRequestAnswersItsSendAtOnce) {
  // The client goes last: its end waits for the transfer, which ends when the server lets the connection go.
  auto client = client_for("http://127.0.0.1:");
  LoopbackServer server({std::nullopt});
  Result<json> rid = fetch(*client, {{"url", url(server, "/slow")}, {"method", "GET"}});
  ASSERT_TRUE(rid.ok());
  auto send = call_later(*client, "fetch_send", {{"rid", rid.value()}});
  ASSERT_TRUE(testing_support::eventually([&] { return server.connections() == 1; }));
  EXPECT_TRUE(call(*client, "fetch_cancel", {{"rid", rid.value()}}).ok());
  ASSERT_EQ(send.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  Result<json> answer = send.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_THAT(answer.error(), HasSubstr("请求已取消"));
}

// A TLS server on the build machine (openssl s_server, started from inside Wine as a Unix program) with the
// test CA's certificate for localhost and 127.0.0.1, answering every request with a short complete response.
// Wine cannot end a Unix program, so the server ends itself after `connections` connections; whatever a failed
// test left unused is used up on the way out.
class TlsServer {
 public:
  explicit TlsServer(int connections) : port_(testing_support::unused_port()), left_(connections) {
    test_support::put_file(folder_.path() / "ok", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    const std::string tls = VELMORA_TLS_FIXTURES;
    // One more connection than asked for: the first is the one that finds the server listening.
    server_ = std::make_unique<HostProcess>(
        "Z:\\usr\\bin\\openssl",
        std::vector<std::string>{"s_server", "-quiet", "-naccept", std::to_string(connections + 1), "-accept",
                                 "127.0.0.1:" + std::to_string(port_), "-cert", tls + "/server.pem", "-key",
                                 tls + "/server.key", "-HTTP"},
        folder_.path());
    EXPECT_TRUE(testing_support::eventually(
        [&] { return std::holds_alternative<os::TcpStream>(os::connect_loopback(port_, std::chrono::seconds(1))); }));
  }
  ~TlsServer() {
    for (; left_ > 0; --left_) (void)os::connect_loopback(port_, std::chrono::seconds(1));
  }
  // The address for the next connection.
  std::string url() {
    --left_;
    return "https://localhost:" + std::to_string(port_) + "/ok";
  }

 private:
  scratch::Folder folder_;
  std::uint16_t port_;
  int left_;
  std::unique_ptr<HostProcess> server_;
};

// A self-signed certificate of nobody in particular, as a PEM file.
std::filesystem::path unrelated_ca(const std::filesystem::path& folder) {
  BYTE name[256];
  DWORD size = sizeof name;
  EXPECT_TRUE(CertStrToNameW(X509_ASN_ENCODING, L"CN=Someone Else", CERT_X500_NAME_STR, nullptr, name, &size, nullptr));
  CERT_NAME_BLOB subject{size, name};
  PCCERT_CONTEXT certificate =
      CertCreateSelfSignCertificate(0, &subject, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(certificate, nullptr);
  DWORD length = 0;
  CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &length);
  std::string pem(length, '\0');
  CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64HEADER, pem.data(), &length);
  CertFreeCertificateContext(certificate);
  const std::filesystem::path file = folder / "unrelated-ca.pem";
  test_support::put_file(file, pem.substr(0, length));
  return file;
}

// One GET of the TLS server's page with the given CA trusted besides the system's: its body, or why it failed.
Result<std::string> fetch_tls(TlsServer& server, const std::optional<std::filesystem::path>& extra_ca) {
  const std::string address = server.url();
  auto client = client_for(address, extra_ca);
  if (!client) return fail("no client");
  Result<json> rid = fetch(*client, {{"url", address}, {"method", "GET"}});
  if (!rid) return fail(rid.error());
  Result<json> head = call(*client, "fetch_send", {{"rid", rid.value()}});
  if (!head) return fail(head.error());
  EXPECT_EQ(head.value()["status"], 200);
  return read_all(*client, head.value()["rid"].get<uint32_t>());
}

// The peer's TLS verdict for each trust: the system's alone, with the test CA that signed the server's certificate,
// and with a CA file that vouches for someone else.
TEST(WinHttpClient, TlsPeersAreVerifiedAgainstTheSystemAndTheTrustedTestCaOnly) {
  scratch::Folder folder;
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> extra_ca;
    bool trusted;
  };
  const Case cases[] = {
      {"the system's trust alone", std::nullopt, false},
      {"the test CA", std::filesystem::path(VELMORA_TLS_FIXTURES) / "ca.pem", true},
      {"another CA", unrelated_ca(folder.path()), false},
  };
  TlsServer server(static_cast<int>(std::size(cases)));
  for (const Case& round : cases) {
    SCOPED_TRACE(round.name);
    Result<std::string> body = fetch_tls(server, round.extra_ca);
    if (round.trusted) {
      ASSERT_TRUE(body.ok()) << body.error();
      EXPECT_EQ(body.value(), "ok");
    } else {
      ASSERT_FALSE(body.ok());
      EXPECT_THAT(body.error(), ::testing::AnyOf(HasSubstr("证书"), HasSubstr("安全连接")));
    }
  }
}

// The test CA made a trusted root of the user, as a public root is, until the scope ends. (Windows asks the user
// before a root is added; Wine does not.)
class UserRoot {
 public:
  explicit UserRoot(const std::filesystem::path& pem_file) {
    const std::string pem = test_support::file_text(pem_file);
    DWORD size = 0;
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                         nullptr, nullptr);
    std::vector<BYTE> der(size);
    EXPECT_TRUE(CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                                     &size, nullptr, nullptr));
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    EXPECT_NE(store_, nullptr);
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &added_));
    // Written through to the registry now, where the next process reads it.
    EXPECT_TRUE(CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr));
  }
  ~UserRoot() {
    if (added_ != nullptr) CertDeleteCertificateFromStore(added_);
    if (store_ != nullptr) {
      CertControlStore(store_, 0, CERT_STORE_CTRL_COMMIT, nullptr);
      CertCloseStore(store_, 0);
    }
  }
  UserRoot(const UserRoot&) = delete;
  UserRoot& operator=(const UserRoot&) = delete;

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT added_ = nullptr;
};

constexpr char system_root_role[] = "VELMORA_TEST_CA_IS_A_SYSTEM_ROOT";

// A development build loads its local CA, and the public roots stay trusted beside it. A process reads the user's
// root store at its first chain check, so the cases run in a child process of this suite that starts once the test
// CA is a root of the user's (the cases below).
TEST(WinHttpClient, ARootThatWindowsTrustsStaysTrustedBesideTheExtraCa) {
  UserRoot root(std::filesystem::path(VELMORA_TLS_FIXTURES) / "ca.pem");
  test_support::ScopedEnv role(system_root_role, "1");
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  HostProcess child(self, {"--gtest_filter=WinHttpClientWithTheTestCaAsASystemRoot.*", "--gtest_brief=1"});
  EXPECT_THAT(child.wait_exit(std::chrono::seconds(120)), ::testing::Optional(0u))
      << ::testing::PrintToString(child.lines());
}

TEST(WinHttpClientWithTheTestCaAsASystemRoot, ThePeerIsTrustedWhicheverExtraCaIsLoaded) {
  if (std::getenv(system_root_role) == nullptr) GTEST_SKIP() << "runs in the child process of the case above";
  scratch::Folder folder;
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> extra_ca;
  };
  const Case cases[] = {
      {"the system's trust alone", std::nullopt},
      {"another CA loaded", unrelated_ca(folder.path())},
      {"the same CA loaded", std::filesystem::path(VELMORA_TLS_FIXTURES) / "ca.pem"},
  };
  TlsServer server(static_cast<int>(std::size(cases)));
  for (const Case& round : cases) {
    SCOPED_TRACE(round.name);
    Result<std::string> body = fetch_tls(server, round.extra_ca);
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(body.value(), "ok");
  }
}

}  // namespace
