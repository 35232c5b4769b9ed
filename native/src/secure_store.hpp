#pragma once
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "stored_records.hpp"

// The records that outlive the process, one whole file each in the data folder: the session
// ("token.bin", encrypted), the page's account copy ("account.json"), the last subscription
// ("subscription.json") and the device identity ("device-identity.bin", encrypted).
// Reads never fail (anything wrong reads as nothing stored), saves answer nothing or one error text,
// clears never fail. Nothing is cached and no lock is taken.
namespace secure_store {

// Encryption for the current user only, with no prompt: the operating system's per-user data protection.
namespace dpapi {
Result<std::string> protect(std::string_view bytes);
Result<std::string> unprotect(std::string_view blob);
}  // namespace dpapi

std::optional<StoredSession> read_token();
Status save_token(const StoredSession& session);
void clear_token();

// The stored value of any kind; a stored null is answered as a null value.
std::optional<nlohmann::json> read_account();
Status save_account(const nlohmann::json& account);
void clear_account();

std::optional<StoredSubscription> read_subscription();
// Stamps the body with the current time.
Status save_subscription(const std::string& body);
// Stamps the body with the given time, as read from the system clock.
Status save_subscription(const std::string& body, std::chrono::system_clock::time_point now);
void clear_subscription();

// Milliseconds since 1970-01-01 00:00:00 UTC, truncated; 0 for any earlier time.
std::int64_t epoch_ms(std::chrono::system_clock::time_point time);

// The device's client UUID. Made (a fresh random version-4 UUID) and saved only when the file does
// not exist; a file that cannot be read, opened or parsed, or that holds an empty UUID, gives nothing
// and is left as it is.
std::optional<std::string> client_uuid();
// Stores any text as the client UUID.
Status save_client_uuid(const std::string& uuid);

}  // namespace secure_store
