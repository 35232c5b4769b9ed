#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app_handle.hpp"
#include "build_info.hpp"
#include "os/process.hpp"
#include "result.hpp"
#include "xray/stderr_tail.hpp"
#include "xray/win_job.hpp"

namespace xray {

// The sidecar supervisor: at most one running sidecar with its job, its work folder and its last error lines.
class XrayManager {
 public:
  // `source_dir` is the development fallback of the lookups: the build machine's native source folder.
  explicit XrayManager(std::filesystem::path source_dir = build_info::source_native_dir);
  XrayManager(const XrayManager&) = delete;
  XrayManager& operator=(const XrayManager&) = delete;
  ~XrayManager();

  // Stops whatever runs, then finds the sidecar and its geo data, writes the configuration into a fresh work
  // folder and starts the sidecar there.
  Status run(const AppHandle& app, const std::string& config_text);
  // Ends the sidecar and deletes its work folder; idempotent.
  void stop() noexcept;
  // The kept error lines joined with "\n", oldest first.
  std::string last_stderr() const;

 private:
  std::optional<win_job::JobHandle> job_;
  std::optional<os::ChildProcess> child_;
  std::optional<std::filesystem::path> work_dir_;
  std::shared_ptr<StderrTail> stderr_tail_ = std::make_shared<StderrTail>();
  std::filesystem::path source_dir_;
};

}  // namespace xray
