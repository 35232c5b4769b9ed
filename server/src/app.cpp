/*
 * Builds the shared App from a loaded Config, creating one sign-in provider per configured name
 * plus the payment provider, and assembles the router by letting each API area register its routes
 * on it.
 */
#include "app.hpp"

#include "api/routes.hpp"
#include "providers/payment.hpp"
#include "providers/sign_in.hpp"

namespace velmora {

App::App(Config c, db::Database& database, const Clock& clk, mail::Mailer& m)
    : config(std::move(c)), db(database), clock(clk), mailer(m) {
    for (const auto& [name, settings] : config.sign_in) sign_in[name] = providers::make_sign_in_provider(name, settings);
    payment = providers::make_payment_provider(config.payment);
}

// Defined here, where the provider headers are included, because App owns unique_ptrs to classes
// that app.hpp only forward-declares.
App::~App() = default;

http::Router build_router(App& app) {
    http::Router router;
    api::add_email_auth(router, app);
    api::add_desktop_auth(router, app);
    api::add_qr_auth(router, app);
    api::add_account(router, app);
    api::add_devices(router, app);
    api::add_subscription(router, app);
    api::add_payment(router, app);
    api::add_catalog(router, app);
    return router;
}

}  // namespace velmora
