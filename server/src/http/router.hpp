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

class Router {
public:
    void add(const std::string& method, const std::string& pattern, Handler handler);
    Response dispatch(Request& request) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
};

std::vector<std::string> split_path(const std::string& path);

}  // namespace velmora::http
