/*
 * Tests how monitors::describe turns hand-built Facts into JSON, and how monitors::facts reads the
 * real primary monitor and rejects a null handle.
 */
#include "win32/monitors.hpp"

#include <shellscalingapi.h>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(Monitors, TheScaleFactorIsTheMonitorsOwnDpi) {
  // The rectangles are edges: width 4480 − 1920 = 2560, and the work area's height is 1392 − 0 =
  // 1392.
  monitors::Facts second{"\\\\.\\DISPLAY2", {1920, 0, 4480, 1440}, {1920, 0, 4480, 1392}, 96};
  // The scale is the DPI divided by 96; for example, 120 / 96 = 1.25.
  for (const auto& [dpi, scale] : {std::pair{96u, 1.0}, {120u, 1.25}, {144u, 1.5}, {192u, 2.0}}) {
    SCOPED_TRACE(dpi);
    second.dpi = dpi;
    EXPECT_EQ(monitors::describe(second),
              json({{"name", "\\\\.\\DISPLAY2"},
                    {"size", {{"width", 2560}, {"height", 1440}}},
                    {"position", {{"x", 1920}, {"y", 0}}},
                    {"workArea", {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1392}}}}},
                    {"scaleFactor", scale}}));
  }
}

TEST(Monitors, EachMonitorIsReadWithItsOwnEffectiveDpi) {
  // Point (0, 0) lies on the primary monitor, so its area starts at the origin.
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  ASSERT_EQ(GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y), S_OK);
  const std::optional<monitors::Facts> facts = monitors::facts(primary);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->dpi, dpi_x);
  EXPECT_EQ(facts->area.left, 0);
  EXPECT_EQ(facts->area.top, 0);
  EXPECT_FALSE(facts->name.empty());
  EXPECT_FALSE(monitors::facts(nullptr));
}

}  // namespace
