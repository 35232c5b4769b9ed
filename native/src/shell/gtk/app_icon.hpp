#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "result.hpp"

// The application icon that the executable carries: the same pictures for the window and the tray.
namespace app_icon {

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Every size of the icon, smallest first; empty when the executable carries none.
std::vector<Pixbuf> load();

// The tray host loads its picture from a file: writes the icon (the size nearest to 64 pixels) as a PNG into
// the user's own runtime folder and answers its path.
Result<std::filesystem::path> write_tray_file(const std::vector<Pixbuf>& icons);

}  // namespace app_icon
