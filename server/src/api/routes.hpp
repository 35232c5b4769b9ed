#pragma once
// Each API area adds its routes to the router.
#include "app.hpp"
#include "http/router.hpp"

namespace velmora::api {

void add_email_auth(http::Router& router, App& app);
void add_desktop_auth(http::Router& router, App& app);
void add_qr_auth(http::Router& router, App& app);
void add_account(http::Router& router, App& app);
void add_devices(http::Router& router, App& app);
void add_subscription(http::Router& router, App& app);
void add_payment(http::Router& router, App& app);
void add_catalog(http::Router& router, App& app);

}  // namespace velmora::api
