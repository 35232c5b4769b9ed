/*
 * Turns JSON configuration and command-line flags into a checked Config. read_fields maps an
 * object's keys onto typed targets; the sections auth, mail, rateLimits and payment are read by
 * further calls, and each signIn entry is read by sign_in_from_json. config_from_json then checks
 * ranges and combinations, throwing std::runtime_error at the first failure. config_from_args
 * loads any --config file first, applies flags over it, then validates the listen address and
 * refuses development providers outside --dev. secret_key_path and public_base_url derive further
 * values from a finished Config.
 */
#include "config.hpp"

#include <fstream>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace velmora {
namespace {

using nlohmann::json;

// A setting's key and where its value goes.
struct Field {
    // The JSON key as it appears in the configuration object.
    const char* key;
    // The type the pointer points to decides which JSON type get<> demands for this key.
    std::variant<std::string*, int*, std::int64_t*, std::size_t*, bool*> target;
};

// Reads an object of settings into the fields' targets. Every key is checked before any value is read: a key that
// is neither a field nor one of `sections` (objects read on their own) is refused, and so is a value of the wrong
// type. A key that is missing keeps the target's default.
void read_fields(const json& object, const std::string& where, std::initializer_list<Field> fields,
                 std::initializer_list<const char*> sections = {}) {
    if (!object.is_object()) throw std::runtime_error(where + " must be an object");
    // Section names count as known keys so they pass the check, but they are not read here.
    std::set<std::string> known(sections.begin(), sections.end());
    for (const Field& field : fields) known.insert(field.key);
    for (const auto& [key, value] : object.items()) {
        if (!known.count(key)) throw std::runtime_error("unknown setting " + where + "." + key);
    }
    for (const Field& field : fields) {
        auto it = object.find(field.key);
        if (it == object.end()) continue;
        try {
            // std::visit calls the lambda with the pointer's real type, and get<T> converts the
            // JSON value. A value that cannot convert throws json::exception, which is rethrown
            // with the full setting path.
            std::visit([&](auto* target) { *target = it->get<std::remove_pointer_t<decltype(target)>>(); },
                       field.target);
        } catch (const json::exception&) {
            throw std::runtime_error("setting " + where + "." + field.key + " has the wrong type");
        }
    }
}

// `where` prefixes every message, for example "signIn.google".
SignInSettings sign_in_from_json(const json& j, const std::string& where) {
    SignInSettings s;
    read_fields(j, where,
                {{"kind", &s.kind},
                 {"issuer", &s.oidc.issuer},
                 {"clientId", &s.oidc.client_id},
                 {"clientSecret", &s.oidc.client_secret},
                 {"authorizationEndpoint", &s.oidc.authorization_endpoint},
                 {"tokenEndpoint", &s.oidc.token_endpoint},
                 {"jwksUri", &s.oidc.jwks_uri}});
    // Checked after reading, so the rule applies whether kind came from the JSON or from the
    // default.
    if (s.kind != "dev" && s.kind != "oidc") throw std::runtime_error(where + ".kind must be \"dev\" or \"oidc\"");
    // An oidc provider needs five values set; clientSecret may stay empty.
    if (s.kind == "oidc" && (s.oidc.issuer.empty() || s.oidc.client_id.empty() ||
                             s.oidc.authorization_endpoint.empty() || s.oidc.token_endpoint.empty() ||
                             s.oidc.jwks_uri.empty())) {
        throw std::runtime_error(where + " needs issuer, clientId, authorizationEndpoint, tokenEndpoint and jwksUri");
    }
    return s;
}

}  // namespace

