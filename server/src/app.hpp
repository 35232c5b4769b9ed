#pragma once
// Everything a request handler may use. Handlers keep no state of their own between requests:
// all of it lives in the database, so several processes can share one PostgreSQL database (the
// rate limiter only remembers what the database already decided).
#include <map>
#include <memory>
#include <string>

#include "clock.hpp"
#include "config.hpp"
#include "db/database.hpp"
#include "http/router.hpp"
#include "mail/mailer.hpp"
#include "rate_limit.hpp"

namespace velmora {

namespace providers {
class SignInProvider;
class PaymentProvider;
}  // namespace providers

struct App {
    Config config;
    // This server's public origin, for browser and checkout addresses. Set once the port is bound,
    // before the first connection is accepted.
    std::string base_url;
    db::Database& db;
    const Clock& clock;
    mail::Mailer& mailer;
    std::map<std::string, std::unique_ptr<providers::SignInProvider>> sign_in;
    std::unique_ptr<providers::PaymentProvider> payment;  // none when no provider is configured
    // Hashes the sign-in codes; kept out of the database so a copy of it does not give codes away.
    std::string code_key;
    RateLimiter rate_limiter{db, clock, config.rate_limits};

    App(Config c, db::Database& database, const Clock& clk, mail::Mailer& m);
    ~App();
};

http::Router build_router(App& app);

}  // namespace velmora
