/*
 * Tests the device payload both through the device_payload command and through full_payload
 * directly. The command tests run on CommandSurfaceTest's handler. They read the written key order
 * with a parse callback and show that the client identity is created on the first call and reused
 * afterwards. The full_payload tests pass SystemFacts values to check the defaults, the
 * whole-mebibyte memory figure and the cuts of locale, OS version and zone, which count Unicode
 * scalar values, not bytes.
 */
#include "device_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "config.hpp"
#include "json_text.hpp"
#include "os/system_info.hpp"
#include "support/command_surface.hpp"

using ::testing::ElementsAre;

namespace {

using Json = nlohmann::json;

// Collects only the outermost object's keys as the parser meets them, because a parsed
// nlohmann::json object sorts its keys and would hide the order the writer used; a repeated key
// would appear twice.
std::vector<std::string> keys_in_written_order(const std::string& text) {
  std::vector<std::string> keys;
  Json::parser_callback_t collect = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is inside the outermost object; keys of nested objects arrive at deeper depths and
    // are skipped.
    if (depth == 1 && event == Json::parse_event_t::key) keys.push_back(parsed.get<std::string>());
    // Returning true keeps every value, so the parsed object is still complete for the is_object
    // check.
    return true;
  };
  Json parsed = Json::parse(text, collect);
  EXPECT_TRUE(parsed.is_object()) << text;
  return keys;
}

// Gives an empty string when times is zero or less.
std::string repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

class DevicePayloadCommandTest : public CommandSurfaceTest {};

TEST_F(DevicePayloadCommandTest, HeartbeatFormOnTheFirstCallCreatesTheIdentity) {
  // heartbeatOnly true yields just the two fields that identify the client.
  std::string text = answer_now(handler, "device_payload", {{"heartbeatOnly", true}}).json;
  EXPECT_THAT(keys_in_written_order(text), ElementsAre("clientUuid", "platform"));
  Json payload = Json::parse(text);
  std::string uuid = payload["clientUuid"];
  // The pattern accepts only a lowercase version-4 UUID with the RFC 4122 variant bits.
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  EXPECT_EQ(payload["platform"], "windows");
  // The same identity afterwards, in either form.
  EXPECT_EQ(Json::parse(answer_now(handler, "device_payload", {{"heartbeatOnly", false}}).json)["clientUuid"], uuid);
}

TEST_F(DevicePayloadCommandTest, FullFormDescribesThisMachine) {
  // Clearing LANGUAGE, LC_ALL and LC_MESSAGES leaves LANG as the only locale variable set, so
  // zh_CN.UTF-8 should come back as zh-CN, with its underscore turned into a hyphen and its
  // encoding dropped.
  env_.unset("LANGUAGE");
  env_.unset("LC_ALL");
  env_.unset("LC_MESSAGES");
  env_.set("LANG", "zh_CN.UTF-8");
  env_.set("TZ", "Asia/Shanghai");
  std::string text = answer_now(handler, "device_payload", {{"heartbeatOnly", false}}).json;
  EXPECT_THAT(keys_in_written_order(text), ElementsAre("appVersion", "clientUuid", "locale", "memoryMb", "model",
                                                       "osVersion", "platform", "timezone"));
  Json payload = Json::parse(text);
  EXPECT_EQ(payload["appVersion"], "0.1.0");
#ifdef _WIN32
  // The language and the zone are the system's settings here, not variables of the process.
  EXPECT_EQ(payload["locale"], os::preferred_ui_language().value_or("en-US").substr(0, 20));
  EXPECT_EQ(payload["timezone"], os::iana_time_zone().value_or("UTC"));
#else
  EXPECT_EQ(payload["locale"], "zh-CN");
  EXPECT_EQ(payload["timezone"], "Asia/Shanghai");
#endif
  // Model and platform are fixed text, even on the non-Windows build that also runs this test.
  EXPECT_EQ(payload["model"], "Windows PC (x64)");
  EXPECT_EQ(payload["platform"], "windows");
  // Memory must be written as an unsigned integer, not as a float or a string.
  ASSERT_TRUE(payload["memoryMb"].is_number_unsigned());
  EXPECT_GT(payload["memoryMb"].get<uint64_t>(), 0u);
  EXPECT_FALSE(payload["osVersion"].get<std::string>().empty());
}

