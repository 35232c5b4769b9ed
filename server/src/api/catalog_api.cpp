// Public catalog: pricing, media rules pack, region hint.
#include "answer_read.hpp"
#include "api/routes.hpp"
#include "catalog.hpp"

namespace velmora::api {
namespace {

// Plans are keyed by their period name, so when two plans share a period, only the later one in
// the list appears in the answer.
http::Response pricing_answer(const catalog::Pricing& pricing) {
    nlohmann::json plans = nlohmann::json::object();
    for (const auto& p : pricing.plans) {
        plans[p.period] = {{"planCode", p.code},
                           {"monthlyAmountMinor", p.monthly_amount_minor},
                           {"periodAmountMinor", p.period_amount_minor},
                           {"periodDays", p.period_days},
                           {"currency", p.currency}};
    }
    // The amounts are integers, passed through exactly as catalog::Pricing holds them.
    return http::Response::json(200, {{"symbol", pricing.symbol}, {"plans", plans}});
}

}  // namespace

void add_catalog(http::Router& router, App& app) {
    // Asked by every app that opens the membership page, so no thread waits on its read.
    router.add_deferred("GET", "/v1/pricing", [&app](http::Request& request, http::Reply reply) {
        // pricing_statement and pricing_params supply the query, and pricing_from decodes the rows
        // once the deferred read delivers them.
        answer_read(app.db, request, std::move(reply), catalog::pricing_statement(), catalog::pricing_params(),
                    [](const db::Rows& rows) { return pricing_answer(catalog::pricing_from(rows)); });
    });
    // Unlike pricing, the rules and city answers hold the thread while they read the database.
    router.add("GET", "/v1/rules", [&app](http::Request&) { return http::Response::json(200, catalog::rules_pack(app.db)); });
    router.add("GET", "/v1/geo/city", [&app](http::Request& r) {
        // The city is looked up from the connection's remote address.
        return http::Response::json(200, {{"city", catalog::city_of(app.db, r.remote_ip)}});
    });
}

}  // namespace velmora::api
