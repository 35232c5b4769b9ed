#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"

// Reading the JSON text of the local store's files and payloads: the whole text is one JSON value,
// UTF-8 without a byte-order mark, with nothing but white space after the value.
namespace json_read {

// Values nested deeper than this are refused, so that a hand-made file cannot exhaust the stack
// of the recursive code that later walks or writes the value.
inline constexpr std::size_t max_depth = 128;

using Members = std::vector<std::pair<std::string, nlohmann::json>>;

struct Document {
  // The value; in objects a key given twice keeps its last value.
  nlohmann::json value;
  // When the value is an object: every member of it in the order of the text, repeated keys included.
  Members members;
};

// The whole text as one value, or the parser's message.
Result<nlohmann::json> value(std::string_view text);

// The same, refusing a text in which any object names a key twice: for texts that a program writes, where a
// repeated key can only be a forgery (a record read from one would otherwise keep just one of the two values).
Result<nlohmann::json> value_without_repeats(std::string_view text);

// The same as value, also keeping the outermost object's members as they stand in the text.
Result<Document> document(std::string_view text);

// How a value that was not the wanted kind is named in a reader's message, in the words of the usual
// JSON deserializers: null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string unexpected(const nlohmann::json& value);

}  // namespace json_read
