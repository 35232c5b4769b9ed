/*
 * Checks the installer icon files in the source tree byte by byte. PNG sizes are read from the
 * IHDR header with big_endian. The icns container is walked entry by entry, recording each entry's
 * PNG width. The ico file is checked only for its header. Two of the PNGs and the icns must hold
 * the exact bytes of the named window icon drawings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "build_info.hpp"
#include "support/test_files.hpp"

// The installer's icon files: each in its size, all from the one drawing of the window's icons.
namespace {

const std::filesystem::path icons = std::filesystem::path(build_info::source_native_dir) / "icons";

// Reads four bytes starting at `at` as a big-endian number, so 00 00 01 00 gives 256; at() throws
// if fewer than four bytes remain.
std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// The width and height of a PNG image, or 0 × 0 when the bytes are not one.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  // Eight signature bytes, a four-byte chunk length and the IHDR type at offset 12 put the width
  // at 16 and the height at 20, so 24 bytes is the least that holds both.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  return {big_endian(bytes, 16), big_endian(bytes, 20)};
}

TEST(BundleIcons, ThePngsHaveTheirSizesAndAreTheWindowIconsDrawings) {
  // An empty drawing name means only the size is checked for that file.
  const std::map<std::string, std::pair<std::uint32_t, std::string>> expected = {
      {"32x32.png", {32, "icon-32.png"}},
      {"128x128.png", {128, ""}},
      {"128x128@2x.png", {256, "icon-256.png"}}};
  for (const auto& [name, want] : expected) {
    const std::string bytes = test_support::file_text(icons / name);
    EXPECT_EQ(png_size(bytes), std::make_pair(want.first, want.first)) << name;
    if (!want.second.empty()) {
      EXPECT_EQ(bytes, test_support::file_text(icons / want.second)) << name;
    }
  }
}

TEST(BundleIcons, TheAppleIconHoldsPngEntriesOfTheirTypesSizes) {
  const std::string bytes = test_support::file_text(icons / "icon.icns");
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "icns");
  EXPECT_EQ(big_endian(bytes, 4), bytes.size());
  const std::map<std::string, std::uint32_t> sizes = {{"icp4", 16}, {"icp5", 32},  {"ic11", 32},  {"icp6", 64},
                                                      {"ic12", 64}, {"ic07", 128}, {"ic13", 256}, {"ic08", 256},
                                                      {"ic14", 512}, {"ic09", 512}};
  std::map<std::string, std::uint32_t> found;
  // Each entry is a four-byte type followed by a four-byte length that counts its own eight header
  // bytes, so an entry of length 1032 at offset 8 moves the walk to 1040. The ASSERTs stop the
  // walk on a truncated entry or one too short to advance.
  for (std::size_t at = 8; at < bytes.size();) {
    ASSERT_LE(at + 8, bytes.size());
    const std::string type = bytes.substr(at, 4);
    const std::uint32_t length = big_endian(bytes, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, bytes.size());
    // An entry that is not a PNG is recorded with width 0 and then fails the comparison with the
    // table.
    found[type] = png_size(bytes.substr(at + 8, length - 8)).first;
    at += length;
  }
  EXPECT_EQ(found, sizes);
  // The 256-pixel drawing must appear verbatim somewhere inside the icns.
  EXPECT_NE(bytes.find(test_support::file_text(icons / "icon-256.png")), std::string::npos) << "the same drawing";
}

TEST(BundleIcons, TheWindowsIconIsThere) {
  const std::string bytes = test_support::file_text(icons / "icon.ico");
  ASSERT_GE(bytes.size(), 6u);
  // Only the four header bytes are compared; the rest of the ico is not inspected.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
