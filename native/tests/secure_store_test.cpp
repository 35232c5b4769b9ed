/*
 * Tests secure_store, which keeps its state as files in the data folder that StoreEnv sets up. The
 * token and the device identity are sealed with per-user protection (dpapi::protect and
 * unprotect). The account is saved as indented JSON, and the subscription body is saved with its
 * fetch time in milliseconds. Readers answer nullopt for a missing, damaged or wrongly shaped file
 * and leave it as it is. Writers answer an error with the OS error text. On POSIX the protection
 * key is a file under XDG_CONFIG_HOME, so tests change that variable to stand for another user or
 * to make sealing fail.
 */
#include "secure_store.hpp"

#include <gtest/gtest.h>

#include <regex>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#endif

#include "os/error.hpp"
#include "os/files.hpp"
#include "support/nul_bytes.hpp"
#include "support/store_env.hpp"

namespace {

using nlohmann::json;
using secure_store::StoredSession;
using secure_store::StoredSubscription;
using test_support::file_text;
using test_support::folder_in_the_way_error;
using test_support::put_file;
using namespace std::chrono_literals;

// Names the four files the store writes in the data folder, so tests can plant, inspect or
// obstruct each one.
class SecureStore : public test_support::StoreEnv {
 protected:
  std::filesystem::path token() const { return data_dir() / "token.bin"; }
  std::filesystem::path account() const { return data_dir() / "account.json"; }
  std::filesystem::path subscription() const { return data_dir() / "subscription.json"; }
  std::filesystem::path identity() const { return data_dir() / "device-identity.bin"; }

#ifndef _WIN32
  // Makes the per-user key unreachable: a file stands where its folder's parent should be.
  void block_user_key() {
    // Pointing XDG_CONFIG_HOME at a regular file means no folder beneath it can be created, so
    // making or reading the key fails.
    put_file(root() / "blocked", "file");
    env_.set("XDG_CONFIG_HOME", root() / "blocked");
  }
#endif

  // Seals text with the same protection the store uses, so a test can plant a sealed file with
  // chosen contents; a failed seal is reported and yields an empty string.
  std::string sealed(std::string_view text) {
    auto blob = secure_store::dpapi::protect(text);
    EXPECT_TRUE(blob.ok()) << blob.error();
    return blob.ok() ? blob.value() : std::string();
  }
};

// --- protection for the current user ---

TEST_F(SecureStore, ProtectionRoundTripsWithoutShowingTheBytesOrTouchingTheDataFolder) {
  const std::string secret = "{\"accessToken\":\"secret-token\"}";
  // The blob must not show the secret and two seals of the same text must differ; sealing never
  // creates the appdata folder, and empty text round-trips too.
  auto blob = secure_store::dpapi::protect(secret);
  ASSERT_TRUE(blob.ok()) << blob.error();
  EXPECT_EQ(blob.value().find("secret-token"), std::string::npos);
  EXPECT_NE(secure_store::dpapi::protect(secret).value(), blob.value());
  auto plain = secure_store::dpapi::unprotect(blob.value());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value(), secret);
  EXPECT_FALSE(std::filesystem::exists(root() / "appdata"));
  auto empty = secure_store::dpapi::protect("");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(secure_store::dpapi::unprotect(empty.value()).value(), "");
}

// The POSIX stand-in keeps the user's key in a file of its own; on Windows the key is the system's, and blobs from
// another user or altered ones are tested with the Windows layer.
#ifndef _WIN32

std::string mode_of(const std::filesystem::path& path) {
  // Answers the permission bits as three octal digits (mode 0700 gives "700"), or "missing" when
  // stat fails.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%03o", info.st_mode & 0777);
  return text;
}

TEST_F(SecureStore, TheProtectionKeyIsPrivateAndOutsideTheDataFolder) {
  // The first seal creates the key, whose folder must be 700 and file 600, under the config home
  // and not in appdata.
  sealed("make the key");
  EXPECT_EQ(mode_of(root() / "config" / "velmora"), "700");
  EXPECT_EQ(mode_of(root() / "config" / "velmora" / "user-protection.key"), "600");
  EXPECT_FALSE(std::filesystem::exists(root() / "appdata"));
}

