#pragma once
// The request and answer shapes every handler works with, independent of the HTTP library.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::http {

struct Request {
    std::string method;
    std::string path;
    std::string query;  // raw, without "?"
    std::string body;
    std::string remote_ip;
    std::map<std::string, std::string> headers;      // names in lower case
    std::map<std::string, std::string> path_params;  // filled by the router

    std::optional<std::string> header(const std::string& lower_name) const;
    std::optional<std::string> query_param(const std::string& name) const;
    // The token of "Authorization: Bearer <token>", when present and not empty.
    std::optional<std::string> bearer() const;
    const std::string& param(const std::string& name) const { return path_params.at(name); }
};

struct Response {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(int status, const nlohmann::json& value);
    static Response error(int status, const std::string& code, const std::string& message = {});
    static Response no_content();
    static Response html(int status, std::string page);
    static Response text(int status, std::string body);
    static Response redirect(const std::string& location);
};

// Raised by handlers and their helpers to answer an API error; the router turns it into the
// error body {"error":{"code":...,"message":...}}.
struct ApiError : std::runtime_error {
    ApiError(int status_code, std::string error_code, const std::string& message = {})
        : std::runtime_error(message.empty() ? error_code : message), status(status_code), code(std::move(error_code)) {}
    int status;
    std::string code;
};

// Percent-decoding of query strings and form bodies ("+" is a space there).
std::string percent_decode(const std::string& text, bool plus_is_space);
std::string url_decode(const std::string& text);
std::string url_decode_path(const std::string& text);
std::string url_encode(const std::string& text);
std::map<std::string, std::string> parse_form(const std::string& text);
std::string html_escape(const std::string& text);

}  // namespace velmora::http
