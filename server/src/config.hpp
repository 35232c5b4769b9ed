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
    // "hosted", "dev" (the checkout page of this server, development starts only) or "" (none:
    // payment sessions answer PAYMENT_UNAVAILABLE)
    std::string provider;
    std::string checkout_url_template;  // hosted: "{sessionId}", "{planCode}", "{amountMinor}", "{currency}"
    std::string notify_secret;          // hosted: HMAC key of the signed notifications
    std::int64_t session_ttl_seconds = 900;
    std::int64_t poll_interval_ms = 3000;
    std::int64_t notify_tolerance_seconds = 300;
    // Days an account's first paid purchase adds to the plan's period (the offer the app shows
    // while `firstSubscriptionOfferEligible`).
    std::int64_t first_purchase_bonus_days = 3;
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
    // Wrong codes for one address from one client network (IPv4 /24, IPv6 /64) within a failure
    // window, after which that network's guesses at the address are refused until the window has
    // passed: a stranger locks out only their own network.
    int otp_max_failures = 20;
    // Wrong codes for one address from all networks together within a failure window: bounds
    // guessing from many networks (why 48: see otp_failures.hpp).
    int otp_failure_ceiling = 48;
    std::int64_t otp_failure_window_seconds = 86'400;
    std::int64_t otp_resend_interval_seconds = 60;
    int otp_max_sends_per_hour = 5;
    std::int64_t session_ttl_days = 30;
    std::int64_t desktop_attempt_ttl_seconds = 600;
    std::int64_t desktop_poll_interval_ms = 2000;
    std::int64_t qr_ttl_seconds = 120;
    std::int64_t qr_poll_interval_ms = 2000;
    std::int64_t qr_min_poll_gap_ms = 1000;
};

// Requests per client address (IPv4 address, IPv6 /64) and window on the routes that anyone may
// call to create rows: a flood answers 429 RATE_LIMITED. The counters live in the database, so the
// limits hold across every process that shares it.
struct RateLimitSettings {
    std::int64_t window_seconds = 60;
    int pow_per_address = 30;
    int qr_sessions_per_address = 20;
    int desktop_attempts_per_address = 20;
};

struct Config {
    // A development start (--dev): only then may the development sign-in and checkout pages exist,
    // since they sign anyone in and mark any session paid.
    bool development = false;
    std::string listen = "127.0.0.1:8443";
    std::string public_base_url;  // defaults to the listen address's origin
    std::string database = "sqlite:velmora.db";
    std::size_t threads = 4;
    std::size_t max_connections = 0;  // connections served at once; 0: from the open-file limit
    // Connections one client address (an IPv6 /64) may hold at once; 0: an eighth of max_connections,
    // or none with trust_forwarded_for.
    std::size_t max_connections_per_client = 0;
    // Time to read a request's header section, and so to keep an idle connection; the whole request
    // has 60 s.
    std::int64_t header_timeout_seconds = 10;
    std::string tls_cert_file;
    std::string tls_key_file;
    bool trust_forwarded_for = false;
    std::string port_file;
    std::string access_log = "-";  // "-": standard error; "": none; otherwise a file
    int device_limit = 3;
    std::string subscription_format = "plain";  // or "base64url"
    // The key that hashes sign-in codes; empty: "<SQLite file>.key" (PostgreSQL needs it set, to
    // one file every process of the service shares).
    std::string secret_key_file;
    // How often expired sign-in rows and rate counters are deleted.
    std::int64_t purge_interval_seconds = 60;
    AuthSettings auth;
    RateLimitSettings rate_limits;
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
// [--access-log FILE|-] [--secret-key-file FILE] [--dev]. Throws std::runtime_error on a bad flag.
Config config_from_args(const std::vector<std::string>& args);

std::string public_base_url(const Config& config, std::uint16_t bound_port);

// The secret key file the configuration names or implies; throws when it names none for PostgreSQL.
std::string secret_key_path(const Config& config);

// Refuses (std::runtime_error naming the setting) a configuration that is only safe in development,
// such as a "dev" sign-in or payment provider without --dev.
void check_production_safety(const Config& config);

}  // namespace velmora
