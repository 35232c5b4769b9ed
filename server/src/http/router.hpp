#pragma once
// Method + path-pattern routing (":name" segments). Unknown paths answer 404 NOT_FOUND, known
// paths with another method 405 METHOD_NOT_ALLOWED; an ApiError or any other exception escaping
// a handler becomes its error answer, never a dropped connection.
#include <functional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace velmora::http {

using Handler = std::function<Response(Request&)>;
using Reply = std::function<void(Response)>;
// A handler that answers later, as when it waits on the database without holding a thread: it
// calls `reply` once, from any thread, and throws only before it has handed `reply` on.
using DeferredHandler = std::function<void(Request&, Reply)>;

class Router {
public:
    void add(const std::string& method, const std::string& pattern, Handler handler);
    void add_deferred(const std::string& method, const std::string& pattern, DeferredHandler handler);
    // Hands the answer to `reply`, at once or, for a deferred handler, later; `request` must stay
    // valid until then.
    void dispatch(Request& request, Reply reply) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        DeferredHandler handler;
    };
    std::vector<Route> routes_;
};

std::vector<std::string> split_path(const std::string& path);

// What `make` answers; an ApiError or any other exception it throws becomes its error answer.
Response answer_of(const Request& request, const std::function<Response()>& make);

}  // namespace velmora::http
