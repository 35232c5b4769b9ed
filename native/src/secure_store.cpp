#include "secure_store.hpp"

#include <variant>

#include "config.hpp"
#include "json_read.hpp"
#include "json_text.hpp"
#include "os/error.hpp"
#include "os/files.hpp"
#include "os/protection.hpp"
#include "uuid.hpp"

// Every file is written through os::write_file, which replaces it in one step: a save that fails
// half-way leaves the earlier file as it was instead of a damaged one.
namespace secure_store {

namespace dpapi {
Result<std::string> protect(std::string_view bytes) { return os::protect_for_user(bytes); }
Result<std::string> unprotect(std::string_view blob) { return os::unprotect_for_user(blob); }
}  // namespace dpapi

namespace {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  auto bytes = os::read_file(path);
  if (!std::holds_alternative<std::string>(bytes)) return std::nullopt;
  return std::get<std::string>(std::move(bytes));
}

// Seals the record's compact text and writes the blob; `write_failed` words a failed write.
template <class Record>
Status save_sealed(const Record& record, const std::filesystem::path& path, const std::string& write_failed) {
  auto text = json_text::compact(record_json(record));
  if (!text) return fail(text.error());
  auto blob = dpapi::protect(text.value());
  if (!blob) return fail(blob.error());
  auto dir = config::ensure_data_dir();
  if (!dir) return fail(dir.error());
  if (auto error = os::write_file(path, blob.value())) return fail(write_failed + os::error_text(*error));
  return {};
}

template <class Record>
std::optional<Record> read_sealed(const std::string& blob) {
  auto text = dpapi::unprotect(blob);
  if (!text) return std::nullopt;
  auto record = record_from_text<Record>(text.value());
  if (!record) return std::nullopt;
  return std::move(record).value();
}

Status write_text(const std::filesystem::path& path, const std::string& text) {
  if (auto error = os::write_file(path, text)) {
    return fail("写入 " + os::display_path(path) + " 失败：" + os::error_text(*error));
  }
  return {};
}

}  // namespace

std::optional<StoredSession> read_token() {
  auto blob = read_bytes(config::token_path());
  if (!blob) return std::nullopt;
  return read_sealed<StoredSession>(*blob);
}

Status save_token(const StoredSession& session) {
  return save_sealed(session, config::token_path(), "写入 token 失败：");
}

void clear_token() { os::remove_file(config::token_path()); }

std::optional<nlohmann::json> read_account() {
  auto text = read_bytes(config::account_path());
  if (!text) return std::nullopt;
  auto value = json_read::value(*text);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

Status save_account(const nlohmann::json& account) {
  auto dir = config::ensure_data_dir();
  if (!dir) return fail(dir.error());
  auto text = json_text::indented(account);
  if (!text) return fail(text.error());
  return write_text(config::account_path(), text.value());
}

void clear_account() { os::remove_file(config::account_path()); }

std::optional<StoredSubscription> read_subscription() {
  auto text = read_bytes(config::subscription_path());
  if (!text) return std::nullopt;
  auto record = record_from_text<StoredSubscription>(*text);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

std::int64_t epoch_ms(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

Status save_subscription(const std::string& body) {
  return save_subscription(body, std::chrono::system_clock::now());
}

Status save_subscription(const std::string& body, std::chrono::system_clock::time_point now) {
  const StoredSubscription subscription{body, epoch_ms(now)};
  auto dir = config::ensure_data_dir();
  if (!dir) return fail(dir.error());
  // The record's indented form is the file's four lines: brace, body, fetchedAtEpochMs, brace.
  auto text = json_text::indented(record_json(subscription));
  if (!text) return fail(text.error());
  return write_text(config::subscription_path(), text.value());
}

void clear_subscription() { os::remove_file(config::subscription_path()); }

std::optional<std::string> client_uuid() {
  auto bytes = os::read_file(config::device_identity_path());
  if (const int* code = std::get_if<int>(&bytes)) {
    // Only a missing file makes a new identity; any other failure must not replace the one on disk.
    if (!os::is_not_found(*code)) return std::nullopt;
    auto fresh = uuid::new_v4();
    if (!fresh || !save_client_uuid(*fresh)) return std::nullopt;
    return fresh;
  }
  auto identity = read_sealed<DeviceIdentity>(std::get<std::string>(bytes));
  if (!identity || identity->clientUuid.empty()) return std::nullopt;
  return std::move(identity->clientUuid);
}

Status save_client_uuid(const std::string& uuid) {
  return save_sealed(DeviceIdentity{uuid}, config::device_identity_path(), "写入设备身份失败：");
}

}  // namespace secure_store
