/*
 * Each pattern is split into segments when it is added, and dispatch walks the routes in the order
 * they were added. It takes the first one whose segments and method both match the request. Plain
 * handlers are wrapped as deferred ones that reply at once with what answer_of makes of their
 * result. A handler that throws before replying gets its error answer from answer_of too.
 */
#include "http/router.hpp"

#include "log.hpp"

namespace velmora::http {

// Empty segments are dropped, so "/a//b/" and "a/b" both give ["a","b"], and "/" gives none.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(url_decode_path(path.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    add_deferred(method, pattern, [handler = std::move(handler)](Request& request, Reply reply) {
        reply(answer_of(request, [&] { return handler(request); }));
    });
}

void Router::add_deferred(const std::string& method, const std::string& pattern, DeferredHandler handler) {
    routes_.push_back(Route{method, split_path(pattern), std::move(handler)});
}

Response answer_of(const Request& request, const std::function<Response()>& make) {
    try {
        return make();
    } catch (const ApiError& e) {
        // The message is left out when it only repeats the code.
        return Response::error(e.status, e.code, std::string(e.what()) == e.code ? std::string() : std::string(e.what()));
    } catch (const std::exception& e) {
        log_error(request.method + " " + request.path + " failed: " + e.what());
        return Response::error(500, "INTERNAL", "internal error");
    }
}

void Router::dispatch(Request& request, Reply reply) const {
    auto segments = split_path(request.path);
    bool path_known = false;
    for (const Route& route : routes_) {
        if (route.segments.size() != segments.size()) continue;
        std::map<std::string, std::string> params;
        bool match = true;
        for (std::size_t i = 0; i < segments.size() && match; ++i) {
            const std::string& want = route.segments[i];
            // A ":name" segment takes any segment under that name; these params are dropped if a
            // later segment fails to match.
            if (!want.empty() && want[0] == ':') params[want.substr(1)] = segments[i];
            else match = want == segments[i];
        }
        if (!match) continue;
        path_known = true;
        if (route.method != request.method) continue;
        request.path_params = std::move(params);
        std::optional<Response> refused;
        try {
            route.handler(request, reply);
        } catch (...) {
            // `throw;` in the lambda rethrows the exception being handled, so answer_of maps it as
            // it maps a plain handler's.
            refused = answer_of(request, [] () -> Response { throw; });
        }
        if (refused) reply(std::move(*refused));
        return;
    }
    // Reached only when no route matched both the path and the method.
    reply(path_known ? Response::error(405, "METHOD_NOT_ALLOWED") : Response::error(404, "NOT_FOUND"));
}

}  // namespace velmora::http
