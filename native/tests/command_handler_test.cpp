/*
 * Drives the command handler through CommandSurfaceTest's send and answer_now and checks the exact
 * JSON text of each answer for the storage commands: settings, session, account, subscription,
 * device uuid and app_info. Most tests also check what must not happen, such as the data folder
 * appearing or the engine journal gaining entries. This shows that a rejected or unknown call ran
 * nothing. Argument errors form a parameterized table where each row gives the command, its
 * arguments, the argument the message must quote and a fragment of the reason.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "build_info.hpp"
#include "config.hpp"
#include "os/files.hpp"
#include "support/command_surface.hpp"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Json = nlohmann::json;

class CommandHandlerTest : public CommandSurfaceTest {};

TEST_F(CommandHandlerTest, NamesOutsideTheTableAreLeftToTheShell) {
  // Each name differs from a real command only by case, a trailing space or a suffix, or is empty;
  // all must come back unhandled and unanswered, so names are matched exactly.
  for (const char* name : {"settings_delete", "App_info", "app_info ", "", "connection_connect2"}) {
    PendingCall call = send(handler, name, Json{{"key", "x"}, {"configJson", "{}"}});
    EXPECT_FALSE(call.handled) << name;
    EXPECT_FALSE(call.answered()) << name;
  }
  // Neither the engine nor the disk may be touched by an unknown name.
  EXPECT_TRUE(script->journal().empty());
  EXPECT_FALSE(std::filesystem::exists(config::data_dir()));
}

TEST_F(CommandHandlerTest, SettingsAreStoredAsTheyCome) {
  // A key never set reads as the JSON text null, not as an error.
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "tunnel_mode"}}).json, "null");
  auto set = answer_now(handler, "settings_set", {{"key", "tunnel_mode"}, {"value", "global"}});
  EXPECT_TRUE(set.ok);
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "tunnel_mode"}}).json, "\"global\"");

  answer_now(handler, "settings_set", {{"key", "media_pack_domains"}, {"value", {{"z", 1}, {"a", {true, nullptr}}}}});
  // The object reads back with sorted keys, as nlohmann::json's default object type keeps them, so
  // exact text can be compared.
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "media_pack_domains"}}).json, R"({"a":[true,null],"z":1})");

  // A null value is stored as null and reads back as null.
  EXPECT_EQ(answer_now(handler, "settings_set", {{"key", "tunnel_mode"}, {"value", nullptr}}).json, "null");
  // Setting tunnel_mode to null leaves the other key as it was.
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "tunnel_mode"}}).json, "null");
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "media_pack_domains"}}).json, R"({"a":[true,null],"z":1})");
}

struct ArgumentCase {
  const char* command;
  Json args;
  const char* key;
  const char* reason;
};

// Lets gtest print a failing case as its command and arguments.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.command << " " << c.args.dump(); }

class ArgumentErrors : public CommandSurfaceTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentErrors, RejectTheCallBeforeAnythingRuns) {
  const ArgumentCase& c = GetParam();
  PendingCall call = send(handler, c.command, c.args);
  ASSERT_TRUE(call.handled);
  // An argument error must be answered synchronously by send, before any worker runs.
  ASSERT_TRUE(call.answered()) << "an argument error is answered at once";
  std::string text = error_text(call.get());
  // The message must quote both the argument and the command in backticks, for example `key` and
  // `settings_get`.
  EXPECT_THAT(text, HasSubstr(std::string("`") + c.key + "`"));
  EXPECT_THAT(text, HasSubstr(std::string("`") + c.command + "`"));
  EXPECT_THAT(text, HasSubstr(c.reason));
  EXPECT_FALSE(std::filesystem::exists(config::data_dir())) << "nothing may be written";
  EXPECT_TRUE(script->journal().empty());
  EXPECT_TRUE(shell.main.steps.empty());
}

// Rows cover missing arguments, wrong JSON types, argument values that are not objects (an array
// or null), and nested session objects that lack a field or hold the wrong type. For type errors
// the reason names the expected type, and for settings_get with 5 it also quotes the value
// received.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentErrors,
    ::testing::Values(
        ArgumentCase{"settings_set", {{"key", "tunnel_mode"}}, "value", "value"},
        ArgumentCase{"settings_set", {{"value", 1}}, "key", "key"},
        ArgumentCase{"settings_set", {{"key", 7}, {"value", 1}}, "key", "expected a string"},
        ArgumentCase{"settings_get", {{"key", 5}}, "key", "integer `5`, expected a string"},
        ArgumentCase{"settings_get", Json::array({"key"}), "key", "key"},
        ArgumentCase{"settings_get", nullptr, "key", "key"},
        ArgumentCase{"device_payload", Json::object(), "heartbeatOnly", "heartbeatOnly"},
        ArgumentCase{"device_payload", {{"heartbeatOnly", "true"}}, "heartbeatOnly", "expected a boolean"},
        ArgumentCase{"device_payload", {{"heartbeatOnly", 1}}, "heartbeatOnly", "expected a boolean"},
        ArgumentCase{"device_payload", {{"heartbeatOnly", nullptr}}, "heartbeatOnly", "expected a boolean"},
        ArgumentCase{"session_save", {{"session", {{"accessToken", "t"}}}}, "session", "expiresAt"},
        ArgumentCase{"session_save", {{"session", {{"accessToken", "t"}, {"expiresAt", 3}}}}, "session", "expected a string"},
        ArgumentCase{"session_save", {{"session", {"t", "e", "x"}}}, "session", "StoredSession"},
        ArgumentCase{"session_save", Json::object(), "session", "session"},
        ArgumentCase{"account_save", Json::object(), "account", "account"},
        ArgumentCase{"subscription_save", {{"body", nullptr}}, "body", "expected a string"},
        ArgumentCase{"device_replace_uuid", {{"uuid", 42}}, "uuid", "expected a string"},
        ArgumentCase{"open_external", {{"url", {"https://velmora.app"}}}, "url", "expected a string"},
        ArgumentCase{"connection_connect", Json::object(), "configJson", "configJson"},
        ArgumentCase{
            "connection_connect", {{"configJson", {{"inbounds", Json::array()}}}}, "configJson", "expected a string"}));

TEST_F(CommandHandlerTest, SessionIsSavedReadAndCleared) {
  EXPECT_EQ(answer_now(handler, "session_read").json, "null");
  // The extra refresh field must not be kept, and the escaped quote in the token must survive the
  // round trip.
  Json session = {{"expiresAt", "2027-01-01T00:00:00Z"}, {"accessToken", "tok\"en"}, {"refresh", "ignored"}};
  auto saved = answer_now(handler, "session_save", {{"session", session}});
  EXPECT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(answer_now(handler, "session_read").json,
            R"({"accessToken":"tok\"en","expiresAt":"2027-01-01T00:00:00Z"})");
  EXPECT_EQ(answer_now(handler, "session_clear").json, "null");
  EXPECT_EQ(answer_now(handler, "session_read").json, "null");
  // Clearing when nothing is stored still answers null.
  EXPECT_EQ(answer_now(handler, "session_clear").json, "null");
}

TEST_F(CommandHandlerTest, MalformedSessionLeavesTheStoredOneAlone) {
  answer_now(handler, "session_save", {{"session", {{"accessToken", "first"}, {"expiresAt", "e1"}}}});
  // A session without expiresAt is refused, and the one saved before stays readable.
  auto refused = answer_now(handler, "session_save", {{"session", {{"accessToken", "second"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(answer_now(handler, "session_read").json, R"({"accessToken":"first","expiresAt":"e1"})");
}

TEST_F(CommandHandlerTest, AccountIsOpaqueJson) {
  EXPECT_EQ(answer_now(handler, "account_read").json, "null");
  Json account = {{"uid", "u1"}, {"email", "a@b.c"}, {"entitlementStatus", "active"}, {"expiresAt", nullptr}};
  EXPECT_EQ(answer_now(handler, "account_save", {{"account", account}}).json, "null");
  EXPECT_EQ(answer_now(handler, "account_read").json,
            R"({"email":"a@b.c","entitlementStatus":"active","expiresAt":null,"uid":"u1"})");

  // Any JSON value is taken as the account, including a bare string or null.
  answer_now(handler, "account_save", {{"account", "just text"}});
  EXPECT_EQ(answer_now(handler, "account_read").json, "\"just text\"");
  answer_now(handler, "account_save", {{"account", nullptr}});
  EXPECT_EQ(answer_now(handler, "account_read").json, "null");

  answer_now(handler, "account_save", {{"account", account}});
  EXPECT_EQ(answer_now(handler, "account_clear").json, "null");
  EXPECT_EQ(answer_now(handler, "account_read").json, "null");
}

TEST_F(CommandHandlerTest, SubscriptionKeepsItsBodyAndWhenItWasSaved) {
  EXPECT_EQ(answer_now(handler, "subscription_read").json, "null");
  // The body mixes a query string, escaped quotes, a backslash, non-ASCII text and both line
  // endings, and must read back unchanged.
  const std::string body = "vless://id@host:443?security=reality#\"香港\\01\"\nvless://x@y:1#日本\r\n";
  // before and after bracket the save, so the stored wall-clock timestamp in milliseconds must
  // fall between them.
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_EQ(answer_now(handler, "subscription_save", {{"body", body}}).json, "null");
  auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

  std::string text = answer_now(handler, "subscription_read").json;
  // rfind from position 0 can match only at the start, so this checks that body is the first key
  // in the text.
  EXPECT_EQ(text.rfind("{\"body\":", 0), 0u) << "body comes first: " << text;
  Json read = Json::parse(text);
  EXPECT_EQ(read["body"], body);
  ASSERT_TRUE(read["fetchedAtEpochMs"].is_number_integer());
  EXPECT_GE(read["fetchedAtEpochMs"].get<int64_t>(), before);
  EXPECT_LE(read["fetchedAtEpochMs"].get<int64_t>(), after);

  EXPECT_EQ(answer_now(handler, "subscription_clear").json, "null");
  EXPECT_EQ(answer_now(handler, "subscription_read").json, "null");
}

TEST_F(CommandHandlerTest, StoreFailuresPassThroughAsTheirText) {
  // A file where the data folder's parent should be: no save can create the folder.
  std::ofstream(root() / "blocker") << "x";
  // APPDATA now names a regular file, so nothing beneath it can be created.
  env_.set("APPDATA", root() / "blocker");
  for (const auto& [command, args] : {std::pair<const char*, Json>{"account_save", {{"account", 1}}},
                                      {"subscription_save", {{"body", "b"}}},
                                      {"session_save", {{"session", {{"accessToken", "t"}, {"expiresAt", "e"}}}}}}) {
    auto answer = answer_now(handler, command, args);
    EXPECT_FALSE(answer.ok) << command;
    // The failure text must be a plain message, not one starting with '<'.
    EXPECT_THAT(error_text(answer), Not(StartsWith("<"))) << command;
    EXPECT_FALSE(error_text(answer).empty()) << command;
  }
  // Commands without failure texts still answer a value.
  EXPECT_EQ(answer_now(handler, "settings_set", {{"key", "k"}, {"value", 1}}).json, "null");
  // The read after the failed write still answers null, so the value was never stored.
  EXPECT_EQ(answer_now(handler, "settings_get", {{"key", "k"}}).json, "null");
  EXPECT_EQ(answer_now(handler, "device_replace_uuid", {{"uuid", "u"}}).json, "null");
  EXPECT_EQ(answer_now(handler, "device_payload", {{"heartbeatOnly", true}}).json, "null");
}

TEST_F(CommandHandlerTest, ReplacedUuidIsStoredWithoutAnyCheck) {
  EXPECT_EQ(answer_now(handler, "device_replace_uuid", {{"uuid", "not a uuid at all"}}).json, "null");
  // The heartbeat payload echoes the replaced uuid exactly, with no format check.
  EXPECT_EQ(answer_now(handler, "device_payload", {{"heartbeatOnly", true}}).json,
            R"({"clientUuid":"not a uuid at all","platform":"windows"})");
}

TEST_F(CommandHandlerTest, AppInfoNamesTheBuildAndTheDataFolderWithoutCreatingIt) {
  const std::string data_dir = os::display_path(root() / "appdata" / "VelmoraWin" / build_info::environment);
  // The key order here (environment, apiBaseUrl, platform, version, dataDir) is not sorted, so the
  // answer must be written in exactly this order; dump escapes the path as JSON.
  std::string expected = std::string(R"({"environment":")") + build_info::environment + R"(","apiBaseUrl":")" +
                         build_info::api_base_url + R"(","platform":"windows","version":"0.1.0","dataDir":)" +
                         Json(data_dir).dump() + "}";
  EXPECT_EQ(answer_now(handler, "app_info").json, expected);
  // Reporting the data folder must not create it.
  EXPECT_FALSE(std::filesystem::exists(root() / "appdata"));
}

TEST_F(CommandHandlerTest, AppInfoReplacesWhatIsNotUnicodeInThePath) {
#ifdef _WIN32
  // A Windows path is UTF-16; what is not Unicode there is an unpaired surrogate.
  env_.set("APPDATA", root() / std::wstring(L"da\xD800ta"));
#else
  // On other platforms, a lone 0xFF byte is not valid UTF-8.
  env_.set("APPDATA", root() / "da\xFFta");
#endif
  Json info = Json::parse(answer_now(handler, "app_info").json);
  // The invalid part must become the replacement character U+FFFD, whose UTF-8 bytes are EF BF BD,
  // instead of failing the answer.
  EXPECT_THAT(info["dataDir"].get<std::string>(), HasSubstr("da\xEF\xBF\xBDta"));
}

}  // namespace
