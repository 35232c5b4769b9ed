/*
 * Tests XrayManager against a fake sidecar that follows a script given inside its configuration. A
 * run writes the configuration into a fresh work folder under the temp directory, starts the
 * sidecar there and captures its standard error. stop(), a new run and the manager's destruction
 * each end the running sidecar and remove its folder. Refused starts report fixed error texts. The
 * fake writes a record file of its arguments, asset variable, working directory and pid, which the
 * tests read to see how the sidecar was started.
 */
#include "xray/xray_manager.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "os/error.hpp"
#include "os/files.hpp"
#include "support/fake_sidecar.hpp"
#include "support/scratch.hpp"

namespace {

using nlohmann::json;
using testing_support::eventually;
using testing_support::FakeSidecarResources;
using testing_support::fake_config;
using testing_support::process_alive;
using test_support::file_text;
using test_support::put_file;
using testing_support::Scratch;
using testing_support::wait_for_record;
using testing_support::work_folders;
using xray::XrayManager;

// A start's outcome; a refused one shows its error text.
testing::AssertionResult accepted(const Status& status) {
  // Returning an AssertionResult lets a failed ASSERT print the refusal's error text rather than
  // just "false".
  if (status.ok()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the start was refused: " << status.error();
}

// A quiet sidecar that records how it was started and opens no port.
std::string recording(const Scratch& scratch, const std::string& name, json extra = json::object()) {
  // The record lands in the scratch root under the given name, where wait_for_record looks for it.
  // With listen false the fake opens no port.
  extra["record"] = (scratch.root() / name).string();
  extra["listen"] = false;
  return fake_config(extra, false).dump();
}

TEST(XrayManager, StartsTheSidecarInAPrivateWorkFolderAndStopRemovesBoth) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  const std::string config = recording(scratch, "record.json");
  ASSERT_TRUE(accepted(manager.run(resources.app(), config)));

  const json record = wait_for_record(scratch.root() / "record.json");
  // The configuration is passed by its bare name, which works because the sidecar's working
  // directory is the work folder, checked just below.
  EXPECT_EQ(record["args"], json({"run", "-c", "config.json"}));
  EXPECT_EQ(record["asset"], resources.geo_dir().string());
  const auto folders = work_folders(scratch);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(record["cwd"], folders[0].string());
  EXPECT_EQ(file_text(folders[0] / "config.json"), config);
#ifndef _WIN32
  // The Windows work folder's access list is checked in windows/sidecar_test.cpp.
  struct stat info {};
  ASSERT_EQ(::stat(folders[0].c_str(), &info), 0);
  // Only the permission bits are compared: 0700 means read, write and search for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif

  const long pid = record["pid"];
  EXPECT_TRUE(process_alive(pid));
  manager.stop();
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(work_folders(scratch).empty());
  // A second stop with nothing running must return without failing.
  manager.stop();
}

TEST(XrayManager, KeepsTheLastTwentyErrorLines) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  std::string output;
  std::string expected;
  for (int i = 1; i <= 25; ++i) {
    output += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    if (i >= 6) expected.append(i > 6 ? "\n" : "").append("line ").append(std::to_string(i));
  }
  const std::string config = fake_config({{"stderr", output}, {"listen", false}}, false).dump();
  ASSERT_TRUE(accepted(manager.run(resources.app(), config)));
  // The capture follows the sidecar's output rather than the run call, so the text is polled until
  // it matches.
  EXPECT_TRUE(eventually([&] { return manager.last_stderr() == expected; })) << manager.last_stderr();
}

TEST(XrayManager, StopsCapturingAtTheFirstLineThatIsNotUtf8) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  const std::string output = "first\r\nsecond\n\xff\xfe broken\nthird\n";
  const json script = {{"stderr_hex", testing_support::hex(output)}, {"listen", false}};
  const std::string config = fake_config(script, false).dump();
  ASSERT_TRUE(accepted(manager.run(resources.app(), config)));
  // Lines before the one with bytes that are not UTF-8 are kept. "third", which comes after it,
  // must never appear.
  EXPECT_TRUE(eventually([&] { return manager.last_stderr() == "first\nsecond"; }));
  // The pause gives a capture that kept reading time to take "third"; the text must still be
  // unchanged afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(manager.last_stderr(), "first\nsecond");
}

TEST(XrayManager, AnEmptyConfigurationStillStartsAndTheComplaintShows) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  // An empty configuration is written as it is and the start is still accepted. The fake's own
  // complaint then shows up in the captured error text.
  ASSERT_TRUE(accepted(manager.run(resources.app(), "")));
  ASSERT_EQ(work_folders(scratch).size(), 1u);
  EXPECT_EQ(file_text(work_folders(scratch)[0] / "config.json"), "");
  EXPECT_TRUE(eventually([&] { return manager.last_stderr().starts_with("Failed to start"); }));
}

