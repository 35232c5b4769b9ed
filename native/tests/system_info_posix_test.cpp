// The POSIX stand-ins of the operating-system layer; the Windows layer has its own tests.
#ifndef _WIN32
#include <gtest/gtest.h>

#include "os/system_info.hpp"
#include "support/scoped_env.hpp"

namespace {

// One row of the locale table: a null field leaves that variable unset, and tag is the expected
// preferred_ui_language result, where nullopt means no language is reported.
struct LanguageCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  std::optional<std::string> tag;
};

// gtest uses PrintTo to describe a failing parameter; "-" marks a variable that was left unset.
void PrintTo(const LanguageCase& c, std::ostream* out) {
  *out << "LANGUAGE=" << (c.language ? c.language : "-") << " LC_ALL=" << (c.lc_all ? c.lc_all : "-")
       << " LC_MESSAGES=" << (c.lc_messages ? c.lc_messages : "-") << " LANG=" << (c.lang ? c.lang : "-");
}

class UiLanguage : public ::testing::TestWithParam<LanguageCase> {
 protected:
  // A null value unsets the variable rather than setting it empty, because the table checks
  // missing and empty variables as separate cases.
  void use(const char* name, const char* value) {
    if (value == nullptr) {
      env_.unset(name);
    } else {
      env_.set(name, value);
    }
  }
  test_support::EnvChanges env_;
};

TEST_P(UiLanguage, ComesFromTheLocaleVariablesAsABcp47Tag) {
  const LanguageCase& c = GetParam();
  use("LANGUAGE", c.language);
  use("LC_ALL", c.lc_all);
  use("LC_MESSAGES", c.lc_messages);
  use("LANG", c.lang);
  EXPECT_EQ(os::preferred_ui_language(), c.tag);
}

// The rows pin down the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG, with empty values skipped. Row
// three takes "fr-FR" from the first entry of LANGUAGE's colon list, ahead of LC_ALL and LANG. Row
// four skips the empty entry before ":zh_TW". Encodings and "@latin" are dropped. "C", "POSIX" and
// the malformed LANG give no tag, and an LC_ALL of "POSIX" gives none even though LANG is set.
INSTANTIATE_TEST_SUITE_P(Cases, UiLanguage,
                         ::testing::Values(LanguageCase{nullptr, nullptr, nullptr, "zh_CN.UTF-8", "zh-CN"},
                                           LanguageCase{nullptr, nullptr, nullptr, "en", "en"},
                                           LanguageCase{"fr_FR:en_US", "de_DE.UTF-8", nullptr, "zh_CN.UTF-8", "fr-FR"},
                                           LanguageCase{":zh_TW", nullptr, nullptr, nullptr, "zh-TW"},
                                           LanguageCase{"", "ja_JP.eucJP", "ko_KR.UTF-8", "zh_CN.UTF-8", "ja-JP"},
                                           LanguageCase{nullptr, "", "sr_RS@latin", "zh_CN.UTF-8", "sr-RS"},
                                           LanguageCase{nullptr, nullptr, nullptr, "C.UTF-8", std::nullopt},
                                           LanguageCase{nullptr, "POSIX", nullptr, "zh_CN.UTF-8", std::nullopt},
                                           LanguageCase{nullptr, nullptr, nullptr, "en_US;rm -rf", std::nullopt},
                                           LanguageCase{nullptr, nullptr, nullptr, nullptr, std::nullopt}));

class TimeZone : public ::testing::TestWithParam<std::pair<const char*, const char*>> {
 protected:
  test_support::EnvChanges env_;
};

TEST_P(TimeZone, ComesFromTzAsAnIanaName) {
  env_.set("TZ", GetParam().first);
  EXPECT_EQ(os::iana_time_zone(), std::optional<std::string>(GetParam().second));
}

// Each row expects a leading colon and any path up to the zoneinfo folder to be stripped, the
// posix subfolder included, leaving a bare name such as "Asia/Tokyo".
INSTANTIATE_TEST_SUITE_P(Cases, TimeZone,
                         ::testing::Values(std::pair{"Asia/Shanghai", "Asia/Shanghai"},
                                           std::pair{":Europe/Berlin", "Europe/Berlin"},
                                           std::pair{"/usr/share/zoneinfo/America/New_York", "America/New_York"},
                                           std::pair{":/usr/share/zoneinfo/posix/Asia/Tokyo", "Asia/Tokyo"}));

TEST(SystemFacts, ThisMachineAnswers) {
  EXPECT_GT(os::total_memory_bytes(), 0u);
  auto version = os::os_version_text();
  ASSERT_TRUE(version.has_value());
  // The version text differs from machine to machine, so the test only checks that one is found
  // and that it has no double quote.
  EXPECT_EQ(version->find('"'), std::string::npos) << *version;
}

}  // namespace

#endif
