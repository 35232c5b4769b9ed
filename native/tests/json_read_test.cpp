/*
 * Tests json_read's value, value_without_repeats and document. document keeps the outermost
 * object's members in text order alongside the parsed value. The cases fix the nesting limit, the
 * rule of exactly one value with only white space around it, and the exact error text for a raw
 * NUL byte, which all three entry points must report the same way.
 */
#include "json_read.hpp"

#include <gtest/gtest.h>

namespace {

// Writes depth opening brackets followed by depth closing ones, so nested(2) is [[]], an array
// nested exactly depth deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, NestingIsLimited) {
  // max_depth levels still parse and one more level fails; 100000 levels must also end in an error
  // result.
  EXPECT_TRUE(json_read::value(nested(json_read::max_depth)).ok());
  auto deeper = json_read::value(nested(json_read::max_depth + 1));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), "recursion limit exceeded");
  EXPECT_FALSE(json_read::value(nested(100000)).ok());
}

TEST(JsonRead, KeepsTheOutermostMembersInTextOrderWithRepeats) {
  // In the parsed value a repeated key keeps its last occurrence, both at the top and nested,
  // while members lists every top-level pair in text order, so b appears twice, with 1 and then 3.
  auto read = json_read::document(R"({"b":1,"a":{"x":1,"x":2},"b":3})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().value, nlohmann::json({{"a", {{"x", 2}}}, {"b", 3}}));
  const json_read::Members expected{{"b", 1}, {"a", {{"x", 2}}}, {"b", 3}};
  EXPECT_EQ(read.value().members, expected);
}

TEST(JsonRead, AcceptsOnlyOneValueWithWhiteSpaceAround) {
  EXPECT_EQ(json_read::value(" \t\r\n{\"a\":[1,2.5,null,true,\"\"]} \n").value(),
            nlohmann::json::parse(R"({"a":[1,2.5,null,true,""]})"));
  // Each text breaks one rule: empty input, two values, trailing text, bytes before the object, a
  // comment, a trailing comma, single quotes, and a string holding an incomplete UTF-8 character.
  for (const std::string text : {"", "1 2", "{} x", "\xEF\xBB\xBF{}", "/* c */ {}", "[1,]", "'a'", "\"\xC3\""}) {
    EXPECT_FALSE(json_read::value(text).ok()) << text;
  }
}

// The parser alone would take a NUL byte for the end of the text and accept what stands before it.
TEST(JsonRead, ARawNulAnywhereMakesTheTextUnreadableWithTheParsersMessage) {
  using namespace std::string_literals;
  // Only this prefix is shared; the rest is the parser's own wording, with the NUL shown as
  // <U+0000> in the last-read excerpt.
  const std::string prefix = "parse error at line ";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"a\":1}\0{\"b\":2}"s,
       "1, column 8: syntax error while parsing value - invalid literal; last read: '1}<U+0000>'; expected end of input"},
      {"{\"a\":1}\0"s,
       "1, column 8: syntax error while parsing value - invalid literal; last read: '1}<U+0000>'; expected end of input"},
      {"{\"a\":1}\n \0\0"s, "2, column 2: syntax error while parsing value - invalid literal; last read: "
                             "'1}<U+000A> <U+0000>'; expected end of input"},
      {"12\0"s, "1, column 3: syntax error while parsing value - invalid literal; last read: '12<U+0000>'; "
                "expected end of input"},
      {"\0{\"a\":1}"s, "1, column 1: syntax error while parsing value - invalid literal; last read: '<U+0000>'"},
      {"{\0\"a\":1}"s, "1, column 2: syntax error while parsing object key - invalid literal; last read: "
                       "'{<U+0000>'; expected string literal"},
      {"[1,\0 2]"s, "1, column 4: syntax error while parsing value - invalid literal; last read: '1,<U+0000>'"},
      {"tr\0ue"s, "1, column 3: syntax error while parsing value - invalid literal; last read: 'tr<U+0000>'"},
      {"{\"a\":\"x\0y\"}"s, "1, column 8: syntax error while parsing value - invalid string: control character "
                            "U+0000 (NUL) must be escaped to \\u0000; last read: '\"x<U+0000>'"},
      // A control character of the text's own before the NUL is the one named.
      {"[\"\x01\0\"]"s, "1, column 3: syntax error while parsing value - invalid string: control character "
                       "U+0001 (SOH) must be escaped to \\u0001; last read: '\"<U+0001>'"},
  };
  // Every case goes through all three entry points, so none of them can accept the text that comes
  // before the NUL.
  for (const auto& c : cases) {
    // PrintToString shows the embedded NUL in the failure trace, where a C string would stop at
    // it.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const Result<nlohmann::json> read = json_read::value(c.text);
    ASSERT_FALSE(read.ok()) << read.value();
    EXPECT_EQ(read.error(), prefix + c.error);
    const Result<nlohmann::json> without_repeats = json_read::value_without_repeats(c.text);
    ASSERT_FALSE(without_repeats.ok());
    EXPECT_EQ(without_repeats.error(), prefix + c.error);
    const Result<json_read::Document> document = json_read::document(c.text);
    ASSERT_FALSE(document.ok());
    EXPECT_EQ(document.error(), prefix + c.error);
  }
}

}  // namespace
