#include "app_info.hpp"

#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "config.hpp"
#include "os/files.hpp"
#include "unicode_text.hpp"

AppInfo make_app_info() {
  // The display form, not path::string(): on Windows that converts to the ANSI code page and throws on a name that
  // is not valid UTF-16; the display form is UTF-8 with such units replaced (and bytes left as they are on POSIX).
  return AppInfo{build_info::environment, build_info::api_base_url, std::string(product_platform), build_info::version,
                 unicode_text::lossy(os::display_path(config::data_dir()))};
}

std::string write_app_info(const AppInfo& info) {
  // The replacing handler keeps the writer total; every field is valid UTF-8 already.
  const auto quoted = [](const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "{\"environment\":" + quoted(info.environment) + ",\"apiBaseUrl\":" + quoted(info.api_base_url) +
         ",\"platform\":" + quoted(info.platform) + ",\"version\":" + quoted(info.version) +
         ",\"dataDir\":" + quoted(info.data_dir) + "}";
}
