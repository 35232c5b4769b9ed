#pragma once
#include <cstdint>

// The window's sizes as the host decides them, apart from the calls that read the system's metrics: the page's
// sizes are logical pixels (at 96 DPI) and grow with the window's DPI; the frame around the page is the system's,
// in device pixels.
namespace window_geometry {

struct Box {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
  long width() const { return right - left; }
  long height() const { return bottom - top; }
  bool operator==(const Box&) const = default;
};

struct Size {
  long width = 0;
  long height = 0;
  bool operator==(const Size&) const = default;
};

// What the window holds around the page, in device pixels: the resize borders and, where the page draws its own
// title bar, the strip over the page where the top edge resizes.
struct Insets {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
};

// A length in logical pixels at `dpi`, rounded up so that a minimum never comes out smaller.
long to_device(double logical, std::uint32_t dpi);

// The window's outer size for a page of `width` × `height` logical pixels at `dpi`.
Size window_size(double width, double height, std::uint32_t dpi, Insets frame);

// The page's part of the client area: all of it, but for a frame-thick strip at the top while the window draws no
// title bar of the system's and is not maximized. The view's own window would otherwise cover the strip, and the
// top edge could not be grabbed to resize.
Box page_bounds(Box client, long strip, bool maximized, bool decorated);

// Where the window goes when it reaches a monitor of another DPI: the rectangle the system suggests, grown to the
// window's smallest size at the new DPI where it falls short (the top-left corner stays where it was suggested).
Box dpi_changed_bounds(Box suggested, Size smallest);

}  // namespace window_geometry
