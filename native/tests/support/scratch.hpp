#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "app_handle.hpp"
#include "os/registry.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

namespace testing_support {

// A fresh folder for one test, with APPDATA, HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and the temporary folder (TMPDIR;
// TMP and TEMP on Windows) pointed into it, so the data folder, the registry stand-in, the notice log and the
// sidecar's work folders are the test's own; all are put back when it ends. On Windows the registry is the system's:
// the three proxy values are taken out for the test and the user's own put back afterwards.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path temp() const { return root_ / "tmp"; }
#ifndef _WIN32
  std::filesystem::path registry_root() const;
#endif

 private:
  std::filesystem::path root_;
  test_support::EnvChanges env_;
#ifdef _WIN32
  std::vector<std::pair<std::string, os::registry::Value>> saved_proxy_values_;
#endif
};

// The shell's path resolver with a fixed resource folder; "geo" resolves to its "geo" sub-folder.
class TestApp : public AppHandle {
 public:
  explicit TestApp(std::filesystem::path resource_dir) : resource_dir_(std::move(resource_dir)) {}
  std::optional<std::filesystem::path> resource_dir() const override { return resource_dir_; }
  std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const override {
    return resource_dir_ / relative;
  }

 private:
  std::filesystem::path resource_dir_;
};

// Registry stand-in access under "Internet Settings", the way another program would see it.
void set_proxy_value(const std::string& name, const os::registry::Value& value);
std::optional<os::registry::Value> proxy_value(const std::string& name);
// The user's proxy values as the controller reads them.
struct ProxyValues {
  std::optional<std::uint32_t> enable;
  std::optional<std::string> server;
  std::optional<std::string> override;
  bool operator==(const ProxyValues&) const = default;
};
ProxyValues proxy_values();
void set_proxy_values(const ProxyValues& values);

#ifndef _WIN32
// The WinINet notices recorded so far, in order (the stand-in's log; Windows keeps no trace of them).
std::vector<std::string> wininet_notices();
#endif

// The work folders of this process's sidecars in the scratch temporary folder.
std::vector<std::filesystem::path> work_folders(const Scratch& scratch);

// Whether a process with this id still runs (a zombie counts as ended).
bool process_alive(long pid);

#ifndef _WIN32
// The process whose working folder is this folder, if one runs.
std::optional<long> process_in(const std::filesystem::path& folder);
#endif

}  // namespace testing_support