TEST_F(SecureStore, ABlobFromAnotherUserOrAlteredDoesNotOpen) {
  // A flipped last bit, a blob cut to ten bytes and an empty blob each fail with EBADMSG.
  const std::string blob = sealed("payload");
  std::string altered = blob;
  altered.back() = static_cast<char>(altered.back() ^ 1);
  for (const std::string& bad : {altered, blob.substr(0, 10), std::string()}) {
    auto opened = secure_store::dpapi::unprotect(bad);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), os::error_text(EBADMSG));
  }
  env_.set("XDG_CONFIG_HOME", root() / "other-user");
  // Under a config home with no key yet, opening fails with ENOENT; once that user's own key
  // exists, it fails with EBADMSG instead.
  auto without_key = secure_store::dpapi::unprotect(blob);
  ASSERT_FALSE(without_key.ok());
  EXPECT_EQ(without_key.error(), os::error_text(ENOENT));
  sealed("the other user's own key now exists");
  auto other_key = secure_store::dpapi::unprotect(blob);
  ASSERT_FALSE(other_key.ok());
  EXPECT_EQ(other_key.error(), os::error_text(EBADMSG));
}

TEST_F(SecureStore, ADamagedKeyIsReportedAndNotReplaced) {
  const auto key = root() / "config" / "velmora" / "user-protection.key";
  // A key file of the wrong size makes protect fail with an error naming the key path, and the
  // file keeps its contents instead of being replaced by a new key.
  put_file(key, "short");
  auto blob = secure_store::dpapi::protect("x");
  ASSERT_FALSE(blob.ok());
  EXPECT_NE(blob.error().find(key.string()), std::string::npos) << blob.error();
  EXPECT_EQ(file_text(key), "short");
}

#endif

// --- session ---

TEST_F(SecureStore, SessionRoundTripsEncrypted) {
  // With nothing saved the token reads as nullopt; saved, the file must not show the expiry, and
  // the sealed JSON holds accessToken then expiresAt with the quote and newline escaped.
  EXPECT_EQ(secure_store::read_token(), std::nullopt);
  const StoredSession session{"tok\"en\n令牌", "2030-01-01T00:00:00Z"};
  auto saved = secure_store::save_token(session);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(file_text(token()).find("2030-01-01"), std::string::npos);
  EXPECT_EQ(secure_store::dpapi::unprotect(file_text(token())).value(),
            "{\"accessToken\":\"tok\\\"en\\n令牌\",\"expiresAt\":\"2030-01-01T00:00:00Z\"}");
  EXPECT_EQ(secure_store::read_token(), session);
}

#ifndef _WIN32
// Another user is another key file here; the Windows layer's tests stand a damaged blob in for another user's.
TEST_F(SecureStore, ATokenSealedForAnotherUserReadsAsNothingAndStays) {
  ASSERT_TRUE(secure_store::save_token({"t", "e"}).ok());
  const std::string blob = file_text(token());
  // Read under another user's key the token answers nothing, and its file keeps the same bytes.
  env_.set("XDG_CONFIG_HOME", root() / "other-user");
  sealed("make the other user's key");
  EXPECT_EQ(secure_store::read_token(), std::nullopt);
  EXPECT_EQ(file_text(token()), blob);
}
#endif

TEST_F(SecureStore, SealedTokensThatAreNoSessionReadAsNothing) {
  // Sealed text missing expiresAt, with a repeated key, that is not JSON, or an array all read as
  // nothing, as does an unsealed file.
  for (const char* text : {R"({"accessToken":"t"})", R"({"accessToken":"t","accessToken":"t","expiresAt":"e"})",
                           "not json", R"(["t","e",1])"}) {
    put_file(token(), sealed(text));
    EXPECT_EQ(secure_store::read_token(), std::nullopt) << text;
  }
  put_file(token(), "plain bytes, never sealed");
  EXPECT_EQ(secure_store::read_token(), std::nullopt);
}

#ifndef _WIN32
// Only the stand-in's key can be put out of reach; the system's protection for the current user cannot be made to
// fail on demand.
TEST_F(SecureStore, WhenEncryptionFailsSaveTokenAnswersTheSystemErrorAndCreatesNothing) {
  // With the key out of reach save_token fails with an OS error and not even the appdata folder
  // exists, so sealing is attempted before any folder is made.
  block_user_key();
  auto saved = secure_store::save_token({"t", "e"});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find(" (os error "), std::string::npos) << saved.error();
  EXPECT_FALSE(std::filesystem::exists(root() / "appdata"));
}
#endif

TEST_F(SecureStore, SaveTokenWordsFolderAndWriteFailures) {
  // A file at the data folder's path makes folder creation fail; that error must not start with
  // the write prefix used for the token file, yet must carry an OS error.
  put_file(data_dir(), "a file where the folder should be");
  auto no_folder = secure_store::save_token({"t", "e"});
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().rfind("写入", 0), std::string::npos) << no_folder.error();
  EXPECT_NE(no_folder.error().find(" (os error "), std::string::npos) << no_folder.error();

  std::filesystem::remove(data_dir());
  // A folder standing at the token's own path makes the write fail, giving the token prefix
  // followed by the text of folder_in_the_way_error().
  std::filesystem::create_directories(token());
  auto no_file = secure_store::save_token({"t", "e"});
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error(), "写入 token 失败：" + os::error_text(folder_in_the_way_error()));
}