Config config_from_json(const json& j) {
    Config c;
    // Top-level keys. The five section names are allowed here and read below, each only when
    // present, so an absent section keeps its defaults.
    read_fields(j, "config",
                {{"listen", &c.listen},
                 {"publicBaseUrl", &c.public_base_url},
                 {"database", &c.database},
                 {"threads", &c.threads},
                 {"maxConnections", &c.max_connections},
                 {"maxConnectionsPerClient", &c.max_connections_per_client},
                 {"headerTimeoutSeconds", &c.header_timeout_seconds},
                 {"tlsCertFile", &c.tls_cert_file},
                 {"tlsKeyFile", &c.tls_key_file},
                 {"trustForwardedFor", &c.trust_forwarded_for},
                 {"portFile", &c.port_file},
                 {"accessLog", &c.access_log},
                 {"deviceLimit", &c.device_limit},
                 {"subscriptionFormat", &c.subscription_format},
                 {"secretKeyFile", &c.secret_key_file},
                 {"purgeIntervalSeconds", &c.purge_interval_seconds}},
                {"auth", "mail", "signIn", "payment", "rateLimits"});
    if (auto it = j.find("auth"); it != j.end()) {
        read_fields(*it, "auth",
                    {{"powDifficulty", &c.auth.pow_difficulty},
                     {"powTtlSeconds", &c.auth.pow_ttl_seconds},
                     {"otpTtlSeconds", &c.auth.otp_ttl_seconds},
                     {"otpMaxAttempts", &c.auth.otp_max_attempts},
                     {"otpMaxFailures", &c.auth.otp_max_failures},
                     {"otpFailureCeiling", &c.auth.otp_failure_ceiling},
                     {"otpFailureWindowSeconds", &c.auth.otp_failure_window_seconds},
                     {"otpResendIntervalSeconds", &c.auth.otp_resend_interval_seconds},
                     {"otpMaxSendsPerHour", &c.auth.otp_max_sends_per_hour},
                     {"sessionTtlDays", &c.auth.session_ttl_days},
                     {"desktopAttemptTtlSeconds", &c.auth.desktop_attempt_ttl_seconds},
                     {"desktopPollIntervalMs", &c.auth.desktop_poll_interval_ms},
                     {"qrTtlSeconds", &c.auth.qr_ttl_seconds},
                     {"qrPollIntervalMs", &c.auth.qr_poll_interval_ms},
                     {"qrMinPollGapMs", &c.auth.qr_min_poll_gap_ms}});
    }
    if (auto it = j.find("mail"); it != j.end()) {
        read_fields(*it, "mail",
                    {{"outbox", &c.mail.outbox_dir},
                     {"smtpUrl", &c.mail.smtp_url},
                     {"smtpUsername", &c.mail.smtp_username},
                     {"smtpPassword", &c.mail.smtp_password},
                     {"from", &c.mail.from}});
    }
    if (auto it = j.find("rateLimits"); it != j.end()) {
        read_fields(*it, "rateLimits",
                    {{"windowSeconds", &c.rate_limits.window_seconds},
                     {"powPerAddress", &c.rate_limits.pow_per_address},
                     {"qrSessionsPerAddress", &c.rate_limits.qr_sessions_per_address},
                     {"desktopAttemptsPerAddress", &c.rate_limits.desktop_attempts_per_address}});
    }
    if (auto it = j.find("signIn"); it != j.end()) {
        if (!it->is_object()) throw std::runtime_error("signIn must be an object");
        // signIn is a map of arbitrary provider names, so it is walked by hand rather than through
        // read_fields.
        for (const auto& [name, value] : it->items()) c.sign_in[name] = sign_in_from_json(value, "signIn." + name);
    }
    if (auto it = j.find("payment"); it != j.end()) {
        read_fields(*it, "payment",
                    {{"provider", &c.payment.provider},
                     {"checkoutUrlTemplate", &c.payment.checkout_url_template},
                     {"notifySecret", &c.payment.notify_secret},
                     {"sessionTtlSeconds", &c.payment.session_ttl_seconds},
                     {"pollIntervalMs", &c.payment.poll_interval_ms},
                     {"notifyToleranceSeconds", &c.payment.notify_tolerance_seconds},
                     {"firstPurchaseBonusDays", &c.payment.first_purchase_bonus_days}});
    }
    // Both ends are allowed: 0 and 256 pass.
    if (c.auth.pow_difficulty < 0 || c.auth.pow_difficulty > 256) {
        throw std::runtime_error("auth.powDifficulty must be 0 to 256");
    }
    // An empty provider means no payment provider.
    if (!c.payment.provider.empty() && c.payment.provider != "dev" && c.payment.provider != "hosted") {
        throw std::runtime_error("payment.provider must be \"hosted\", \"dev\" or empty");
    }
    // A hosted provider needs a checkout template and a secret of at least 16 characters; a
    // 15-character secret is refused.
    if (c.payment.provider == "hosted" && (c.payment.checkout_url_template.empty() || c.payment.notify_secret.size() < 16)) {
        throw std::runtime_error("payment \"hosted\" needs checkoutUrlTemplate and a notifySecret of 16+ characters");
    }
    // This default is used by the subscription route when a request gives no format.
    if (c.subscription_format != "plain" && c.subscription_format != "base64url") {
        throw std::runtime_error("subscriptionFormat must be \"plain\" or \"base64url\"");
    }
    if (c.device_limit < 1) throw std::runtime_error("deviceLimit must be at least 1");
    if (c.purge_interval_seconds < 1) throw std::runtime_error("purgeIntervalSeconds must be at least 1");
    // Both 1 and 60 pass.
    if (c.header_timeout_seconds < 1 || c.header_timeout_seconds > 60) {
        throw std::runtime_error("headerTimeoutSeconds must be 1 to 60");
    }
    if (c.rate_limits.window_seconds < 1) throw std::runtime_error("rateLimits.windowSeconds must be at least 1");
    if (c.auth.otp_failure_window_seconds < 1) throw std::runtime_error("auth.otpFailureWindowSeconds must be at least 1");
    if (c.auth.otp_max_failures < 1) throw std::runtime_error("auth.otpMaxFailures must be at least 1");
    if (c.auth.otp_failure_ceiling < 1) throw std::runtime_error("auth.otpFailureCeiling must be at least 1");
    // Zero turns the bonus off and is allowed.
    if (c.payment.first_purchase_bonus_days < 0) {
        throw std::runtime_error("payment.firstPurchaseBonusDays must be 0 or more");
    }
    return c;
}

