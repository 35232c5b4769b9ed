#pragma once
#include <array>
#include <string_view>

#include "build_info.hpp"

// What the executable carries about itself and how the shell host sets itself up; fixed at build time.
// The permission table and the HTTP URL scope are in permissions.hpp, the page's assets in assets.hpp.
namespace build_context {

inline constexpr std::string_view product_name = build_info::product_name;
inline constexpr std::string_view main_binary_name = "VelmoraWin";
inline constexpr std::string_view identifier = build_info::identifier;

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  bool parsed = false;
};

// "MAJOR.MINOR.PATCH" with no pre-release or build part; anything else leaves `parsed` false.
constexpr SemanticVersion parse_version(std::string_view text) {
  SemanticVersion version;
  unsigned parts[3] = {0, 0, 0};
  std::size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.' && digits > 0 && part < 2) {
      ++part;
      digits = 0;
    } else if (c >= '0' && c <= '9' && !(digits == 1 && parts[part] == 0) && digits < 9) {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    } else {
      return version;
    }
  }
  if (part != 2 || digits == 0) return version;
  return SemanticVersion{parts[0], parts[1], parts[2], true};
}

// Package information, as the running program reports it.
struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr PackageInfo package_info{build_info::product_name, parse_version(build_info::version), "",
                                          "Velmora desktop client for Windows", "velmora-win"};
static_assert(package_info.version.parsed, "product.json must hold a plain MAJOR.MINOR.PATCH version");

// The one window; every setting not named here keeps the host's default (visible, focused, resizable,
// maximizable, minimizable, closable, with shadow, file drops enabled; not maximized, not full screen,
// not always on top, shown in the task bar).
struct WindowSettings {
  std::string_view label;
  std::string_view url;  // the embedded page
  std::string_view title;
  double width;
  double height;
  double min_width;
  double min_height;
  bool center;
  bool decorations;
};

inline constexpr WindowSettings main_window{"main", "index.html", "澄舟 Velmora", 890, 612, 860, 560, true, false};

// URL schemes registered with the system at every start.
inline constexpr std::array<std::string_view, 1> deep_link_schemes = {build_info::url_scheme};

// Development page server and the built front-end folder, relative to the native side's folder.
inline constexpr std::string_view dev_url = "http://127.0.0.1:1420/";
inline constexpr std::string_view frontend_dist = "../dist";

}  // namespace build_context
