#include "json_read.hpp"

#include <gtest/gtest.h>

namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, NestingIsLimited) {
  EXPECT_TRUE(json_read::value(nested(json_read::max_depth)).ok());
  auto deeper = json_read::value(nested(json_read::max_depth + 1));
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error(), "recursion limit exceeded");
  EXPECT_FALSE(json_read::value(nested(100000)).ok());
}

TEST(JsonRead, KeepsTheOutermostMembersInTextOrderWithRepeats) {
  auto read = json_read::document(R"({"b":1,"a":{"x":1,"x":2},"b":3})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().value, nlohmann::json({{"a", {{"x", 2}}}, {"b", 3}}));
  const json_read::Members expected{{"b", 1}, {"a", {{"x", 2}}}, {"b", 3}};
  EXPECT_EQ(read.value().members, expected);
}

TEST(JsonRead, AcceptsOnlyOneValueWithWhiteSpaceAround) {
  EXPECT_EQ(json_read::value(" \t\r\n{\"a\":[1,2.5,null,true,\"\"]} \n").value(),
            nlohmann::json::parse(R"({"a":[1,2.5,null,true,""]})"));
  for (const std::string text : {"", "1 2", "{} x", "\xEF\xBB\xBF{}", "/* c */ {}", "[1,]", "'a'", "\"\xC3\""}) {
    EXPECT_FALSE(json_read::value(text).ok()) << text;
  }
}

}  // namespace