Config load_config_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read configuration file " + path);
    // Parsed with exceptions off, so invalid JSON yields a discarded value that is reported with
    // the path.
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("configuration file " + path + " is not valid JSON");
    return config_from_json(j);
}

ListenAddress parse_listen(const std::string& text) {
    // Splits at the last colon, so a bracketed IPv6 host keeps its inner colons: "[::1]:8080"
    // gives host ::1 and port 8080. A colon at position 0, as in ":8080", is refused for lacking a
    // host.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) throw std::runtime_error("listen address must be HOST:PORT: " + text);
    std::string host = text.substr(0, colon);
    // Requires more than two characters, so "[]" is not stripped to an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    // Checking for at most five digits before stoi keeps the number within int before the
    // comparison with 65535. Port 0 is accepted.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535) {
        throw std::runtime_error("listen port must be 0 to 65535: " + text);
    }
    return {host, static_cast<std::uint16_t>(std::stoi(port))};
}

Config config_from_args(const std::vector<std::string>& args) {
    Config c;
    std::size_t i = 0;
    // The configuration file goes first, so flags override it wherever they stand.
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
        if (args[k] == "--config") c = load_config_file(args[k + 1]);
    }
    // Advances i onto the value, so the main loop skips past it.
    auto value = [&](const std::string& flag) -> std::string {
        if (i + 1 >= args.size()) throw std::runtime_error(flag + " needs a value");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The file was already loaded above; this only consumes the value.
        if (a == "--config") value(a);
        else if (a == "--listen") c.listen = value(a);
        else if (a == "--database") c.database = value(a);
        else if (a == "--public-url") c.public_base_url = value(a);
        else if (a == "--tls-cert") c.tls_cert_file = value(a);
        else if (a == "--tls-key") c.tls_key_file = value(a);
        else if (a == "--outbox") c.mail.outbox_dir = value(a);
        else if (a == "--port-file") c.port_file = value(a);
        else if (a == "--access-log") c.access_log = value(a);
        else if (a == "--secret-key-file") c.secret_key_file = value(a);
        else if (a == "--threads") {
            std::string n = value(a);
            // The three-digit limit is checked before stoi, capping threads at 999.
            if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 3 || std::stoi(n) < 1) {
                throw std::runtime_error("--threads needs a positive number");
            }
            c.threads = static_cast<std::size_t>(std::stoi(n));
        } else if (a == "--dev") {
            // Local development: both browser providers on the development sign-in page, the
            // development checkout, and a fast proof of work.
            c.development = true;
            // These replace any configured google and apple entries with dev ones; other providers
            // stay as configured.
            c.sign_in["google"] = SignInSettings{"dev", {}};
            c.sign_in["apple"] = SignInSettings{"dev", {}};
            c.payment.provider = "dev";
            // Lowers the difficulty to at most 12 but keeps a lower configured value.
            c.auth.pow_difficulty = std::min(c.auth.pow_difficulty, 12);
            // Sets an outbox only when no mail delivery is configured at all.
            if (c.mail.outbox_dir.empty() && c.mail.smtp_url.empty()) c.mail.outbox_dir = "outbox";
        } else {
            throw std::runtime_error("unknown flag " + a);
        }
    }
    // The result is discarded; the call is there to throw early on a malformed listen address.
    parse_listen(c.listen);
    check_production_safety(c);
    return c;
}

std::string secret_key_path(const Config& config) {
    if (!config.secret_key_file.empty()) return config.secret_key_file;
    // rfind at position 0 tests for the "sqlite:" prefix. Example: "sqlite:data/app.db" gives
    // "data/app.db.key".
    if (config.database.rfind("sqlite:", 0) == 0) return config.database.substr(7) + ".key";
    throw std::runtime_error(
        "secretKeyFile (--secret-key-file) must be set with PostgreSQL: every process that shares the database "
        "hashes sign-in codes with the same key");
}

void check_production_safety(const Config& config) {
    // A development start skips every check below, which is what lets the dev sign-in and payment
    // providers through.
    if (config.development) return;
    for (const auto& [name, settings] : config.sign_in) {
        if (settings.kind == "dev") {
            throw std::runtime_error("signIn." + name +
                                     " is \"dev\", which signs anyone in: only a development start (--dev) offers it");
        }
    }
    if (config.payment.provider == "dev") {
        throw std::runtime_error(
            "payment.provider is \"dev\", which marks any session paid: only a development start (--dev) offers it");
    }
}

std::string public_base_url(const Config& config, std::uint16_t bound_port) {
    if (!config.public_base_url.empty()) {
        std::string url = config.public_base_url;
        while (!url.empty() && url.back() == '/') url.pop_back();
        return url;
    }
    ListenAddress listen = parse_listen(config.listen);
    std::string host = listen.host == "0.0.0.0" || listen.host == "::" ? "127.0.0.1" : listen.host;
    // Any other IPv6 host is bracketed so its colons are not taken as the port separator.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    std::string scheme = config.tls_cert_file.empty() ? "http" : "https";
    return scheme + "://" + host + ":" + std::to_string(bound_port);
}

}  // namespace velmora