// --- account ---

struct AccountCase {
  // A value and the exact file text save_account must produce for it.
  json value;
  std::string file;
};

class AccountFiles : public SecureStore, public ::testing::WithParamInterface<AccountCase> {};

// Keys are sorted by byte, so "Email" comes before "devices" and "plan", with nested objects
// sorted too, two-space indents and no trailing newline.
TEST_P(AccountFiles, AreIndentedWithKeysInByteOrderAndReadBack) {
  auto saved = secure_store::save_account(GetParam().value);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(file_text(account()), GetParam().file);
  EXPECT_EQ(secure_store::read_account(), GetParam().value);
}

// Scalars are written bare: null, a quoted string, -12, and {} for an empty object.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountFiles,
    ::testing::Values(AccountCase{nullptr, "null"}, AccountCase{"text", "\"text\""}, AccountCase{-12, "-12"},
                      AccountCase{json::object(), "{}"},
                      AccountCase{{{"plan", "VIP"}, {"Email", "a@b"}, {"devices", {{{"z", 1}, {"a", 2}}}}},
                                  "{\n  \"Email\": \"a@b\",\n  \"devices\": [\n    {\n      \"a\": 2,\n      \"z\": 1\n"
                                  "    }\n  ],\n  \"plan\": \"VIP\"\n}"}));

TEST_F(SecureStore, DamagedOrMissingAccountsReadAsNothing) {
  EXPECT_EQ(secure_store::read_account(), std::nullopt);
  // Empty text, an unfinished object, two values, three bytes before the value and a string with
  // an invalid byte all read as nothing, as does a NUL anywhere.
  for (const char* text : {"", "{", "null null", "\xEF\xBB\xBFnull", "\"\xff\""}) {
    put_file(account(), text);
    EXPECT_EQ(secure_store::read_account(), std::nullopt) << text;
  }
  for (const std::string& text : test_support::with_nul_bytes(R"({"email":"a@b"})")) {
    put_file(account(), text);
    EXPECT_EQ(secure_store::read_account(), std::nullopt) << ::testing::PrintToString(text);
  }
}

TEST_F(SecureStore, SaveAccountNamesTheFileWhenTheWriteFails) {
  // A folder at the account's path makes the write fail with an error naming the file through
  // display_path.
  std::filesystem::create_directories(account());
  auto saved = secure_store::save_account(json::object());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(),
            "写入 " + os::display_path(account()) + " 失败：" + os::error_text(folder_in_the_way_error()));
}

// Windows has no file size limit to cut a write short; its test holds the file open instead.
#ifndef _WIN32

// A write cut short (here by the file size limit) keeps the earlier account.
std::optional<std::string> save_account_beyond_the_file_size_limit(const std::filesystem::path& file) {
  ::signal(SIGXFSZ, SIG_IGN);
  // With an 8-byte size limit and SIGXFSZ ignored, writing a 4096-character name fails with EFBIG
  // instead of killing the process.
  const rlimit limit{8, 8};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto saved = secure_store::save_account({{"name", std::string(4096, 'x')}});
  // Answers a description of what went wrong, or nullopt when the failed save kept the earlier
  // account.
  if (saved.ok()) return "saved beyond the limit";
  if (saved.error() != "写入 " + os::display_path(file) + " 失败：" + os::error_text(EFBIG)) return saved.error();
  if (secure_store::read_account() != json({{"name", "before"}})) return "the earlier account was lost";
  return std::nullopt;
}

TEST_F(SecureStore, AnAccountWriteThatFailsHalfWayKeepsTheEarlierFile) {
  ASSERT_TRUE(secure_store::save_account({{"name", "before"}}).ok());
  // Runs in a death-test child so the lowered limit and the ignored signal stay out of the rest of
  // the suite; the child must exit with code 0.
  EXPECT_EXIT(exit_child(save_account_beyond_the_file_size_limit(account())), ::testing::ExitedWithCode(0), "");
  // The data folder then holds exactly one entry, so the cut-short write left nothing beside the
  // account file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()), std::filesystem::directory_iterator()), 1);
}

#endif

// --- subscription ---

