/*
 * Tests json_text's compact and indented writers: string escaping, key order, layout and the error
 * on invalid UTF-8. Plain nlohmann::json objects are written with keys in byte order, while
 * ordered_json records keep their insertion order.
 */
#include "json_text.hpp"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
  std::string input;
  std::string written;
};

class JsonTextEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonTextEscaping, WritesStringsByTheStoreRules) {
  auto text = json_text::compact(nlohmann::json(GetParam().input));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "\"" + GetParam().written + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextEscaping,
    ::testing::Values(EscapeCase{"\"", "\\\""}, EscapeCase{"\\", "\\\\"}, EscapeCase{"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
                      EscapeCase{std::string("\x00", 1), "\\u0000"}, EscapeCase{"\x1f", "\\u001f"},
                      EscapeCase{"\x0b", "\\u000b"}, EscapeCase{"\x7f", "\x7f"}, EscapeCase{"a/b", "a/b"},
                      EscapeCase{"澄舟", "澄舟"}, EscapeCase{"\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"}));

TEST(JsonText, CompactHasNoWhiteSpaceAndByteOrderedKeys) {
  nlohmann::json value = {{"b", 1}, {"a", {{"z", nullptr}, {"Z", -5}}}, {"\xC3\xA9", true}, {"", "x"}};
  auto text = json_text::compact(value);
  ASSERT_TRUE(text.ok());
  // Byte order puts the empty key first, uppercase Z before lowercase z, and the two-byte UTF-8
  // key last, because its lead byte is above every ASCII byte.
  EXPECT_EQ(text.value(), "{\"\":\"x\",\"a\":{\"Z\":-5,\"z\":null},\"b\":1,\"\xC3\xA9\":true}");
}

TEST(JsonText, IndentedFormNestsByTwoSpacesWithoutFinalLineFeed) {
  nlohmann::json value = {{"list", {1, nlohmann::json::object(), nlohmann::json::array(), {{"k", "v"}}}},
                          {"empty", nlohmann::json::object()}};
  auto text = json_text::indented(value);
  ASSERT_TRUE(text.ok());
  // Empty objects and arrays stay on one line as {} and [], and each colon is followed by one
  // space.
  EXPECT_EQ(text.value(),
            "{\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    {\n"
            "      \"k\": \"v\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonText, RecordsKeepTheirFieldOrder) {
  nlohmann::ordered_json record;
  record["accessToken"] = "t";
  record["expiresAt"] = "e";
  auto text = json_text::compact(record);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "{\"accessToken\":\"t\",\"expiresAt\":\"e\"}");
}

TEST(JsonText, InvalidUtf8IsTheWritersError) {
  auto text = json_text::compact(nlohmann::json(std::string("\xff")));
  ASSERT_FALSE(text.ok());
  // The error wording belongs to the writer, so only its presence is checked.
  EXPECT_FALSE(text.error().empty());
}

}  // namespace
