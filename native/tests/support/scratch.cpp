/*
 * Gives each test a throw-away root folder with appdata, home, config, data and tmp subfolders,
 * and points the user-folder and temp environment variables at them. On Windows it also saves and
 * then deletes the current user's three proxy values, so each test starts with none. The
 * destructor undoes this: it deletes the proxy values and writes back the saved ones, restores the
 * variables, and removes the folder. The helpers below read what the code under test leaves
 * behind: proxy values, a notices log, per-process work folders, and live processes.
 */
#include "support/scratch.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <sstream>
#include <stdexcept>

#include "os/environment.hpp"
#include "os/process.hpp"
#include "platform/win/registry_values.hpp"
#include "platform/win/system_proxy.hpp"
#include "support/test_files.hpp"

namespace testing_support {

using test_support::file_text;

namespace {

#ifdef _WIN32
constexpr const char* kProxyValueNames[] = {"ProxyEnable", "ProxyServer", "ProxyOverride"};

void delete_proxy_value(const char* name) {
  HKEY key = nullptr;
  const std::string subkey = platform::win::internet_settings_key;
  // A missing settings key means there is nothing to delete.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}
#endif

}  // namespace

Scratch::Scratch() : root_(test_support::fresh_folder()) {
  for (const char* sub : {"appdata", "home", "config", "data", "tmp"}) std::filesystem::create_directories(root_ / sub);
  // TMPDIR, TMP and TEMP all name the same folder, so whichever one a library reads leads into the
  // scratch root.
  const std::pair<const char*, std::filesystem::path> variables[] = {
      {"APPDATA", root_ / "appdata"},   {"HOME", root_ / "home"},  {"XDG_CONFIG_HOME", root_ / "config"},
      {"XDG_DATA_HOME", root_ / "data"}, {"TMPDIR", temp()},        {"TMP", temp()},
      {"TEMP", temp()},
  };
  for (const auto& [name, value] : variables) env_.set(name, value);
#ifdef _WIN32
  for (const char* name : kProxyValueNames) {
    // Only values that exist are saved, so a value absent before the test is absent again after
    // it.
    if (auto value = proxy_value(name)) saved_proxy_values_.emplace_back(name, *value);
    delete_proxy_value(name);
  }
#endif
}

Scratch::~Scratch() {
#ifdef _WIN32
  // Deleting first also removes values the test created that were not there to begin with.
  for (const char* name : kProxyValueNames) delete_proxy_value(name);
  for (const auto& [name, value] : saved_proxy_values_) set_proxy_value(name, value);
#endif
  env_.restore();
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

#ifndef _WIN32
std::filesystem::path Scratch::registry_root() const { return os::user_config_dir() / "registry" / "HKEY_CURRENT_USER"; }
#endif

namespace registry = os::registry;

void set_proxy_value(const std::string& name, const registry::Value& value) {
  auto key = registry::open_for_writing(platform::win::internet_settings_key);
  // If the key could not be opened, std::get throws std::bad_variant_access. A failed write throws
  // a runtime_error.
  if (auto error = registry::set_value(std::get<registry::Key>(key), name, value)) {
    throw std::runtime_error("registry write failed");
  }
}

std::optional<registry::Value> proxy_value(const std::string& name) {
  auto key = registry::open_for_reading(platform::win::internet_settings_key);
  // A missing key or a missing value both give nullopt.
  if (!std::holds_alternative<registry::Key>(key)) return std::nullopt;
  auto value = registry::query_value(std::get<registry::Key>(key), name);
  if (auto* found = std::get_if<registry::Value>(&value)) return *found;
  return std::nullopt;
}

ProxyValues proxy_values() {
  ProxyValues values;
  // Each field stays empty when its value is absent.
  if (auto enable = proxy_value("ProxyEnable")) values.enable = platform::win::decode_dword(*enable);
  if (auto server = proxy_value("ProxyServer")) values.server = platform::win::decode_text(*server);
  if (auto override = proxy_value("ProxyOverride")) values.override = platform::win::decode_text(*override);
  return values;
}

// Only the fields present are written. Absent fields leave the stored values as they are, not
// deleted.
void set_proxy_values(const ProxyValues& values) {
  if (values.enable) set_proxy_value("ProxyEnable", platform::win::encode_dword(*values.enable));
  if (values.server) set_proxy_value("ProxyServer", platform::win::encode_text(*values.server));
  if (values.override) set_proxy_value("ProxyOverride", platform::win::encode_text(*values.override));
}

#ifndef _WIN32
std::vector<std::string> wininet_notices() {
  std::vector<std::string> notices;
  // One notice per line of the log.
  std::istringstream lines(file_text(os::user_config_dir() / "wininet-notices.log"));
  for (std::string line; std::getline(lines, line);) notices.push_back(line);
  return notices;
}
#endif

std::vector<std::filesystem::path> work_folders(const Scratch& scratch) {
  std::vector<std::filesystem::path> found;
  // The prefix carries this process's id, so only the folders made by this test process are
  // counted.
  const std::string prefix = "velmora-xray-" + std::to_string(os::current_process_id()) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(scratch.temp())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

#ifdef _WIN32
bool process_alive(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // A zero-timeout wait that times out means the process has not exited yet.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}
#else
bool process_alive(long pid) {
  // Signal 0 sends nothing. It only fails when no such process exists or it cannot be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid);
  std::string stat = file_text(folder / "stat");
  // The state letter follows the last ')' and a space, because the command name in parentheses may
  // itself hold spaces or ')'. For example, in "12 (a) b) Z ...", position close+2 holds 'Z'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  if (stat[close + 2] != 'Z') return true;
  // A killed process's first thread turns zombie while its other threads may still be ending, holding its files
  // (its listening sockets among them) until the last one has gone.
  std::error_code ec;
  std::ptrdiff_t threads = 0;
  for (std::filesystem::directory_iterator it(folder / "task", ec), end; !ec && it != end; it.increment(ec)) ++threads;
  // A zombie whose task folder still lists more than one thread is counted as alive.
  return threads > 1;
}

std::optional<long> process_in(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only entries with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A process whose working-directory link cannot be read sets ec and is skipped. The first one
    // found whose link equals the folder is answered.
    if (std::filesystem::read_symlink(entry.path() / "cwd", ec) == folder && !ec) return std::stol(name);
  }
  return std::nullopt;
}
#endif

}  // namespace testing_support
