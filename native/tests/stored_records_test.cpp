/*
 * Checks the three secure_store record readers against JSON text and parsed values. Each case is
 * compared as one string: either the record written back in compact form, or the reader's exact
 * error message. An object may list its keys in any order and may carry unknown keys. An array
 * gives the fields by position. Missing, repeated, mistyped and wrongly counted fields each have
 * their own message. Text that is no single JSON value, or that holds a raw NUL, fails with the
 * parser's own message.
 */
#include "stored_records.hpp"

#include <gtest/gtest.h>

#include "json_read.hpp"
#include "json_text.hpp"
#include "support/nul_bytes.hpp"

namespace {

using secure_store::DeviceIdentity;
using secure_store::StoredSession;
using secure_store::StoredSubscription;

// What a reader made of the input: the record's compact text, or "error: " and the message.
template <class Record>
std::string outcome(const Result<Record>& read) {
  // A failure becomes "error: " plus its message, so good and bad outcomes compare alike. A
  // success is written back through record_json and compacted, so an expected success is the
  // record's canonical text with its fields in field order.
  if (!read) return "error: " + read.error();
  return json_text::compact(secure_store::record_json(read.value())).value();
}

// One input text and the string that outcome() must make of it.
struct ReadCase {
  std::string text;
  std::string outcome;
};

// GoogleTest prints a failing parameter through this, so a case shows up as its input text alone.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.text; }

class SessionFromText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SessionFromText, FollowsTheRecordRules) {
  EXPECT_EQ(outcome(secure_store::record_from_text<StoredSession>(GetParam().text)), GetParam().outcome);
}

// Both an input and the canonical output: compact, with accessToken before expiresAt. Most session
// cases that succeed read back to exactly this text.
const std::string kSession = R"({"accessToken":"t","expiresAt":"e"})";

// The accepted cases show that reordered keys, surrounding white space and an unknown key given
// twice all read back as kSession. A repeated known key is an error. With several fields missing,
// the first one in field order is reported, so {} names accessToken. A wrong type inside a field
// and a wrong type for the whole record get different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFromText,
    ::testing::Values(
        ReadCase{kSession, kSession}, ReadCase{R"( {"expiresAt":"e","accessToken":"t"} )" "\n\t\r", kSession},
        ReadCase{R"({"accessToken":"t","extra":{"a":[1,2]},"expiresAt":"e","extra":5})", kSession},
        ReadCase{R"(["t","e"])", kSession},
        ReadCase{R"({"accessToken":"t"})", "error: missing field `expiresAt`"},
        ReadCase{R"({})", "error: missing field `accessToken`"},
        ReadCase{R"({"accessToken":"t","accessToken":"u","expiresAt":"e"})", "error: duplicate field `accessToken`"},
        ReadCase{R"({"accessToken":1,"expiresAt":"e"})", "error: invalid type: integer `1`, expected a string"},
        ReadCase{R"({"accessToken":"t","expiresAt":null})", "error: invalid type: null, expected a string"},
        ReadCase{R"({"accessToken":true,"expiresAt":"e"})", "error: invalid type: boolean `true`, expected a string"},
        ReadCase{R"({"accessToken":["t"],"expiresAt":"e"})", "error: invalid type: sequence, expected a string"},
        ReadCase{R"({"accessToken":{},"expiresAt":"e"})", "error: invalid type: map, expected a string"},
        ReadCase{R"(["t"])", "error: invalid length 1, expected struct StoredSession with 2 elements"},
        ReadCase{R"([])", "error: invalid length 0, expected struct StoredSession with 2 elements"},
        ReadCase{R"(["t","e","x"])", "error: invalid length 3, expected struct StoredSession with 2 elements"},
        ReadCase{R"([1])", "error: invalid type: integer `1`, expected a string"},
        ReadCase{R"("x")", "error: invalid type: string \"x\", expected struct StoredSession"},
        ReadCase{R"(null)", "error: invalid type: null, expected struct StoredSession"},
        ReadCase{R"(1.5)", "error: invalid type: floating point `1.5`, expected struct StoredSession"}));

