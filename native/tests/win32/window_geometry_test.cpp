#include "win32/window_geometry.hpp"

#include <gtest/gtest.h>

#include "build_context.hpp"

// The host's decisions about the window's size and the page's place in it, apart from the system (Wine shows one
// scale only).
namespace {

using window_geometry::Box;
using window_geometry::Insets;
using window_geometry::Size;

TEST(WindowGeometry, LogicalLengthsScaleWithTheDpiAndRoundUp) {
  struct Case {
    double logical;
    std::uint32_t dpi;
    long device;
  };
  for (const Case& c : {Case{860, 96, 860}, Case{860, 120, 1075}, Case{560, 144, 840}, Case{890, 120, 1113},
                        Case{612, 168, 1071}, Case{860, 192, 1720}}) {
    SCOPED_TRACE(std::to_string(c.logical) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(window_geometry::to_device(c.logical, c.dpi), c.device);
  }
}

TEST(WindowGeometry, TheWindowIsThePageAtItsScaleWithTheFrameAround) {
  const Insets frame{8, 8, 8, 8};
  EXPECT_EQ(window_geometry::window_size(890, 612, 96, frame), (Size{906, 628}));
  EXPECT_EQ(window_geometry::window_size(860, 560, 192, Insets{16, 16, 16, 16}), (Size{1752, 1152}));
  EXPECT_EQ(window_geometry::window_size(860, 560, 120, Insets{10, 39, 10, 10}), (Size{1095, 749}));
}

TEST(WindowGeometry, ThePageLeavesTheTopStripFreeOnlyWhileTheWindowHasNoSystemTitleBarAndIsNotMaximized) {
  const Box client{0, 0, 890, 620};
  EXPECT_EQ(window_geometry::page_bounds(client, 8, false, false), (Box{0, 8, 890, 620}));
  EXPECT_EQ(window_geometry::page_bounds(client, 8, true, false), client);
  EXPECT_EQ(window_geometry::page_bounds(client, 8, false, true), client);
  // A client area lower than the strip leaves the page nothing, never a negative height.
  EXPECT_EQ(window_geometry::page_bounds(Box{0, 0, 890, 5}, 8, false, false), (Box{0, 5, 890, 5}));
}

TEST(WindowGeometry, OnAMonitorOfAnotherScaleTheSuggestionHoldsUnlessItIsSmallerThanThePageAllows) {
  const build_context::WindowSettings& settings = build_context::main_window;
  struct Case {
    const char* name;
    Box suggested;
    std::uint32_t dpi;
    Insets frame;
    Box expected;
  };
  const Case cases[] = {
      // 890 × 612 with its 8-pixel frame at 100 %, moved onto a 200 % monitor to the right: twice the size.
      {"from 100 % to 200 %", {2000, 100, 2000 + 1812, 100 + 1256}, 192, {16, 16, 16, 16}, {2000, 100, 3812, 1356}},
      // The system kept the size in device pixels: the page would shrink to half of what it was.
      {"a suggestion in the old size", {2000, 100, 2000 + 906, 100 + 628}, 192, {16, 16, 16, 16},
       {2000, 100, 2000 + 1752, 100 + 1152}},
      {"a pixel short in one direction", {0, 0, 1094, 800}, 120, {10, 10, 10, 10}, {0, 0, 1095, 800}},
      {"back from 200 % to 100 %", {40, 30, 40 + 906, 30 + 628}, 96, {8, 8, 8, 8}, {40, 30, 946, 658}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Size smallest = window_geometry::window_size(settings.min_width, settings.min_height, c.dpi, c.frame);
    const Box placed = window_geometry::dpi_changed_bounds(c.suggested, smallest);
    EXPECT_EQ(placed, c.expected);
    // Whatever the suggestion, the page keeps its minimum at the new scale.
    EXPECT_GE(placed.width() - c.frame.left - c.frame.right, window_geometry::to_device(settings.min_width, c.dpi));
    EXPECT_GE(placed.height() - c.frame.top - c.frame.bottom, window_geometry::to_device(settings.min_height, c.dpi));
  }
}

}  // namespace
