// The service over HTTPS, and the real binary as a local stack starts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crypto.hpp"
#include "support/backend.hpp"

namespace velmora::test {
namespace {

class Transport : public BackendTest {};

TEST_P(Transport, ServesHttpsWithTheConfiguredCertificate) {
    auto dir = std::filesystem::temp_directory_path() / ("velmora-tls-" + crypto::random_token(6));
    std::filesystem::create_directories(dir);
    std::string cert = (dir / "cert.pem").string();
    std::string key = (dir / "key.pem").string();
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
                          "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " + key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Backend b(GetParam(), [&](Config& c) {
        c.tls_cert_file = cert;
        c.tls_key_file = key;
    });
    ASSERT_EQ(b.url("/").rfind("https://127.0.0.1:", 0), 0u);
    Call call;
    call.ca_file = cert;
    auto answer = request(b.url("/v1/pricing"), call);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.json().contains("symbol"));
    // Without trusting the certificate the client refuses the connection.
    EXPECT_THROW(request(b.url("/v1/pricing"), Call{}), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(ServerBinary, StartsOnAnEphemeralPortAndStopsOnSigterm) {
    auto dir = std::filesystem::temp_directory_path() / ("velmora-bin-" + crypto::random_token(6));
    std::filesystem::create_directories(dir);
    std::string port_file = (dir / "port").string();
    pid_t pid = fork();
    if (pid == 0) {
        std::string db = "sqlite:" + (dir / "db.sqlite").string();
        std::string outbox = (dir / "outbox").string();
        std::string log = (dir / "access.log").string();
        execl(VELMORA_SERVER_BINARY, "velmora-server", "--dev", "--listen", "127.0.0.1:0", "--database", db.c_str(),
              "--outbox", outbox.c_str(), "--port-file", port_file.c_str(), "--access-log", log.c_str(), nullptr);
        _exit(127);
    }
    std::string port;
    for (int i = 0; i < 100 && port.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream(port_file) >> port;
    }
    ASSERT_FALSE(port.empty());
    auto answer = request("http://127.0.0.1:" + port + "/v1/rules", Call{});
    EXPECT_EQ(answer.status, 200);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream log(dir / "access.log");
    std::string line;
    std::getline(log, line);
    auto entry = nlohmann::json::parse(line, nullptr, false);
    EXPECT_EQ(entry["path"], "/v1/rules");
    EXPECT_EQ(entry["status"], 200);
    std::filesystem::remove_all(dir);
}

TEST_P(Transport, TokensAndCodesNeverReachTheAccessLog) {
    Backend b(GetParam());
    auto session = b.sign_in("xena@example.com");
    std::string token = session["accessToken"];
    b.get("/v1/me", token);
    b.get("/v1/me/subscription?format=base64url", token);
    std::ifstream in(b.dir() / "access.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("/v1/auth/verify"), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("format="), std::string::npos);
}

VELMORA_BACKENDS(Transport);

}  // namespace
}  // namespace velmora::test
