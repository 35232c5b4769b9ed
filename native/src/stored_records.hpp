#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.hpp"

// The records that the secure store keeps, and the one set of rules by which they are read back,
// from a file or from a command argument.
namespace secure_store {

struct StoredSession {
  std::string accessToken;
  std::string expiresAt;
  bool operator==(const StoredSession&) const = default;
};

struct StoredSubscription {
  std::string body;
  std::int64_t fetchedAtEpochMs = 0;
  bool operator==(const StoredSubscription&) const = default;
};

struct DeviceIdentity {
  std::string clientUuid;
  bool operator==(const DeviceIdentity&) const = default;
};

// Reads a record from JSON text. Accepted: an object with every field under its name (unknown keys
// are skipped), or an array of exactly the field values in field order; nothing but white space
// after it. Text fields must be strings; fetchedAtEpochMs an integer that fits in signed 64 bits
// (1.5 and 1e3 are refused). Refused, with a message in the form that the command surface passes on:
// a missing field ("missing field `expiresAt`"), a field given twice ("duplicate field `accessToken`"),
// a wrong type ("invalid type: integer `1`, expected a string"), an array of another length
// ("invalid length 1, expected struct StoredSession with 2 elements"), any other value
// ("invalid type: string \"x\", expected struct StoredSession"), and text that is no JSON.
template <class Record>
Result<Record> record_from_text(std::string_view text);

// The same rules for a value that has already been parsed. A key given twice in the original text
// cannot be seen here any more (the parser kept only one of them), and an object's members are looked
// at in key order, not text order, so a value with several faults may be refused for another of them.
// Callers that hold the text should use record_from_text.
template <class Record>
Result<Record> record_from_value(const nlohmann::json& value);

// The record as a JSON object with its fields in field order.
nlohmann::ordered_json record_json(const StoredSession& session);
nlohmann::ordered_json record_json(const StoredSubscription& subscription);
nlohmann::ordered_json record_json(const DeviceIdentity& identity);

}  // namespace secure_store
