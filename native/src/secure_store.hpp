#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "result.hpp"

// The records that outlive the process, one file each in the data folder.
namespace secure_store {

struct StoredSession {
  std::string access_token;
  std::string expires_at;
};

struct StoredSubscription {
  std::string body;
  int64_t fetched_at_epoch_ms;
};

struct DeviceIdentity {
  std::string client_uuid;
};

// Reads a StoredSession out of a parsed JSON value (an object by field name, or an array of the two
// values); the error is the reader's message, e.g. "missing field `expiresAt`".
Result<StoredSession> session_from_json(const nlohmann::json& value);

std::optional<StoredSession> read_token();
Status save_token(const StoredSession& session);
void clear_token();

std::optional<nlohmann::json> read_account();
Status save_account(const nlohmann::json& account);
void clear_account();

std::optional<StoredSubscription> read_subscription();
Status save_subscription(const std::string& body);
void clear_subscription();

// The stored client UUID; a new one is made and saved when none is stored yet.
std::optional<std::string> client_uuid();
Status save_client_uuid(const std::string& uuid);

}  // namespace secure_store
