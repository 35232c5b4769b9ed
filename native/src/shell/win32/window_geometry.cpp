/*
 * Pure arithmetic that turns the page's logical sizes into device pixels and places the page and
 * window rectangles.
 */
#include "win32/window_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace window_geometry {
namespace {

constexpr double logical_dpi = 96;

}  // namespace

// For example, 10 logical pixels at 120 DPI give ceil(12.5) = 13.
long to_device(double logical, std::uint32_t dpi) { return static_cast<long>(std::ceil(logical * dpi / logical_dpi)); }

Size window_size(double width, double height, std::uint32_t dpi, Insets frame) {
  return {to_device(width, dpi) + frame.left + frame.right, to_device(height, dpi) + frame.top + frame.bottom};
}

Box page_bounds(Box client, long strip, bool maximized, bool decorated) {
  // The min stops top from passing bottom, so a client area shorter than the strip gets zero
  // height rather than a negative one.
  if (!maximized && !decorated) client.top = std::min(client.top + strip, client.bottom);
  return client;
}

Box dpi_changed_bounds(Box suggested, Size smallest) {
  suggested.right = suggested.left + std::max(suggested.width(), smallest.width);
  suggested.bottom = suggested.top + std::max(suggested.height(), smallest.height);
  return suggested;
}

}  // namespace window_geometry
