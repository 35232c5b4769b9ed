// Public catalog: pricing, media rules pack, region hint.
#include "api/routes.hpp"
#include "catalog.hpp"

namespace velmora::api {

void add_catalog(http::Router& router, App& app) {
    router.add("GET", "/v1/pricing", [&app](http::Request&) {
        auto pricing = catalog::pricing(app.db);
        nlohmann::json plans = nlohmann::json::object();
        for (const auto& p : pricing.plans) {
            plans[p.period] = {{"planCode", p.code},
                               {"monthlyAmountMinor", p.monthly_amount_minor},
                               {"periodAmountMinor", p.period_amount_minor},
                               {"periodDays", p.period_days},
                               {"currency", p.currency}};
        }
        return http::Response::json(200, {{"symbol", pricing.symbol}, {"plans", plans}});
    });
    router.add("GET", "/v1/rules", [&app](http::Request&) { return http::Response::json(200, catalog::rules_pack(app.db)); });
    router.add("GET", "/v1/geo/city", [&app](http::Request& r) {
        return http::Response::json(200, {{"city", catalog::city_of(app.db, r.remote_ip)}});
    });
}

}  // namespace velmora::api
