// Subscription text: one vless link per configured node, with the account's own user id.
#include "accounts.hpp"
#include "api/routes.hpp"
#include "catalog.hpp"
#include "crypto.hpp"

namespace velmora::api {

std::string subscription_text(const std::vector<catalog::Node>& nodes, const std::string& user_uuid) {
    std::string text;
    for (const auto& node : nodes) {
        // A host containing a colon is taken as an IPv6 address and bracketed, so that its colons
        // are not read as the port separator. Example: 2001:db8::1 becomes [2001:db8::1]. A host
        // that already starts with '[' is left as it is.
        std::string host = node.host.find(':') != std::string::npos && node.host.front() != '['
                               ? "[" + node.host + "]"
                               : node.host;
        text.append("vless://").append(user_uuid).append("@").append(host).append(":");
        text.append(std::to_string(node.port));
        if (!node.params.empty()) text.append("?").append(node.params);
        text.append("#").append(http::url_encode(node.name)).append("\n");
    }
    return text;
}

void add_subscription(http::Router& router, App& app) {
    router.add("GET", "/v1/me/subscription", [&app](http::Request& request) {
        auto who = accounts::authenticate(app, request);
        // Entitlement is judged against the App clock, so tests that use a manual clock can move
        // past an expiry.
        if (!who.user.entitled(app.clock.now_ms())) {
            throw http::ApiError(403, "ENTITLEMENT_REQUIRED", "a current membership is required");
        }
        std::string text = subscription_text(catalog::nodes(app.db), who.user.node_uuid);
        // A format in the query overrides the configured default. Any value other than plain or
        // base64url is refused with 400.
        std::string format = request.query_param("format").value_or(app.config.subscription_format);
        if (format == "base64url") text = crypto::base64url(text);
        else if (format != "plain") throw http::ApiError(400, "FORMAT_INVALID", "format is plain or base64url");
        return http::Response::text(200, text);
    });
}

}  // namespace velmora::api