TEST_F(DevicePayloadCommandTest, NoIdentityAnswersNullInBothForms) {
  ASSERT_TRUE(config::ensure_data_dir());
  // An identity file that cannot be read as an identity makes both forms answer the text null; no
  // new identity is handed out in its place.
  std::ofstream(config::device_identity_path(), std::ios::binary) << "\x01\x02 not an identity";
  EXPECT_EQ(answer_now(handler, "device_payload", {{"heartbeatOnly", true}}).json, "null");
  EXPECT_EQ(answer_now(handler, "device_payload", {{"heartbeatOnly", false}}).json, "null");
}

TEST(FullPayload, DefaultsStandInForWhatTheSystemDoesNotSay) {
  // An empty SystemFacts gives no text values, so each text field takes its default and memory is
  // left out, leaving seven keys. An empty string given explicitly stays empty, as the Cuts cases
  // show.
  Json payload = full_payload("u", SystemFacts{});
  EXPECT_EQ(payload["locale"], "en-US");
  EXPECT_EQ(payload["osVersion"], "windows");
  EXPECT_EQ(payload["timezone"], "UTC");
  EXPECT_FALSE(payload.contains("memoryMb"));
  EXPECT_EQ(payload.size(), 7u);
}

TEST(FullPayload, MemoryIsWholeMebibytesAndLeftOutWhenZero) {
  // Bytes are rounded down to whole mebibytes: one byte short of 1 MiB gives 0, which is left out;
  // 1<<20 gives 1; and 3584 MiB plus 12345 bytes still gives 3584.
  EXPECT_FALSE(full_payload("u", SystemFacts{(1u << 20) - 1, {}, {}, {}}).contains("memoryMb"));
  EXPECT_EQ(full_payload("u", SystemFacts{1u << 20, {}, {}, {}})["memoryMb"], 1);
  EXPECT_EQ(full_payload("u", SystemFacts{(uint64_t{3584} << 20) + 12345, {}, {}, {}})["memoryMb"], 3584);
}

// given fills locale, OS version and zone at once; locale is the expected locale, and long_text is
// the expected version and zone.
struct CutCase {
  std::string given;
  std::string locale;     // cut to 20
  std::string long_text;  // cut to 64 (version and zone alike)
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, CountUnicodeScalarValues) {
  const CutCase& c = GetParam();
  // Memory 0 keeps memoryMb out, so only the three cut fields vary.
  Json payload = full_payload("u", SystemFacts{0, c.given, c.given, c.given});
  EXPECT_EQ(payload["locale"], c.locale);
  EXPECT_EQ(payload["osVersion"], c.long_text);
  EXPECT_EQ(payload["timezone"], c.long_text);
  // The cut text must still be valid UTF-8 for the writer, which a cut inside a multibyte sequence
  // would break.
  EXPECT_TRUE(json_text::compact(payload).ok());
}

// Twenty-one a's show that the two limits differ: the locale is cut to 20 while the version and
// zone keep all 21, and 65 becomes 64.
INSTANTIATE_TEST_SUITE_P(Cases, Cuts,
                         ::testing::Values(CutCase{"zh-CN", "zh-CN", "zh-CN"}, CutCase{"", "", ""},
                                           CutCase{repeat("a", 20), repeat("a", 20), repeat("a", 20)},
                                           CutCase{repeat("a", 21), repeat("a", 20), repeat("a", 21)},
                                           CutCase{repeat("a", 65), repeat("a", 20), repeat("a", 64)},
                                           // Three bytes per character: a byte cut would split them.
                                           CutCase{repeat("澄", 70), repeat("澄", 20), repeat("澄", 64)},
                                           // Four bytes (two UTF-16 units) per character: still one each.
                                           CutCase{repeat("\xF0\x9F\x9A\x80", 66), repeat("\xF0\x9F\x9A\x80", 20),
                                                   repeat("\xF0\x9F\x9A\x80", 64)},
                                           // Bytes that are no UTF-8 become U+FFFD, one character each.
                                           CutCase{"Linux \xFF\xFE", "Linux \xEF\xBF\xBD\xEF\xBF\xBD",
                                                   "Linux \xEF\xBF\xBD\xEF\xBF\xBD"}));

}  // namespace
