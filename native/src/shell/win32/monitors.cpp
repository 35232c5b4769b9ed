/*
 * Reads one monitor's name, full and work rectangles and effective DPI from the system, and turns
 * those facts into the JSON that the page's window service answers with. facts does the only
 * system queries and describe only formats, so a caller gets a monitor's facts once and can
 * describe them without asking Windows again.
 */
#include "win32/monitors.hpp"

#include <shellscalingapi.h>

#include "os/windows/wide_text.hpp"

namespace monitors {
namespace {

using nlohmann::json;

window_geometry::Box box(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }
json size_json(long width, long height) { return json{{"width", width}, {"height", height}}; }
json position_json(long x, long y) { return json{{"x", x}, {"y", y}}; }

}  // namespace

std::optional<Facts> facts(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // Each monitor has its own scale; the system's DPI is only the primary monitor's at sign-in.
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // A failed DPI query or a zero DPI falls back to 96, so describe's scale factor is never zero: a
  // 144-DPI monitor gives 1.5, a fallback gives 1.0.
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = USER_DEFAULT_SCREEN_DPI;
  return Facts{os::windows::to_utf8(info.szDevice), box(info.rcMonitor), box(info.rcWork), dpi_x};
}

json describe(const Facts& monitor) {
  const window_geometry::Box& area = monitor.area;
  const window_geometry::Box& work = monitor.work;
  return json{{"name", monitor.name},
              {"size", size_json(area.width(), area.height())},
              {"position", position_json(area.left, area.top)},
              {"workArea", {{"position", position_json(work.left, work.top)}, {"size", size_json(work.width(), work.height())}}},
              {"scaleFactor", static_cast<double>(monitor.dpi) / USER_DEFAULT_SCREEN_DPI}};
}

}  // namespace monitors
