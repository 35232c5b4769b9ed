#pragma once
#include <windows.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "win32/window_geometry.hpp"

// The monitors as the page's window service describes them ("current_monitor", "available_monitors", ...).
namespace monitors {

struct Facts {
  std::string name;
  window_geometry::Box area;
  window_geometry::Box work;
  std::uint32_t dpi = 96;  // the monitor's own effective DPI
};

// What the system says of one monitor; nothing for none.
std::optional<Facts> facts(HMONITOR monitor);

// {"name", "size", "position", "workArea": {"position", "size"}, "scaleFactor"}, in device pixels; the scale factor
// is the monitor's own (its DPI over 96).
nlohmann::json describe(const Facts& monitor);

}  // namespace monitors
