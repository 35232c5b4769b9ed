/*
 * Checks the unicode helpers. last_scalars keeps the final n code points rather than bytes,
 * decode_utf8_lossy gives one U+FFFD per maximal invalid subsequence, and is_valid_utf8 rejects
 * surrogate and above-range encodings.
 */
#include "unicode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, LastScalarsCountsCharactersNotBytes) {
  EXPECT_EQ(unicode::last_scalars("abc", 5), "abc");
  EXPECT_EQ(unicode::last_scalars("ab中文", 3), "b中文");
  EXPECT_EQ(unicode::last_scalars("x\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(unicode::last_scalars("abc", 0), "");
}

TEST(Unicode, LossyDecodingReplacesEachMaximalInvalidSubsequence) {
  // Three bytes of a four-byte sequence followed by z give a single U+FFFD for the cut sequence.
  EXPECT_EQ(unicode::decode_utf8_lossy("a\xF0\x9F\x98z"), U"a\uFFFDz");
  EXPECT_EQ(unicode::decode_utf8_lossy("\xC0\xAF"), U"\uFFFD\uFFFD");
  EXPECT_EQ(unicode::decode_utf8_lossy("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_TRUE(unicode::is_valid_utf8("\xEF\xBF\xBD中"));
  EXPECT_FALSE(unicode::is_valid_utf8("\xED\xA0\x80"));
  EXPECT_FALSE(unicode::is_valid_utf8("\xF4\x90\x80\x80"));
}

}  // namespace