TEST_F(SecureStore, SubscriptionIsFourLinesWithTheBodyEscaped) {
  const std::string body = "vless://a?b=\"c\"\\d\nline2\r\n\t澄舟/\x01";
  const auto at = std::chrono::system_clock::time_point(1700000000123ms + 999us);
  auto saved = secure_store::save_subscription(body, at);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(file_text(subscription()),
            "{\n  \"body\": \"vless://a?b=\\\"c\\\"\\\\d\\nline2\\r\\n\\t澄舟/\\u0001\",\n"
            "  \"fetchedAtEpochMs\": 1700000000123\n}");
  EXPECT_EQ(secure_store::read_subscription(), (StoredSubscription{body, 1700000000123}));
}

TEST_F(SecureStore, SubscriptionIsStampedWithTheSystemClock) {
  // The stored stamp must lie between two readings of the system clock taken around the save.
  const auto before = secure_store::epoch_ms(std::chrono::system_clock::now());
  ASSERT_TRUE(secure_store::save_subscription("b").ok());
  const auto after = secure_store::epoch_ms(std::chrono::system_clock::now());
  auto read = secure_store::read_subscription();
  ASSERT_TRUE(read.has_value());
  EXPECT_GE(read->fetchedAtEpochMs, before);
  EXPECT_LE(read->fetchedAtEpochMs, after);
}

TEST_F(SecureStore, ASubscriptionSavedBefore1970StoresZero) {
  // A time one day before the epoch is stored as 0, not as a negative number.
  ASSERT_TRUE(secure_store::save_subscription("b", std::chrono::system_clock::time_point(-86400s)).ok());
  EXPECT_EQ(file_text(subscription()), "{\n  \"body\": \"b\",\n  \"fetchedAtEpochMs\": 0\n}");
}

TEST(EpochMs, TruncatesAndNeverGoesBelowZero) {
  using std::chrono::system_clock;
  // 1999999 µs is 1999.999 ms and gives 1999; every negative time, even -1 µs, gives 0.
  EXPECT_EQ(secure_store::epoch_ms(system_clock::time_point()), 0);
  EXPECT_EQ(secure_store::epoch_ms(system_clock::time_point(1999999us)), 1999);
  EXPECT_EQ(secure_store::epoch_ms(system_clock::time_point(-1us)), 0);
  EXPECT_EQ(secure_store::epoch_ms(system_clock::time_point(-1500ms)), 0);
}

TEST_F(SecureStore, HandEditedSubscriptionsAreReadByTheRecordRules) {
  // A hand edit may reorder keys, add unknown ones and hold a negative time, which is read as it
  // stands; a fraction, an exponent, a missing time, trailing text or an empty file read as
  // nothing.
  put_file(subscription(), "{\"fetchedAtEpochMs\": -42, \"body\": \"b\", \"note\": 1}\n");
  EXPECT_EQ(secure_store::read_subscription(), (StoredSubscription{"b", -42}));
  for (const char* text : {R"({"body":"b","fetchedAtEpochMs":1.5})", R"({"body":"b","fetchedAtEpochMs":1e3})",
                           R"({"body":"b"})", R"({"body":"b","fetchedAtEpochMs":1} x)", ""}) {
    put_file(subscription(), text);
    EXPECT_EQ(secure_store::read_subscription(), std::nullopt) << text;
  }
  for (const std::string& text : test_support::with_nul_bytes(R"({"body":"b","fetchedAtEpochMs":1})")) {
    put_file(subscription(), text);
    EXPECT_EQ(secure_store::read_subscription(), std::nullopt) << ::testing::PrintToString(text);
  }
}

// --- clears ---

TEST_F(SecureStore, ClearsDeleteTheirFileAndIgnoreAMissingOne) {
  // Clearing with nothing saved must not create the data folder.
  secure_store::clear_token();
  secure_store::clear_account();
  secure_store::clear_subscription();
  EXPECT_FALSE(std::filesystem::exists(root() / "appdata"));

  ASSERT_TRUE(secure_store::save_token({"t", "e"}).ok());
  ASSERT_TRUE(secure_store::save_account("a").ok());
  ASSERT_TRUE(secure_store::save_subscription("s").ok());
  const auto uuid = secure_store::client_uuid();
  // The clears remove the three saved files but leave the device identity file and its uuid
  // untouched.
  secure_store::clear_token();
  secure_store::clear_account();
  secure_store::clear_subscription();
  EXPECT_EQ(secure_store::read_token(), std::nullopt);
  EXPECT_EQ(secure_store::read_account(), std::nullopt);
  EXPECT_EQ(secure_store::read_subscription(), std::nullopt);
  EXPECT_EQ(secure_store::client_uuid(), uuid);
  EXPECT_TRUE(std::filesystem::exists(identity()));
}

