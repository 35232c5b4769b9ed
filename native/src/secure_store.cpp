/*
 * Keeps the session token, the account record, the cached subscription and the client UUID as
 * separate JSON files in the data folder. Readers answer nothing for a missing, unreadable or
 * malformed file. Savers build the text, make sure the data folder exists, write the file, and
 * pass any error text back as a Status. The session reader accepts both an object form and an
 * array form. The client UUID is generated and saved on first use.
 */
#include "secure_store.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <variant>

#include "config.hpp"
#include "json_text.hpp"
#include "os/error.hpp"
#include "os/files.hpp"

namespace secure_store {
namespace {

Result<std::string> field_text(const nlohmann::json& value, const char* name) {
  // The error names the field in backticks, for example "invalid type for `expiresAt`, expected a
  // string".
  if (!value.is_string()) return fail(std::string("invalid type for `") + name + "`, expected a string");
  return value.get<std::string>();
}

std::optional<nlohmann::json> read_json(const std::filesystem::path& path) {
  auto bytes = os::read_file(path);
  if (!std::holds_alternative<std::string>(bytes)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  nlohmann::json value = nlohmann::json::parse(std::get<std::string>(bytes), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Status write_text(const std::filesystem::path& path, const Result<std::string>& text) {
  // A failed serialization is passed on unchanged before any file is touched.
  if (!text) return fail(text.error());
  // The data folder is created if needed; its error text is passed on as is.
  if (auto dir = config::ensure_data_dir(); !dir) return fail(dir.error());
  if (auto error = os::write_file(path, text.value())) {
    // The message carries the displayed path and the system's text for the error code.
    return fail("写入 " + os::display_path(path) + " 失败：" + os::error_text(*error));
  }
  return {};
}

std::string new_uuid() {
  std::random_device source;
  // A Mersenne Twister seeded once from random_device supplies the two 64-bit halves.
  std::mt19937_64 rng(source());
  uint64_t high = rng();
  uint64_t low = rng();
  // The mask clears bits 12 to 15 of high and 0x4000 sets them to 4, so the third group always
  // begins with 4.
  high = (high & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  // The top two bits of low become 10, so the fourth group begins with 8, 9, a or b.
  low = (low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  // 36 characters in the 8-4-4-4-12 form, plus the terminating NUL.
  char text[37];
  // The fourth group is low's top 16 bits and the last group is its lower 48 bits.
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xffff), static_cast<unsigned>(high & 0xffff),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xffffffffffffULL));
  return text;
}

}  // namespace

Result<StoredSession> session_from_json(const nlohmann::json& value) {
  nlohmann::json access;
  nlohmann::json expires;
  if (value.is_array()) {
    // The error shows the actual size; for example, 3 elements give "invalid length 3, expected
    // ...".
    if (value.size() != 2) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct StoredSession with 2 elements");
    }
    access = value[0];
    expires = value[1];
  } else if (value.is_object()) {
    // accessToken is checked first, so an object missing both fields reports accessToken.
    if (!value.contains("accessToken")) return fail("missing field `accessToken`");
    if (!value.contains("expiresAt")) return fail("missing field `expiresAt`");
    access = value["accessToken"];
    expires = value["expiresAt"];
  } else {
    return fail("invalid type, expected struct StoredSession");
  }
  // Types are checked only after both values are found; a number in either place fails with that
  // field's type message.
  auto token = field_text(access, "accessToken");
  if (!token) return fail(token.error());
  auto expiry = field_text(expires, "expiresAt");
  if (!expiry) return fail(expiry.error());
  return StoredSession{token.value(), expiry.value()};
}

std::optional<StoredSession> read_token() {
  auto value = read_json(config::token_path());
  // A missing file, invalid JSON and a failed conversion all give nothing, and the reason is
  // dropped.
  if (!value) return std::nullopt;
  auto session = session_from_json(*value);
  if (!session) return std::nullopt;
  return session.value();
}

Status save_token(const StoredSession& session) {
  // ordered_json keeps accessToken before expiresAt in the written text.
  nlohmann::ordered_json record;
  record["accessToken"] = session.access_token;
  record["expiresAt"] = session.expires_at;
  return write_text(config::token_path(), json_text::compact(record));
}

void clear_token() { os::remove_file(config::token_path()); }

std::optional<nlohmann::json> read_account() { return read_json(config::account_path()); }

Status save_account(const nlohmann::json& account) {
  return write_text(config::account_path(), json_text::indented(account));
}

void clear_account() { os::remove_file(config::account_path()); }

std::optional<StoredSubscription> read_subscription() {
  auto value = read_json(config::subscription_path());
  // The cache must be an object with a string body and an integer timestamp; anything else reads
  // as no cache.
  if (!value || !value->is_object()) return std::nullopt;
  auto body = value->find("body");
  auto fetched = value->find("fetchedAtEpochMs");
  if (body == value->end() || !body->is_string()) return std::nullopt;
  // An integer is required, so a timestamp such as 1.5 makes the whole cache read as absent.
  if (fetched == value->end() || !fetched->is_number_integer()) return std::nullopt;
  return StoredSubscription{body->get<std::string>(), fetched->get<int64_t>()};
}

Status save_subscription(const std::string& body) {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  nlohmann::ordered_json record;
  record["body"] = body;
  // A clock set before the epoch is clamped so that no negative time is stored.
  record["fetchedAtEpochMs"] = now_ms < 0 ? 0 : now_ms;
  return write_text(config::subscription_path(), json_text::indented(record));
}

void clear_subscription() { os::remove_file(config::subscription_path()); }

std::optional<std::string> client_uuid() {
  auto bytes = os::read_file(config::device_identity_path());
  // Only a not-found error leads to a new UUID; any other read error gives nothing, so an identity
  // that may exist is not replaced.
  if (const int* error = std::get_if<int>(&bytes)) {
    if (!os::is_not_found(*error)) return std::nullopt;
    std::string uuid = new_uuid();
    // The new UUID is returned only once it is saved, so the next call reads the same value back.
    if (!save_client_uuid(uuid)) return std::nullopt;
    return uuid;
  }
  nlohmann::json value = nlohmann::json::parse(std::get<std::string>(bytes), nullptr, false);
  // Unparsable text comes back discarded, which is not an object, so it also gives nothing.
  if (!value.is_object()) return std::nullopt;
  auto found = value.find("clientUuid");
  // An empty or non-string clientUuid gives nothing and is not regenerated.
  if (found == value.end() || !found->is_string() || found->get<std::string>().empty()) return std::nullopt;
  return found->get<std::string>();
}

Status save_client_uuid(const std::string& uuid) {
  nlohmann::ordered_json record;
  record["clientUuid"] = uuid;
  return write_text(config::device_identity_path(), json_text::compact(record));
}

}  // namespace secure_store
