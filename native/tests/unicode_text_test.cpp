/*
 * Checks unicode_text's UTF-8 helpers: lossy replaces invalid bytes with the three-byte UTF-8 form
 * of U+FFFD, and first_chars cuts text to a count of code points. The lossy cases run as one
 * parameterised suite, each pairing raw input bytes with the expected output bytes.
 */
#include "unicode_text.hpp"

#include <gtest/gtest.h>

namespace {

// U+FFFD encoded as UTF-8; the expected outputs are built by concatenating it.
const std::string fffd = "\xEF\xBF\xBD";

struct LossyCase {
  std::string bytes;
  std::string text;
};

// Each instance gets one LossyCase from the list below through GetParam.
class Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Lossy, ReplacesEachMaximalInvalidSubpart) { EXPECT_EQ(unicode_text::lossy(GetParam().bytes), GetParam().text); }

// The NUL case is built with an explicit length so the string keeps the byte after the NUL; a
// plain literal would stop there.
INSTANTIATE_TEST_SUITE_P(Cases, Lossy,
                         ::testing::Values(LossyCase{"plain /path", "plain /path"},
                                           LossyCase{"澄舟 \xF0\x9F\x9A\x80", "澄舟 \xF0\x9F\x9A\x80"},
                                           LossyCase{std::string("a\0b", 3), std::string("a\0b", 3)},
                                           LossyCase{"a\xFF"
                                                     "b",
                                                     "a" + fffd + "b"},
                                           // A sequence cut short is one replacement.
                                           LossyCase{"\xE6\xBE", fffd},
                                           LossyCase{"\xE6\xBE"
                                                     "x",
                                                     fffd + "x"},
                                           LossyCase{"\xF0\x9F\x9A", fffd},
                                           // Overlong forms and surrogates are no UTF-8: one per byte.
                                           LossyCase{"\xC0\xAF", fffd + fffd},
                                           LossyCase{"\xE0\x80\xAF", fffd + fffd + fffd},
                                           LossyCase{"\xED\xA0\x80", fffd + fffd + fffd},
                                           // Beyond U+10FFFF.
                                           LossyCase{"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
                                           LossyCase{"\x80", fffd}));

TEST(FirstChars, CountsScalarValuesAndKeepsShorterTextWhole) {
  EXPECT_EQ(unicode_text::first_chars("澄舟Velmora", 3), "澄舟V");
  EXPECT_EQ(unicode_text::first_chars("\xF0\x9F\x9A\x80\xF0\x9F\x9A\x80", 1), "\xF0\x9F\x9A\x80");
  EXPECT_EQ(unicode_text::first_chars("short", 64), "short");
  EXPECT_EQ(unicode_text::first_chars("abc", 0), "");
  // Each invalid byte counts as one character once replaced: two 0xFF bytes become two U+FFFD,
  // leaving room for only x among the first 3.
  EXPECT_EQ(unicode_text::first_chars("\xFF\xFFxyz", 3), fffd + fffd + "x");
}

}  // namespace