// Text that is no single JSON value fails with the parser's message.
class SessionFromBadText : public ::testing::TestWithParam<std::string> {};

// Only the failure and a non-empty message are checked, since the wording is the parser's.
TEST_P(SessionFromBadText, IsRefused) {
  auto read = secure_store::record_from_text<StoredSession>(GetParam());
  ASSERT_FALSE(read.ok());
  EXPECT_FALSE(read.error().empty());
}

// Refused inputs: empty or blank text, a trailing token, two values back to back, bytes before the
// value, a trailing comma, a bad byte inside a string, a comment, and arrays nested 200 deep.
INSTANTIATE_TEST_SUITE_P(Cases, SessionFromBadText,
                         ::testing::Values("", " ", kSession + " x", kSession + kSession, "\xEF\xBB\xBF" + kSession,
                                           R"({"accessToken":"t","expiresAt":"e",})",
                                           "{\"accessToken\":\"\xff\",\"expiresAt\":\"e\"}",
                                           R"({"accessToken":"t","expiresAt":"e"} // note)",
                                           std::string(200, '[') + std::string(200, ']')));

// A raw NUL anywhere is refused with the JSON reader's own message, as any other byte out of place.
TEST(RecordFromText, ARawNulAnywhereIsRefusedWithTheReadersMessage) {
  // First proves that the plain text reads. Then every NUL variant must fail with exactly the
  // message json_read::value gives for the same bytes, so the record reader adds nothing to the
  // parser's message.
  const auto refuses = [](auto read, const std::string& accepted) {
    ASSERT_TRUE(read(accepted).ok()) << accepted;
    for (const std::string& text : test_support::with_nul_bytes(accepted)) {
      const auto outcome = read(text);
      ASSERT_FALSE(outcome.ok()) << ::testing::PrintToString(text);
      EXPECT_EQ(outcome.error(), json_read::value(text).error()) << ::testing::PrintToString(text);
    }
  };
  // The same check for each record type, each starting from a small text it accepts.
  refuses(secure_store::record_from_text<StoredSession>, kSession);
  refuses(secure_store::record_from_text<StoredSubscription>, R"({"body":"b","fetchedAtEpochMs":1})");
  refuses(secure_store::record_from_text<DeviceIdentity>, R"({"clientUuid":"u"})");
}

class SubscriptionFromText : public ::testing::TestWithParam<ReadCase> {};

// The time field takes every integer in the signed 64-bit range, including both ends. It turns -0
// into 0. It refuses any number written with a fraction or an exponent, even a whole one.
TEST_P(SubscriptionFromText, TakesOnlyIntegersThatFitInSigned64Bits) {
  EXPECT_EQ(outcome(secure_store::record_from_text<StoredSubscription>(GetParam().text)), GetParam().outcome);
}

// The exponent case is reported as `1000.0`, so the number is read as a floating value first. One
// past the maximum is an invalid value, not an invalid type.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscriptionFromText,
    ::testing::Values(
        ReadCase{R"({"body":"b","fetchedAtEpochMs":-5})", R"({"body":"b","fetchedAtEpochMs":-5})"},
        ReadCase{R"(["b",9223372036854775807])", R"({"body":"b","fetchedAtEpochMs":9223372036854775807})"},
        ReadCase{R"(["b",-9223372036854775808])", R"({"body":"b","fetchedAtEpochMs":-9223372036854775808})"},
        ReadCase{R"(["b",-0])", R"({"body":"b","fetchedAtEpochMs":0})"},
        ReadCase{R"(["b",1.5])", "error: invalid type: floating point `1.5`, expected i64"},
        ReadCase{R"(["b",1e3])", "error: invalid type: floating point `1000.0`, expected i64"},
        ReadCase{R"(["b",1.0])", "error: invalid type: floating point `1.0`, expected i64"},
        ReadCase{R"(["b",9223372036854775808])",
                 "error: invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{R"(["b","1"])", "error: invalid type: string \"1\", expected i64"},
        ReadCase{R"({"body":"b"})", "error: missing field `fetchedAtEpochMs`"},
        ReadCase{R"({"fetchedAtEpochMs":1,"fetchedAtEpochMs":1,"body":"b"})",
                 "error: duplicate field `fetchedAtEpochMs`"},
        ReadCase{R"(["b"])", "error: invalid length 1, expected struct StoredSubscription with 2 elements"}));

