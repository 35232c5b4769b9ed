#include "service.hpp"

#include <filesystem>
#include <iostream>

#include "purge.hpp"
#include "secret_file.hpp"

namespace velmora {

Service::Service(Config config, const Clock& clock) {
    check_production_safety(config);
    std::string code_key = load_or_create_secret(secret_key_path(config));
    db_ = db::open(config.database);
    db::migrate(*db_);
    // One connection per server thread: what a burst of requests uses at once.
    db_->open_idle(config.threads);
    mailer_ = mail::make_mailer(config.mail);
    std::ostream* log_stream = nullptr;
    if (config.access_log == "-") {
        log_stream = &std::cerr;
    } else if (!config.access_log.empty()) {
        log_file_ = std::make_unique<std::ofstream>(config.access_log, std::ios::app);
        if (!*log_file_) throw std::runtime_error("cannot open the access log " + config.access_log);
        log_stream = log_file_.get();
    }
    log_ = std::make_unique<http::AccessLog>(log_stream);
    app_ = std::make_unique<App>(std::move(config), *db_, clock, *mailer_);
    app_->code_key = std::move(code_key);
    router_ = build_router(*app_);
    const Config& c = app_->config;
    auto listen = parse_listen(c.listen);
    http::ServerOptions options;
    options.host = listen.host;
    options.port = listen.port;
    options.threads = c.threads;
    options.max_connections = c.max_connections;
    options.max_connections_per_client = c.max_connections_per_client;
    options.header_timeout = std::chrono::seconds(c.header_timeout_seconds);
    options.tls_cert_file = c.tls_cert_file;
    options.tls_key_file = c.tls_key_file;
    options.trust_forwarded_for = c.trust_forwarded_for;
    options.on_bound = [this](std::uint16_t port) { app_->base_url = public_base_url(app_->config, port); };
    server_ = std::make_unique<http::Server>(options, router_, *log_);
    // Few connections keep each backend's queue full, so one wake-up answers many reads; with 8
    // server threads 2 or 3 gave the most answers per second, 8 a third fewer.
    db_->serve_reads_on(server_->io(), std::max<std::size_t>(2, c.threads / 4));
}

Service::~Service() { stop(); }

std::uint16_t Service::start() {
    std::uint16_t port = server_->start();
    purger_ = std::make_unique<PeriodicTask>(std::chrono::seconds(app_->config.purge_interval_seconds), [this] {
        purge_expired(*db_, app_->config, app_->clock.now_ms());
    });
    if (!app_->config.port_file.empty()) {
        std::filesystem::path file = app_->config.port_file;
        std::filesystem::path temp = file;
        temp += ".tmp";
        {
            std::ofstream out(temp);
            out << port << "\n";
            if (!out) throw std::runtime_error("cannot write the port file " + file.string());
        }
        std::filesystem::rename(temp, file);
    }
    return port;
}

void Service::stop() {
    purger_.reset();
    if (server_) server_->stop();
    // Reads watch sockets on the server's loop, so they end while it still exists.
    if (db_) db_->stop_reads();
}

void Service::wait() { server_->wait(); }

}  // namespace velmora
