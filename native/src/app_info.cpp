#include "app_info.hpp"

#include <nlohmann/json.hpp>

#include "build_info.hpp"
#include "config.hpp"
#include "unicode_text.hpp"

AppInfo make_app_info() {
  return AppInfo{build_info::environment, build_info::api_base_url, std::string(product_platform), build_info::version,
                 unicode_text::lossy(config::data_dir().string())};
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
