/*
 * Loads the application icon from resources compiled into the executable at fixed sizes. For the
 * tray, it writes the loaded size nearest to 64 pixels as a PNG into the user's runtime folder and
 * answers that file's path.
 */
#include "app_icon.hpp"

#include <cstdlib>
#include <string>

#include "build_info.hpp"
#include "os/local_socket.hpp"

namespace app_icon {
namespace {

// The PNG group compiled into the executable as GResources (native/icons, see native/CMakeLists.txt).
constexpr int sizes[] = {16, 24, 32, 48, 64, 256};
constexpr int tray_size = 64;

}  // namespace

std::vector<Pixbuf> load() {
  std::vector<Pixbuf> icons;
  for (int size : sizes) {
    const std::string path = "/app/velmora/icons/icon-" + std::to_string(size) + ".png";
    // A size missing from the resources is skipped, so the vector may hold fewer than six icons,
    // or none.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons.emplace_back(pixbuf);
  }
  return icons;
}

Result<std::filesystem::path> write_tray_file(const std::vector<Pixbuf>& icons) {
  if (icons.empty()) return fail("没有应用图标");
  const Pixbuf* best = &icons.front();
  // The strict < keeps the earlier icon on a tie; with only 48 and 256 loaded, the gaps 16 and 192
  // pick 48.
  for (const Pixbuf& icon : icons) {
    if (std::abs(gdk_pixbuf_get_width(icon.get()) - tray_size) < std::abs(gdk_pixbuf_get_width(best->get()) - tray_size)) {
      best = &icon;
    }
  }
  Result<std::filesystem::path> folder = os::user_runtime_dir(build_info::identifier);
  if (!folder) return fail(folder.error());
  const std::filesystem::path file = folder.value() / (std::string(build_info::identifier) + "-tray.png");
  GError* error = nullptr;
  if (!gdk_pixbuf_save(best->get(), file.c_str(), "png", &error, nullptr)) {
    std::string text = std::string("写入托盘图标失败：") + (error ? error->message : "");
    // The GError is freed only after its message has been copied into text.
    if (error) g_error_free(error);
    return fail(text);
  }
  return file;
}

}  // namespace app_icon
