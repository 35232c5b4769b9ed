/*
 * Parses request bodies without exceptions and reads text fields from them, turning each malformed
 * case into an http::ApiError with status 400.
 */
#include "api/body.hpp"

namespace velmora::api {

nlohmann::json json_object_body(const http::Request& request) {
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    // Valid JSON that is not an object, such as an array or a number, is refused in the same way
    // as text that does not parse.
    if (body.is_discarded() || !body.is_object()) {
        throw http::ApiError(400, "BODY_INVALID", "the request body must be a JSON object");
    }
    return body;
}

std::string required_text(const nlohmann::json& body, const char* key, const std::string& code) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) {
        throw http::ApiError(400, code, std::string("field ") + key + " must be text");
    }
    return it->get<std::string>();
}

std::optional<std::string> optional_text(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    // An absent field and an explicit null both give nothing; a field of any other non-text type
    // gives 400 FIELD_INVALID.
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw http::ApiError(400, "FIELD_INVALID", std::string("field ") + key + " must be text");
    return it->get<std::string>();
}

}  // namespace velmora::api