class IdentityFromText : public ::testing::TestWithParam<ReadCase> {};

// DeviceIdentity has one field. Its array form must therefore hold exactly one element.
TEST_P(IdentityFromText, ReadsItsOneField) {
  EXPECT_EQ(outcome(secure_store::record_from_text<DeviceIdentity>(GetParam().text)), GetParam().outcome);
}

// An empty clientUuid is accepted. A nested object where the string belongs gives the map message,
// not a record message.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdentityFromText,
    ::testing::Values(ReadCase{R"({"clientUuid":""})", R"({"clientUuid":""})"},
                      ReadCase{R"(["u"])", R"({"clientUuid":"u"})"},
                      ReadCase{R"([])", "error: invalid length 0, expected struct DeviceIdentity with 1 element"},
                      ReadCase{R"(["u","v"])", "error: invalid length 2, expected struct DeviceIdentity with 1 element"},
                      ReadCase{R"({"clientUuid":"u","clientUuid":"u"})", "error: duplicate field `clientUuid`"},
                      ReadCase{R"([{"clientUuid":"u"}])", "error: invalid type: map, expected a string"}));

// The value reader follows the same rules, short of what the parser has already thrown away.
TEST(RecordFromValue, FollowsTheSameRules) {
  using nlohmann::json;
  // record_from_value reads an nlohmann::json that is already parsed. Extra keys are ignored here
  // too.
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(json::parse(kSession))), kSession);
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(
                json::parse(R"({"accessToken":"t","expiresAt":"e","other":[null]})"))),
            kSession);
  // json::array builds the positional form directly, with no text involved.
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(json::array({"t", "e"}))), kSession);
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(json::parse(R"({"accessToken":"t"})"))),
            "error: missing field `expiresAt`");
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(json::array({"t"}))),
            "error: invalid length 1, expected struct StoredSession with 2 elements");
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(json("x"))),
            "error: invalid type: string \"x\", expected struct StoredSession");
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSubscription>(json::parse(R"(["b",1e3])"))),
            "error: invalid type: floating point `1000.0`, expected i64");
}

// nlohmann's parser keeps only the last of two equal keys. The value reader therefore never sees
// the duplicate.
TEST(RecordFromValue, CannotSeeAKeyThatTheParserCollapsed) {
  auto value = nlohmann::json::parse(R"({"accessToken":"t","accessToken":"u","expiresAt":"e"})");
  // So there is no duplicate error: the later value "u" wins, unlike the text reader, which
  // refuses the same input.
  EXPECT_EQ(outcome(secure_store::record_from_value<StoredSession>(value)), R"({"accessToken":"u","expiresAt":"e"})");
}

// Fields come out in declaration order, and the quote inside body is escaped in the written text.
TEST(RecordJson, WritesFieldsInFieldOrder) {
  EXPECT_EQ(json_text::compact(secure_store::record_json(StoredSubscription{"a\"b", -3})).value(),
            R"({"body":"a\"b","fetchedAtEpochMs":-3})");
  EXPECT_EQ(json_text::compact(secure_store::record_json(DeviceIdentity{"u"})).value(), R"({"clientUuid":"u"})");
}

}  // namespace
