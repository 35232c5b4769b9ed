// The signed-in account: read, sign out, delete.
#include "accounts.hpp"
#include "api/body.hpp"
#include "api/routes.hpp"

namespace velmora::api {
namespace {

const db::Statement kDeleteSession{"session_delete", "DELETE FROM sessions WHERE token_hash = $1"};
const db::Statement kDeleteUser{"user_delete", "DELETE FROM users WHERE id = $1"};

// The app asks for the account whenever it opens or comes back to the front, so this one answer
// holds no thread while the session is looked up.
void me(App& app, http::Request& request, http::Reply reply) {
    accounts::with_session(app, request, std::move(reply), [&app](const accounts::Authenticated& who) {
        return http::Response::json(200, {{"user", accounts::user_profile(who.user, app.clock.now_ms())}});
    });
}

http::Response logout(App& app, http::Request& request) {
    auto who = accounts::authenticate(app, request);
    app.db.run(kDeleteSession, {who.token_hash});
    return http::Response::no_content();
}

http::Response delete_me(App& app, http::Request& request) {
    auto who = accounts::authenticate(app, request);
    auto body = json_object_body(request);
    auto confirmation = body.find("confirmation");
    if (confirmation == body.end() || *confirmation != "DELETE_ACCOUNT") {
        throw http::ApiError(400, "CONFIRMATION_REQUIRED", "confirmation must be \"DELETE_ACCOUNT\"");
    }
    bool deleted = app.db.transaction([&](db::Connection& c) {
        // Read again inside the transaction: a payment may have landed since the check above.
        auto user = accounts::find_user(c, who.user.id);
        if (!user) return true;
        if (user->entitled(app.clock.now_ms())) return false;
        c.run(kDeleteUser, {user->id});
        return true;
    });
    if (!deleted) throw http::ApiError(409, "SUBSCRIPTION_ACTIVE", "the membership is still running");
    return http::Response::no_content();
}

}  // namespace

void add_account(http::Router& router, App& app) {
    router.add_deferred("GET", "/v1/me", [&app](http::Request& r, http::Reply reply) { me(app, r, std::move(reply)); });
    router.add("DELETE", "/v1/me", [&app](http::Request& r) { return delete_me(app, r); });
    router.add("POST", "/v1/me/logout", [&app](http::Request& r) { return logout(app, r); });
}

}  // namespace velmora::api