TEST(XrayManager, ANewStartEndsTheRunningSidecar) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  ASSERT_TRUE(accepted(manager.run(resources.app(), recording(scratch, "first.json"))));
  const long first = wait_for_record(scratch.root() / "first.json")["pid"];
  ASSERT_TRUE(accepted(manager.run(resources.app(), recording(scratch, "second.json"))));
  const long second = wait_for_record(scratch.root() / "second.json")["pid"];
  // The first sidecar is gone and only the second one's work folder remains.
  EXPECT_FALSE(process_alive(first));
  EXPECT_TRUE(process_alive(second));
  EXPECT_EQ(work_folders(scratch).size(), 1u);
}

// The inner scope destroys the manager while its sidecar runs; leaving it must end the process and
// remove its folder.
TEST(XrayManager, DroppingTheSupervisorStopsTheSidecar) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  long pid = 0;
  {
    XrayManager manager(resources.empty_source_dir());
    ASSERT_TRUE(accepted(manager.run(resources.app(), recording(scratch, "record.json"))));
    pid = wait_for_record(scratch.root() / "record.json")["pid"];
  }
  EXPECT_FALSE(process_alive(pid));
  EXPECT_TRUE(work_folders(scratch).empty());
}

TEST(XrayManager, AFailedStartLeavesNothingRunningAndKeepsTheEarlierLines) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  json script = {{"record", (scratch.root() / "record.json").string()}, {"stderr", "earlier line\n"}, {"listen", false}};
  ASSERT_TRUE(accepted(manager.run(resources.app(), fake_config(script, false).dump())));
  const long pid = wait_for_record(scratch.root() / "record.json")["pid"];
  ASSERT_TRUE(eventually([&] { return manager.last_stderr() == "earlier line"; }));

  // A sidecar file that cannot be run: the start is refused by the system.
  // Moved aside rather than deleted: Windows keeps a running program's file from being deleted, not from moving.
  std::filesystem::rename(resources.sidecar(), resources.dir() / "running-sidecar");
  // A text file at the sidecar's path makes the system refuse the start itself rather than the
  // program failing later.
  put_file(resources.sidecar(), "not a program");
  Status started = manager.run(resources.app(), "{}");
  ASSERT_FALSE(started.ok());
#ifdef _WIN32
  // Windows refuses a file that is not a program with ERROR_BAD_EXE_FORMAT. On POSIX the newly
  // written file has no execute permission, so exec fails with EACCES.
  const int refusal = ERROR_BAD_EXE_FORMAT;
#else
  const int refusal = EACCES;
#endif
  // The expected text is the fixed prefix, then the system's text for the error code, then the
  // sidecar's display path in full-width parentheses.
  EXPECT_EQ(started.error(),
            "xray 启动失败：" + os::error_text(refusal) + "（" + os::display_path(resources.sidecar()) + "）");
  EXPECT_FALSE(process_alive(pid));
  // The failed start ends the earlier sidecar but does not clear the error lines it left.
  EXPECT_EQ(manager.last_stderr(), "earlier line");
  // The new work folder with its configuration stays; the old one is gone.
  ASSERT_EQ(work_folders(scratch).size(), 1u);
  EXPECT_EQ(file_text(work_folders(scratch)[0] / "config.json"), "{}");
}

// geosite.dat is removed first and reported while the sidecar file still exists. Once the sidecar
// is also removed, its own text is reported instead, so the sidecar is checked before the geo
// data. Neither refusal leaves a work folder behind.
TEST(XrayManager, ReportsAMissingSidecarOrGeoData) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  std::filesystem::remove(resources.geo_dir() / "geosite.dat");
  EXPECT_EQ(manager.run(resources.app(), "{}").error(), "缺少 geo 资产（geoip.dat / geosite.dat）");
  std::filesystem::remove(resources.sidecar());
  EXPECT_EQ(manager.run(resources.app(), "{}").error(), "缺少 xray sidecar（先运行 scripts/fetch-assets）");
  EXPECT_TRUE(work_folders(scratch).empty());
}

TEST(XrayManager, ReportsAWorkFolderThatCannotBeMade) {
  Scratch scratch;
  FakeSidecarResources resources(scratch);
  XrayManager manager(resources.empty_source_dir());
  put_file(scratch.root() / "not-a-folder", "");
#ifdef _WIN32
  // The system reports the file that stands where a folder should be as already there.
  test_support::ScopedEnv temp("TMP", scratch.root() / "not-a-folder");
  // With TMP naming a file, creating the work folder fails. Windows reports ERROR_ALREADY_EXISTS;
  // POSIX reports ENOTDIR because a path component is a file rather than a folder.
  const int in_the_way = ERROR_ALREADY_EXISTS;
#else
  test_support::ScopedEnv temp("TMPDIR", scratch.root() / "not-a-folder");
  const int in_the_way = ENOTDIR;
#endif
  EXPECT_EQ(manager.run(resources.app(), "{}").error(), "创建 xray 临时目录失败：" + os::error_text(in_the_way));
}

}  // namespace
