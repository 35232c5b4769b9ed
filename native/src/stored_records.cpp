/*
 * Reads three stored record types from JSON and writes them back. Each record's Shape lists its
 * fields in order, with their expected types and a build that turns the checked values into the
 * record. read_fields accepts the fields either as an array by position or as an object by name.
 * record_from_text supplies an object's members from the parsed text. record_from_value takes them
 * from an already-parsed value. record_json writes each record as an object whose keys follow the
 * same field order.
 */
#include "stored_records.hpp"

#include <array>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "json_read.hpp"

namespace secure_store {
namespace {

using json = nlohmann::json;

enum class FieldType { text, int64 };

struct Field {
  const char* name;
  FieldType type;
};

// build reads values[i] for the i-th entry of fields, so each specialization's field order and its
// build's indexes must agree.
template <class Record>
struct Shape;

template <>
struct Shape<StoredSession> {
  static constexpr const char* name = "StoredSession";
  static constexpr std::array<Field, 2> fields{{{"accessToken", FieldType::text}, {"expiresAt", FieldType::text}}};
  static StoredSession build(const std::vector<json>& values) {
    return {values[0].get<std::string>(), values[1].get<std::string>()};
  }
};

template <>
struct Shape<StoredSubscription> {
  static constexpr const char* name = "StoredSubscription";
  static constexpr std::array<Field, 2> fields{
      {{"body", FieldType::text}, {"fetchedAtEpochMs", FieldType::int64}}};
  static StoredSubscription build(const std::vector<json>& values) {
    return {values[0].get<std::string>(), values[1].get<std::int64_t>()};
  }
};

template <>
struct Shape<DeviceIdentity> {
  static constexpr const char* name = "DeviceIdentity";
  static constexpr std::array<Field, 1> fields{{{"clientUuid", FieldType::text}}};
  static DeviceIdentity build(const std::vector<json>& values) { return {values[0].get<std::string>()}; }
};

// Returns nullopt when the value fits the field, otherwise the error message.
std::optional<std::string> check_field(const Field& field, const json& value) {
  switch (field.type) {
    case FieldType::text:
      if (value.is_string()) return std::nullopt;
      return "invalid type: " + json_read::unexpected(value) + ", expected a string";
    case FieldType::int64:
      // nlohmann keeps non-negative integers as unsigned, so these are accepted up to INT64_MAX.
      // 9223372036854775808 fails as an invalid value, while floats and strings fail as an invalid
      // type.
      if (value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
      if (value.is_number_unsigned()) {
        if (value.get<json::number_unsigned_t>() <= std::numeric_limits<std::int64_t>::max()) return std::nullopt;
        return "invalid value: " + json_read::unexpected(value) + ", expected i64";
      }
      return "invalid type: " + json_read::unexpected(value) + ", expected i64";
  }
  // Unreachable with the two enumerators, but it keeps every path returning.
  return "unknown field type";
}

// expected_array("DeviceIdentity", 1) gives "struct DeviceIdentity with 1 element".
std::string expected_array(const char* record, std::size_t count) {
  return std::string("struct ") + record + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

// The field values in field order, checked in the order in which a reader of the text meets them.
Result<std::vector<json>> read_fields(const char* record, std::span<const Field> fields, const json& value,
                                      const json_read::Members& members) {
  // Sized to the fields so that each slot lines up with its field whatever order the members
  // arrive in.
  std::vector<json> values(fields.size());
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Each element is checked before length is judged, so ["a"] for StoredSession passes "a" and
      // then fails with "invalid length 1, expected struct StoredSession with 2 elements".
      if (i >= value.size()) {
        return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                    expected_array(record, fields.size()));
      }
      if (auto error = check_field(fields[i], value[i])) return fail(*error);
      values[i] = value[i];
    }
    // An overlong array is reported only after every expected element has passed.
    if (value.size() > fields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " +
                  expected_array(record, fields.size()));
    }
    return values;
  }
  if (!value.is_object()) {
    return fail("invalid type: " + json_read::unexpected(value) + ", expected struct " + record);
  }
  std::vector<bool> seen(fields.size(), false);
  // Walks members rather than value, so errors come in the members' order. Keys that match no
  // field are skipped.
  for (const auto& [key, member] : members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i].name) continue;
      // A repeated field fails even when both of its values are valid.
      if (seen[i]) return fail(std::string("duplicate field `") + fields[i].name + "`");
      if (auto error = check_field(fields[i], member)) return fail(*error);
      seen[i] = true;
      values[i] = member;
    }
  }
  // Missing fields are reported only after all members pass, naming the first one absent in field
  // order.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i]) return fail(std::string("missing field `") + fields[i].name + "`");
  }
  return values;
}

template <class Record>
Result<Record> build(const json& value, const json_read::Members& members) {
  auto values = read_fields(Shape<Record>::name, Shape<Record>::fields, value, members);
  if (!values) return fail(values.error());
  return Shape<Record>::build(values.value());
}

}  // namespace

template <class Record>
Result<Record> record_from_text(std::string_view text) {
  // Parse errors are returned unchanged, before any field is checked.
  auto document = json_read::document(text);
  if (!document) return fail(document.error());
  return build<Record>(document.value().value, document.value().members);
}

template <class Record>
Result<Record> record_from_value(const nlohmann::json& value) {
  json_read::Members members;
  // A non-object value gets no members, and read_fields then reads it as an array or rejects it.
  // For an object, items() yields each key once, so the duplicate check can never fire here.
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) members.emplace_back(key, member);
  }
  return build<Record>(value, members);
}

// The templates are defined only in this file, so these three record types are the only ones other
// files can link against.
template Result<StoredSession> record_from_text<StoredSession>(std::string_view);
template Result<StoredSubscription> record_from_text<StoredSubscription>(std::string_view);
template Result<DeviceIdentity> record_from_text<DeviceIdentity>(std::string_view);
template Result<StoredSession> record_from_value<StoredSession>(const nlohmann::json&);
template Result<StoredSubscription> record_from_value<StoredSubscription>(const nlohmann::json&);
template Result<DeviceIdentity> record_from_value<DeviceIdentity>(const nlohmann::json&);

// ordered_json keeps insertion order, so the keys come out in the order of Shape's fields.
nlohmann::ordered_json record_json(const StoredSession& session) {
  nlohmann::ordered_json object;
  object["accessToken"] = session.accessToken;
  object["expiresAt"] = session.expiresAt;
  return object;
}

nlohmann::ordered_json record_json(const StoredSubscription& subscription) {
  nlohmann::ordered_json object;
  object["body"] = subscription.body;
  object["fetchedAtEpochMs"] = subscription.fetchedAtEpochMs;
  return object;
}

nlohmann::ordered_json record_json(const DeviceIdentity& identity) {
  nlohmann::ordered_json object;
  object["clientUuid"] = identity.clientUuid;
  return object;
}

}  // namespace secure_store
