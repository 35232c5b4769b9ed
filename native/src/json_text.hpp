#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "result.hpp"

// The JSON text that every file and payload of the local store is written in: UTF-8, quotation mark
// and backslash escaped, \b \t \n \f \r, other controls as \u00xx (lower-case hex), everything else
// (U+007F, "/", non-ASCII) as it is. Free objects (nlohmann::json) keep their keys in byte order;
// records with a fixed field order use nlohmann::ordered_json.
namespace json_text {

// No white space between tokens.
template <class Json>
Result<std::string> compact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Two-space indentation, one member or element per line, "{}" and "[]" when empty,
// no line feed after the last bracket.
template <class Json>
Result<std::string> indented(const Json& value) {
  try {
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace json_text
