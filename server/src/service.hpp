#pragma once
// The whole back-end in one object: database (migrated), mail, providers, routes, HTTP(S)
// listener. main() runs one; the tests run one per test on an ephemeral port.
#include <cstdint>
#include <fstream>
#include <memory>

#include "app.hpp"
#include "http/server.hpp"

namespace velmora {

class PeriodicTask;

class Service {
public:
    Service(Config config, const Clock& clock);
    ~Service();

    // Binds, starts serving and writes the port file when one is configured; answers the port.
    std::uint16_t start();
    void stop();
    void wait();

    App& app() { return *app_; }
    db::Database& database() { return *db_; }

private:
    std::unique_ptr<db::Database> db_;
    std::unique_ptr<mail::Mailer> mailer_;
    std::unique_ptr<App> app_;
    http::Router router_;
    std::unique_ptr<std::ofstream> log_file_;
    std::unique_ptr<http::AccessLog> log_;
    std::unique_ptr<http::Server> server_;
    std::unique_ptr<PeriodicTask> purger_;
};

}  // namespace velmora
