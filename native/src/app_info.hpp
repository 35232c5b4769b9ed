#pragma once
#include <string>
#include <string_view>

// The product's platform word towards the page and the back-end; the protocol keeps the Windows values.
inline constexpr std::string_view product_platform = "windows";

// What `app_info` tells the page about the build and this installation.
struct AppInfo {
  std::string environment;
  std::string api_base_url;
  std::string platform;
  std::string version;
  std::string data_dir;
};

// The build's facts and the data folder's path (the folder is not created).
AppInfo make_app_info();

// Compact JSON object with the keys in field order: environment, apiBaseUrl, platform, version, dataDir.
std::string write_app_info(const AppInfo& info);