// --- device identity ---

TEST_F(SecureStore, TheFirstClientUuidIsCreatedSavedAndThenStable) {
  // The first call makes a lowercase version-4 UUID, seals it as {"clientUuid":...} in the
  // identity file, and later calls answer the same value.
  auto first = secure_store::client_uuid();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(secure_store::dpapi::unprotect(file_text(identity())).value(), "{\"clientUuid\":\"" + *first + "\"}");
  EXPECT_EQ(secure_store::client_uuid(), first);
  EXPECT_EQ(secure_store::client_uuid(), first);
}

TEST_F(SecureStore, AnyTextSavedAsClientUuidIsAnsweredUnchanged) {
  // save_client_uuid stores any text as it is and replaces an earlier uuid.
  ASSERT_TRUE(secure_store::save_client_uuid("not a uuid \"at all\" 设备").ok());
  EXPECT_EQ(secure_store::client_uuid(), "not a uuid \"at all\" 设备");
  ASSERT_TRUE(secure_store::save_client_uuid("server-assigned").ok());
  EXPECT_EQ(secure_store::client_uuid(), "server-assigned");
}

TEST_F(SecureStore, AnEmptyClientUuidAnswersNothing) {
  // A saved empty uuid answers nothing on every call and is not replaced by a new one.
  ASSERT_TRUE(secure_store::save_client_uuid("").ok());
  const std::string blob = file_text(identity());
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_EQ(file_text(identity()), blob);
}

class UnusableIdentity : public SecureStore, public ::testing::WithParamInterface<std::string> {};

// The identity is never regenerated from a file that exists: the back-end would see a new device.
TEST_P(UnusableIdentity, AnswersNothingForeverAndIsLeftAsItIs) {
  // Each parameter is sealed, so the file opens but holds no single uuid string; three calls must
  // all answer nothing and leave the blob byte for byte.
  put_file(identity(), sealed(GetParam()));
  const std::string blob = file_text(identity());
  for (int call = 0; call < 3; ++call) EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_EQ(file_text(identity()), blob);
}

// Not JSON, a number, a missing key, an array and a repeated key.
INSTANTIATE_TEST_SUITE_P(Cases, UnusableIdentity,
                         ::testing::Values("not json", R"({"clientUuid":1})", R"({})", R"(["a","b"])",
                                           R"({"clientUuid":"a","clientUuid":"a"})"));

TEST_F(SecureStore, AnIdentityThatCannotBeOpenedOrReadIsLeftAlone) {
  // An unsealed identity answers nothing and is not overwritten.
  put_file(identity(), "never sealed");
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_EQ(file_text(identity()), "never sealed");

#ifndef _WIN32
  // Another user is another key file here; the Windows layer's tests stand a damaged blob in for another user's.
  env_.set("XDG_CONFIG_HOME", root() / "other-user");
  // Sealed under the other user's key and read under this user's, the identity cannot be opened
  // and must be neither replaced nor removed.
  ASSERT_TRUE(secure_store::save_client_uuid("other user's").ok());
  const std::string foreign = file_text(identity());
  env_.set("XDG_CONFIG_HOME", root() / "config");
  sealed("make this user's key");
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_EQ(file_text(identity()), foreign);
#endif

  std::filesystem::remove(identity());
  // A folder at the identity's path answers nothing and is left as a folder.
  std::filesystem::create_directories(identity());
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(identity()));
}

TEST_F(SecureStore, AFailedFirstSaveAnswersNothingAndTheNextCallTriesAgain) {
  // While the data folder cannot be made, each call answers nothing without remembering the
  // failure.
  put_file(data_dir(), "a file where the folder should be");
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  std::filesystem::remove(data_dir());

#ifndef _WIN32
  // Only the stand-in's key can be put out of reach to make the encryption fail.
  block_user_key();
  // With sealing failing as well, nothing is written, so a later call still finds no identity
  // file.
  EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(identity()));
  env_.set("XDG_CONFIG_HOME", root() / "config");
#endif

  // Once the obstacles are gone, a call creates the uuid and the next call returns the same one.
  auto created = secure_store::client_uuid();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(secure_store::client_uuid(), created);
}

TEST_F(SecureStore, SaveClientUuidWordsAWriteFailure) {
  // A folder at the identity's path makes the write fail, giving the identity prefix followed by
  // the text of folder_in_the_way_error().
  std::filesystem::create_directories(identity());
  auto saved = secure_store::save_client_uuid("u");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "写入设备身份失败：" + os::error_text(folder_in_the_way_error()));
}

}  // namespace
