#pragma once
// Reading JSON request bodies: a malformed body or a field of the wrong type answers 400 with a
// code, never an exception that reaches the connection.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace velmora::api {

// The body as a JSON object; "BODY_INVALID" (400) when it is not one.
nlohmann::json json_object_body(const http::Request& request);
// A text field; `code` (400) when missing or not text.
std::string required_text(const nlohmann::json& body, const char* key, const std::string& code);
std::optional<std::string> optional_text(const nlohmann::json& body, const char* key);

}  // namespace velmora::api
