/*
 * Checks the build-time constants: the strict version parser, and the identifier, package version
 * and first deep-link scheme baked into the build.
 */
#include "build_context.hpp"

#include <gtest/gtest.h>

namespace {

// Only three dot-separated decimal parts parse. A missing or fourth part, an empty part, a leading
// zero such as "01", and any suffix after "-" or "+" are refused; the numbers are checked only for
// texts that parse.
TEST(BuildContext, VersionParsing) {
  struct Case {
    const char* text;
    bool parsed;
    unsigned major, minor, patch;
  };
  for (const Case& c : std::initializer_list<Case>{{"0.1.0", true, 0, 1, 0},
                                                   {"12.30.4", true, 12, 30, 4},
                                                   {"0.1", false, 0, 0, 0},
                                                   {"0.1.0-beta", false, 0, 0, 0},
                                                   {"0.1.0+build", false, 0, 0, 0},
                                                   {"01.1.0", false, 0, 0, 0},
                                                   {"1..0", false, 0, 0, 0},
                                                   {"1.2.3.4", false, 0, 0, 0},
                                                   {"", false, 0, 0, 0}}) {
    const auto version = build_context::parse_version(c.text);
    EXPECT_EQ(version.parsed, c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(version.major, c.major);
      EXPECT_EQ(version.minor, c.minor);
      EXPECT_EQ(version.patch, c.patch);
    }
  }
}

TEST(BuildContext, IdentityAndPackageInformation) {
  EXPECT_EQ(build_context::identifier, "app.velmora.vpn.win");
  EXPECT_EQ(build_context::package_info.version.major, 0u);
  EXPECT_EQ(build_context::package_info.version.minor, 1u);
  EXPECT_EQ(build_context::package_info.version.patch, 0u);
  EXPECT_EQ(build_context::deep_link_schemes[0], "velmora");
}

}  // namespace
