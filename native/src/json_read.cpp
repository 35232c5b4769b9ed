#include "json_read.hpp"

#include <optional>

namespace json_read {
namespace {

using json = nlohmann::json;

// Builds the value from parser events, keeping the outermost object's members in text order.
class Builder {
 public:
  Builder(bool keep_members, bool refuse_repeats) : keep_members_(keep_members), refuse_repeats_(refuse_repeats) {}

  bool null() { return add(json(nullptr)); }
  bool boolean(bool value) { return add(json(value)); }
  bool number_integer(json::number_integer_t value) { return add(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return add(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(json(value)); }
  bool string(json::string_t& value) { return add(json(std::move(value))); }
  bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool key(json::string_t& name) {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
    error_ = without_prefix(error.what());
    error_end_ = position;
    return false;
  }

  // How many bytes the parser had read when it failed.
  std::size_t error_end() const { return error_end_; }

  Result<Document> finish(bool parsed) {
    if (!parsed || !root_) return fail(error_.empty() ? "invalid JSON text" : error_);
    return Document{std::move(*root_), std::move(members_)};
  }

 private:
  struct Open {
    json value;
    std::string key;
  };

  // "[json.exception.parse_error.101] parse error at ..." reads better without the library's tag.
  static std::string without_prefix(const std::string& message) {
    if (!message.empty() && message.front() == '[') {
      if (auto end = message.find("] "); end != std::string::npos) return message.substr(end + 2);
    }
    return message;
  }

  bool open(json container) {
    if (open_.size() >= max_depth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    open_.push_back(Open{std::move(container), {}});
    return true;
  }

  bool close() {
    json done = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(done));
  }

  bool add(json item) {
    if (open_.empty()) {
      root_ = std::move(item);
      return true;
    }
    Open& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(item));
    } else {
      if (refuse_repeats_ && parent.value.contains(parent.key)) {
        error_ = "duplicate key `" + parent.key + "`";
        return false;
      }
      if (keep_members_ && open_.size() == 1) members_.emplace_back(parent.key, item);
      parent.value[parent.key] = std::move(item);
    }
    return true;
  }

  bool keep_members_;
  bool refuse_repeats_;
  std::vector<Open> open_;
  std::optional<json> root_;
  Members members_;
  std::string error_;
  std::size_t error_end_ = 0;
};

// The parser's message about the stand-in byte, naming the NUL: the lexer's own words come first, the bytes it
// last read (the stand-in last of them) at the end.
std::string about_the_nul(std::string message) {
  constexpr std::string_view words = "U+0001 (SOH) must be escaped to \\u0001";
  constexpr std::string_view shown = "<U+0001>";
  if (size_t at = message.rfind(shown); at != std::string::npos) message.replace(at, shown.size(), "<U+0000>");
  if (size_t at = message.find(words); at != std::string::npos) {
    message.replace(at, words.size(), "U+0000 (NUL) must be escaped to \\u0000");
  }
  return message;
}

Result<Document> parse(std::string_view text, bool keep_members, bool refuse_repeats = false) {
  // The parser would skip a byte-order mark; the store's texts never carry one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("unexpected byte-order mark at the start of the text");
  // The parser takes a NUL byte for the end of the text, as in a C string, and would read `{"a":1}\0{"b":2}` as
  // `{"a":1}`. The first NUL is read as the control character it is: U+0001 stands in for it, which the parser
  // refuses wherever it stands, and a message about the byte at that place then names the NUL again. The parser
  // never reads past a control character, so a U+0001 of the text's own can only fail it before that place.
  const size_t nul = text.find('\0');
  std::string stand_in;
  if (nul != std::string_view::npos) {
    stand_in.assign(text);
    stand_in[nul] = '\x01';
    text = stand_in;
  }
  Builder builder(keep_members, refuse_repeats);
  bool parsed = json::sax_parse(text.begin(), text.end(), &builder);
  Result<Document> document = builder.finish(parsed);
  if (document || nul == std::string_view::npos || builder.error_end() != nul + 1) return document;
  return fail(about_the_nul(document.error()));
}

}  // namespace

Result<nlohmann::json> value(std::string_view text) {
  auto parsed = parse(text, false);
  if (!parsed) return fail(parsed.error());
  return std::move(parsed.value().value);
}

Result<nlohmann::json> value_without_repeats(std::string_view text) {
  auto parsed = parse(text, false, true);
  if (!parsed) return fail(parsed.error());
  return std::move(parsed.value().value);
}

Result<Document> document(std::string_view text) { return parse(text, true); }

std::string unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "discarded value";
}

}  // namespace json_read
