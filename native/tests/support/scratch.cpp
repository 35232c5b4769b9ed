#include "support/scratch.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/environment.hpp"
#include "platform/win/registry_values.hpp"
#include "platform/win/system_proxy.hpp"

namespace testing_support {

namespace {

// The temporary folder the test program started with, before any scratch folder took its place.
const std::filesystem::path& original_temp() {
  static const std::filesystem::path folder = std::filesystem::temp_directory_path();
  return folder;
}

}  // namespace

Scratch::Scratch() {
  std::string pattern = (original_temp() / "velmora-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* sub : {"appdata", "home", "config", "data", "tmp"}) std::filesystem::create_directories(root_ / sub);
  ::setenv("APPDATA", (root_ / "appdata").c_str(), 1);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
}

Scratch::~Scratch() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::filesystem::path Scratch::registry_root() const { return os::user_config_dir() / "registry" / "HKEY_CURRENT_USER"; }

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace registry = os::registry;

void set_proxy_value(const std::string& name, const registry::Value& value) {
  auto key = registry::open_for_writing(platform::win::internet_settings_key);
  if (auto error = registry::set_value(std::get<registry::Key>(key), name, value)) {
    throw std::runtime_error("registry write failed");
  }
}

std::optional<registry::Value> proxy_value(const std::string& name) {
  auto key = registry::open_for_reading(platform::win::internet_settings_key);
  if (!std::holds_alternative<registry::Key>(key)) return std::nullopt;
  auto value = registry::query_value(std::get<registry::Key>(key), name);
  if (auto* found = std::get_if<registry::Value>(&value)) return *found;
  return std::nullopt;
}

ProxyValues proxy_values() {
  ProxyValues values;
  if (auto enable = proxy_value("ProxyEnable")) values.enable = platform::win::decode_dword(*enable);
  if (auto server = proxy_value("ProxyServer")) values.server = platform::win::decode_text(*server);
  if (auto override = proxy_value("ProxyOverride")) values.override = platform::win::decode_text(*override);
  return values;
}

void set_proxy_values(const ProxyValues& values) {
  if (values.enable) set_proxy_value("ProxyEnable", platform::win::encode_dword(*values.enable));
  if (values.server) set_proxy_value("ProxyServer", platform::win::encode_text(*values.server));
  if (values.override) set_proxy_value("ProxyOverride", platform::win::encode_text(*values.override));
}

std::vector<std::string> wininet_notices() {
  std::vector<std::string> notices;
  std::istringstream lines(read_text(os::user_config_dir() / "wininet-notices.log"));
  for (std::string line; std::getline(lines, line);) notices.push_back(line);
  return notices;
}

std::vector<std::filesystem::path> work_folders(const Scratch& scratch) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = "velmora-xray-" + std::to_string(::getpid()) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(scratch.temp())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

bool process_alive(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::optional<long> process_in(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "cwd", ec) == folder && !ec) return std::stol(name);
  }
  return std::nullopt;
}

}  // namespace testing_support
