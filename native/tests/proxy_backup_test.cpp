/*
 * Tests how the Windows proxy backup is turned into text and read back. backup_text writes a
 * PriorProxyState (enable flag, server, override) as compact JSON with the fields in a fixed
 * order. parse_backup reads it back into an optional state. It accepts keys in any order,
 * surrounding whitespace, extra keys and a three-element array. It answers nullopt for wrong value
 * types, a repeated known key, trailing data, invalid bytes and any NUL byte.
 */
#include "platform/win/proxy_backup.hpp"

#include <gtest/gtest.h>

#include "support/nul_bytes.hpp"

namespace {

using platform::win::parse_backup;
using platform::win::PriorProxyState;

TEST(ProxyBackup, IsCompactJsonInFieldOrder) {
  // A quote and a newline inside the strings must come out escaped, so the text stays a single
  // JSON object; the default state writes false and two empty strings.
  auto text = platform::win::backup_text({true, "http=10.0.0.1:80;https=\"x\"", "<local>\n"});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), R"({"enable":true,"server":"http=10.0.0.1:80;https=\"x\"","override":"<local>\n"})");
  EXPECT_EQ(platform::win::backup_text({}).value(), R"({"enable":false,"server":"","override":""})");
}

TEST(ProxyBackup, ReadsWhatItWrites) {
  // Non-ASCII text in the server has to survive the round trip unchanged.
  const PriorProxyState state{true, "代理:8080", "<local>"};
  EXPECT_EQ(parse_backup(platform::win::backup_text(state).value()), state);
}

TEST(ProxyBackup, ReaderIsLenientAboutLayoutButNotAboutValues) {
  const PriorProxyState expected{true, "s", "o"};
  struct Case {
    std::string text;
    std::optional<PriorProxyState> expected;
  };
  // Repeats of an unknown key ("note", the nested "a") are tolerated; only a repeated enable,
  // server or override makes the backup unusable, as do a non-boolean enable and a null string.
  const Case cases[] = {
      {R"({"override":"o","server":"s","enable":true})", expected},
      {" \n{ \"enable\" : true , \"server\":\"s\",\"override\":\"o\",\"extra\":{\"a\":1,\"a\":2}} \r\n", expected},
      {R"([true,"s","o"])", expected},
      {R"({"enable":true,"server":"s"})", std::nullopt},
      {R"({"enable":1,"server":"s","override":"o"})", std::nullopt},
      {R"({"enable":true,"server":null,"override":"o"})", std::nullopt},
      {R"({"enable":true,"server":"s","override":"o","enable":false})", std::nullopt},
      {R"({"server":"s","server":"s","enable":true,"override":"o"})", std::nullopt},
      {R"({"note":1,"enable":true,"server":"s","note":2,"override":"o","note":[3]})", expected},
      {R"({"enable":true,"server":"s","override":"o"}x)", std::nullopt},
      {R"({"enable":true,"server":"s","override":"o"}{})", std::nullopt},
      {R"([true,"s"])", std::nullopt},
      {R"([true,"s","o","x"])", std::nullopt},
      {"{\"enable\":true,\"server\":\"\xff\",\"override\":\"o\"}", std::nullopt},
      {"\xEF\xBB\xBF{\"enable\":true,\"server\":\"s\",\"override\":\"o\"}", std::nullopt},
      {"", std::nullopt},
      {"true", std::nullopt},
      {R"({"enable":true,"server":"s","override":"o")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_backup(c.text), c.expected) << c.text;
}

TEST(ProxyBackup, ARawNulAnywhereMakesItUnusable) {
  // Each accepted form is first shown to parse, so a nullopt below can only come from the NUL byte
  // in each text that with_nul_bytes yields.
  for (const std::string accepted : {R"({"enable":true,"server":"s","override":"o"})", R"([true,"s","o"])"}) {
    ASSERT_TRUE(parse_backup(accepted).has_value());
    for (const std::string& text : test_support::with_nul_bytes(accepted)) {
      EXPECT_EQ(parse_backup(text), std::nullopt) << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
