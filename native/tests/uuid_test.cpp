/*
 * Checks that uuid::v4_text formats 16 raw bytes as version-4 text, and that new_v4 yields
 * distinct values.
 */
#include "uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Uuid, SetsVersionAndVariantAndWritesLowerCaseHyphenated) {
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(uuid::v4_text(zeros), "00000000-0000-4000-8000-000000000000");
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xff);
  // With every byte 0xff, the version nibble is forced to 4 and byte 8's top bits to 10, giving
  // 4fff and bfff.
  EXPECT_EQ(uuid::v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid::v4_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}),
            "01234567-89ab-4def-bedc-ba9876543210");
}

TEST(Uuid, FreshOnesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto fresh = uuid::new_v4();
    ASSERT_TRUE(fresh.has_value());
    seen.insert(*fresh);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
