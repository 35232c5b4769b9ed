/*
 * Starts a real Service for tests, either on a throwaway PostgreSQL database or on a SQLite file
 * in a fresh temporary directory, and drives it over HTTP. The Backend constructor fills a Config
 * with development defaults: dev sign-in and payment, raised per-address rate limits and a low
 * proof-of-work difficulty. It then lets the test adjust that Config, starts the service and keeps
 * its base URL. Mail lands in an outbox directory that last_mail_to and last_code_for read back.
 * sign_in chains the proof-of-work, code request and verification calls through them.
 */
#include "support/backend.hpp"

#include <pqxx/pqxx>

#include <fstream>
#include <regex>
#include <sstream>

#include "crypto.hpp"

namespace velmora::test {
namespace {

// Returns the first line of the file named by VELMORA_TEST_PG_INFO, used as a libpq connection
// string. The result is empty when the variable is unset or the file yields no line, and
// available() reads that as no PostgreSQL.
std::string pg_admin_conninfo() {
    const char* file = std::getenv("VELMORA_TEST_PG_INFO");
    if (!file) return {};
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A random suffix keeps concurrent and repeated runs from sharing files.
std::filesystem::path fresh_dir() {
    auto dir = std::filesystem::temp_directory_path() / ("velmora-server-test-" + crypto::random_token(9));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

bool PostgresDatabase::available() { return !pg_admin_conninfo().empty(); }

// Names the database t_ followed by 16 hex characters (8 random bytes) and creates it from the
// postgres maintenance database. A nontransaction is used because PostgreSQL refuses CREATE
// DATABASE inside a transaction block.
PostgresDatabase::PostgresDatabase() : admin_(pg_admin_conninfo()) {
    std::string id = crypto::hex(crypto::random_bytes(8));
    name_ = "t_" + id;
    pqxx::connection c(admin_ + " dbname=postgres");
    pqxx::nontransaction tx(c);
    tx.exec("CREATE DATABASE " + name_);
    url_ = "postgres:" + admin_ + " dbname=" + name_;
}

// Every exception is swallowed so the destructor never throws. WITH (FORCE) drops the database
// even if connections to it are still open.
PostgresDatabase::~PostgresDatabase() {
    try {
        pqxx::connection c(admin_ + " dbname=postgres");
        pqxx::nontransaction tx(c);
        tx.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
}

Backend::Backend(const std::string& kind, const std::function<void(Config&)>& adjust) : dir_(fresh_dir()) {
    Config config;
    config.listen = "127.0.0.1:0";
    config.threads = 4;
    config.access_log = (dir_ / "access.log").string();
    config.mail.outbox_dir = (dir_ / "outbox").string();
    config.auth.pow_difficulty = 6;
    config.development = true;
    config.payment.provider = "dev";
    config.secret_key_file = (dir_ / "secret.key").string();
    // Suites other than the limits' own sign in many times from one address within one window.
    config.rate_limits.pow_per_address = 1000;
    config.rate_limits.qr_sessions_per_address = 1000;
    config.rate_limits.desktop_attempts_per_address = 1000;
    config.sign_in["google"] = SignInSettings{"dev", {}};
    config.sign_in["apple"] = SignInSettings{"dev", {}};
    if (kind == "postgres") {
        postgres_ = std::make_unique<PostgresDatabase>();
        config.database = postgres_->url();
    } else {
        config.database = "sqlite:" + (dir_ / "velmora.db").string();
    }
    // adjust runs after every default, so a test can override any of them, including the database
    // URL.
    if (adjust) adjust(config);
    service_ = std::make_unique<Service>(config, clock);
    service_->start();
    // The base URL is taken from the running app, since the listen address asks the system to
    // choose the port.
    base_ = service_->app().base_url;
}

// The service goes first so nothing is still using the database or the directory when they are
// removed. The error_code overload keeps a failed removal from throwing.
Backend::~Backend() {
    service_.reset();
    postgres_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Answer Backend::get(const std::string& path, const std::string& bearer) const {
    Call call;
    call.bearer = bearer;
    return request(url(path), call);
}

Answer Backend::post(const std::string& path, const nlohmann::json& body, const std::string& bearer) const {
    return post_raw(path, body.dump(), bearer);
}

Answer Backend::post_raw(const std::string& path, const std::string& body, const std::string& bearer) const {
    Call call;
    call.method = "POST";
    call.body = body;
    call.has_body = true;
    call.bearer = bearer;
    return request(url(path), call);
}

Answer Backend::post_form(const std::string& path, const std::string& form) const {
    Call call;
    call.method = "POST";
    call.body = form;
    call.has_body = true;
    call.content_type = "application/x-www-form-urlencoded";
    return request(url(path), call);
}

// A body is sent only when one is given; a null JSON value means a DELETE without a body.
Answer Backend::del(const std::string& path, const std::string& bearer, const nlohmann::json& body) const {
    Call call;
    call.method = "DELETE";
    call.bearer = bearer;
    if (!body.is_null()) {
        call.body = body.dump();
        call.has_body = true;
    }
    return request(url(path), call);
}

// Sorts the .eml file names and scans them from the greatest down. It returns the first mail with
// the exact header "To: <email>", with quoted-printable soft line breaks "=\r\n" removed, or an
// empty string when none matches.
std::string Backend::last_mail_to(const std::string& email) const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "outbox")) {
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        std::ifstream in(*it);
        std::stringstream text;
        text << in.rdbuf();
        std::string mail = text.str();
        if (mail.find("To: <" + email + ">") != std::string::npos) {
            return std::regex_replace(mail, std::regex("=\r\n"), "");
        }
    }
    return {};
}

// Picks the first six-digit number standing alone on a CRLF-delimited line of that mail; it is
// empty when there is no such line or no mail.
std::string Backend::last_code_for(const std::string& email) const {
    std::smatch match;
    std::string mail = last_mail_to(email);
    if (!std::regex_search(mail, match, std::regex("\r\n([0-9]{6})\r\n"))) return {};
    return match[1];
}

// Tries nonces 0, 1, 2 and so on, counting the leading zero bits of SHA-256 of "challenge:nonce",
// and returns the first nonce reaching difficulty. For example, a digest starting 0x00 0x1F counts
// 8 + 3 = 11 zero bits. The inner loop always stops, because it only runs on a nonzero byte.
std::uint64_t solve_pow(const std::string& challenge, int difficulty) {
    for (std::uint64_t nonce = 0;; ++nonce) {
        std::string input = challenge + ":" + std::to_string(nonce);
        auto digest = crypto::sha256(input);
        int zero = 0;
        for (unsigned char b : digest) {
            if (b == 0) {
                zero += 8;
                continue;
            }
            for (int mask = 0x80; !(b & mask); mask >>= 1) ++zero;
            break;
        }
        if (zero >= difficulty) return nonce;
    }
}

// Throws a runtime_error carrying the response body when the code request or the verification
// fails. The proof-of-work response's status is not checked before its fields are read.
nlohmann::json Backend::sign_in(const std::string& email) {
    auto pow = post("/v1/auth/pow", {{"email", email}}).json();
    std::string challenge = pow["challenge"];
    auto sent = post("/v1/auth/otp", {{"email", email}, {"powChallenge", challenge},
                                      {"powNonce", solve_pow(challenge, pow["difficulty"])}});
    if (sent.status != 200) throw std::runtime_error("code request failed: " + sent.body);
    auto verified = post("/v1/auth/verify", {{"email", email}, {"code", last_code_for(email)}});
    if (verified.status != 200) throw std::runtime_error("verify failed: " + verified.body);
    // The next code for the same address may be asked for at once.
    clock.advance_ms(service_->app().config.auth.otp_resend_interval_seconds * 1000);
    return verified.json();
}

}  // namespace velmora::test
