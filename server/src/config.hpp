#pragma once
// Server settings: a JSON file, then command-line flags over it.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct OidcSettings {
    std::string issuer;
    std::string client_id;
    std::string client_secret;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::string jwks_uri;
};

// One sign-in provider name ("google", "apple") and how it is served: "dev" (a page of this
// server where one types the address) or "oidc".
struct SignInSettings {
    std::string kind;
    OidcSettings oidc;
};

struct PaymentSettings {
    std::string provider = "dev";       // "dev" (checkout page of this server) or "hosted"
    std::string checkout_url_template;  // hosted: "{sessionId}", "{planCode}", "{amountMinor}", "{currency}"
    std::string notify_secret;          // hosted: HMAC key of the signed notifications
    std::int64_t session_ttl_seconds = 900;
    std::int64_t poll_interval_ms = 3000;
    std::int64_t notify_tolerance_seconds = 300;
};

struct MailSettings {
    std::string outbox_dir;  // development: one file per mail
    std::string smtp_url;    // smtp://host:587 (STARTTLS required) or smtps://host:465
    std::string smtp_username;
    std::string smtp_password;
    std::string from = "Velmora <no-reply@velmora.app>";
};

struct AuthSettings {
    int pow_difficulty = 18;
    std::int64_t pow_ttl_seconds = 300;
    std::int64_t otp_ttl_seconds = 600;
    int otp_max_attempts = 5;
    std::int64_t otp_resend_interval_seconds = 60;
    int otp_max_sends_per_hour = 5;
    std::int64_t session_ttl_days = 30;
    std::int64_t desktop_attempt_ttl_seconds = 600;
    std::int64_t desktop_poll_interval_ms = 2000;
    std::int64_t qr_ttl_seconds = 120;
    std::int64_t qr_poll_interval_ms = 2000;
    std::int64_t qr_min_poll_gap_ms = 1000;
};

struct Config {
    std::string listen = "127.0.0.1:8443";
    std::string public_base_url;  // defaults to the listen address's origin
    std::string database = "sqlite:velmora.db";
    std::size_t threads = 4;
    std::string tls_cert_file;
    std::string tls_key_file;
    bool trust_forwarded_for = false;
    std::string port_file;
    std::string access_log = "-";  // "-": standard error; "": none; otherwise a file
    int device_limit = 3;
    std::string subscription_format = "plain";  // or "base64url"
    AuthSettings auth;
    MailSettings mail;
    std::map<std::string, SignInSettings> sign_in;  // by provider name
    PaymentSettings payment;
};

// Reads the JSON form (keys as in the sample in the README of server/); unknown keys are refused
// so a misspelt setting is not silently ignored. Throws std::runtime_error with the reason.
Config config_from_json(const nlohmann::json& json);
Config load_config_file(const std::string& path);

struct ListenAddress {
    std::string host;
    std::uint16_t port;
};
ListenAddress parse_listen(const std::string& text);

// The command line: [--config FILE] [--listen HOST:PORT] [--database URL] [--public-url URL]
// [--tls-cert FILE --tls-key FILE] [--outbox DIR] [--port-file FILE] [--threads N]
// [--access-log FILE|-] [--dev]. Throws std::runtime_error on a bad flag.
Config config_from_args(const std::vector<std::string>& args);

std::string public_base_url(const Config& config, std::uint16_t bound_port);

}  // namespace velmora
