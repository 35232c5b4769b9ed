/*
 * Starts and stops the sidecar process. run first stops any previous instance, then finds the
 * executable and geo data and writes the config into a fresh private temp folder. It spawns the
 * process in a kill-on-close job, with that folder as working directory, and starts a detached
 * thread that feeds the error stream into the shared tail. The child, job and folder are held in
 * optionals that stop takes apart in the order job, child, folder.
 */
#include "xray/xray_manager.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include "os/error.hpp"
#include "os/files.hpp"
#include "os/job.hpp"
#include "os/temp.hpp"
#include "xray/sidecar_lookup.hpp"

namespace xray {
namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string work_dir_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The process id and the clock in nanoseconds keep the folders of separate starts apart; a clock
  // reading before the epoch gives 0.
  return "velmora-xray-" + std::to_string(os::current_process_id()) + "-" + std::to_string(nanos < 0 ? 0 : nanos);
}

LookupPlaces lookup_places(const AppHandle& app, const std::filesystem::path& source_dir) {
  LookupPlaces places;
  if (auto exe = os::current_exe(); exe && exe->has_parent_path()) places.exe_dir = exe->parent_path();
  places.resource_dir = app.resource_dir();
  places.resource_geo_dir = app.resolve_resource("geo");
  places.source_dir = source_dir;
  return places;
}

void remove_tree(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace

XrayManager::XrayManager(std::filesystem::path source_dir) : source_dir_(std::move(source_dir)) {}

XrayManager::~XrayManager() { stop(); }

Status XrayManager::run(const AppHandle& app, const std::string& config_text) {
  // Stopping first means at most one sidecar and one work folder are held at a time.
  stop();

  const LookupPlaces places = lookup_places(app, source_dir_);
  std::optional<std::filesystem::path> executable = find_executable(places);
  if (!executable) return fail("缺少 xray sidecar（先运行 scripts/fetch-assets）");
  std::optional<std::filesystem::path> geo_dir = find_geo_dir(places);
  if (!geo_dir) return fail("缺少 geo 资产（geoip.dat / geosite.dat）");

  if (!is_file(*executable)) return fail("缺少 xray 可执行文件：" + os::display_path(*executable));
  for (const char* name : {"geoip.dat", "geosite.dat"}) {
    if (!is_file(*geo_dir / name)) return fail("缺少 geo 资产：" + os::display_path(*geo_dir / name));
  }

  const std::filesystem::path work_dir = os::temp_dir() / work_dir_name();
  if (auto error = os::create_private_directory(work_dir)) {
    return fail("创建 xray 临时目录失败：" + os::error_text(*error));
  }
  if (auto error = os::write_file(work_dir / "config.json", config_text)) {
    return fail("写入 xray 配置失败：" + os::error_text(*error));
  }

  std::error_code ec;
  // The geo path goes under XRAY_LOCATION_ASSET to a process whose working directory is the temp
  // folder, so a relative path is made absolute first. If that fails, the path is passed as found.
  std::filesystem::path geo_full = std::filesystem::absolute(*geo_dir, ec);
  if (ec) geo_full = *geo_dir;
  os::SpawnRequest request{*executable, {"run", "-c", "config.json"}, work_dir, "XRAY_LOCATION_ASSET", geo_full};
  // The job exists before the sidecar runs: a death of the program at any moment of the start ends it too.
  auto spawned = os::spawn_in_kill_on_close_job(request);
  if (auto* error = std::get_if<int>(&spawned)) {
    return fail("xray 启动失败：" + os::error_text(*error) + "（" + os::display_path(*executable) + "）");
  }
  os::JobbedChild& started = std::get<os::JobbedChild>(spawned);
  os::ChildProcess child = std::move(started.child);
  std::optional<os::JobObject> job = std::move(started.job);

  stderr_tail_->clear();

  if (std::optional<os::PipeReader> pipe = child.take_stderr()) {
    try {
      auto reader = std::make_shared<os::PipeReader>(std::move(*pipe));
      // The thread captures its own copies of the reader and tail handles. The reader is shared,
      // so the pipe stays open for as long as the thread reads.
      std::thread([reader, tail = stderr_tail_] {
        read_error_lines([&](char* buffer, std::size_t size) { return reader->read(buffer, size); }, *tail);
      }).detach();
    } catch (const std::system_error& e) {
      // Without its reader the sidecar's error pipe would fill up and stall it: refuse the start instead.
      child.kill_and_wait();
      remove_tree(work_dir);
      return fail(std::string("xray 错误读取线程启动失败：") + e.what());
    }
  }

  if (job) job_.emplace(std::move(*job));
  child_ = std::move(child);
  work_dir_ = work_dir;
  return {};
}

void XrayManager::stop() noexcept {
  // A moved-from optional still holds a value, so the members are reset explicitly below.
  std::optional<os::ChildProcess> child = std::move(child_);
  std::optional<win_job::JobHandle> job = std::move(job_);
  std::optional<std::filesystem::path> work_dir = std::move(work_dir_);
  child_.reset();
  job_.reset();
  work_dir_.reset();

  if (child) {
    // Terminating the job ends every process in it, and kill_and_wait then reaps the child. The
    // work folder is removed only after the process is gone.
    if (job) {
      job->terminate();
      job.reset();
    }
    child->kill_and_wait();
    child.reset();
  } else {
    job.reset();
  }
  if (work_dir) remove_tree(*work_dir);
}

std::string XrayManager::last_stderr() const { return stderr_tail_->joined(); }

}  // namespace xray
