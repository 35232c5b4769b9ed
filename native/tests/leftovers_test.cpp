/*
 * Tests the start-up clean-up of leftovers: how file and folder names carry the id of the process
 * that wrote them, which entries remove_dead deletes, and that setup_orphan_check removes them
 * before the engine's orphan check. LeftoversTest holds a Scratch plus one id of an ended process
 * and one of this process, so each case can set entries of a dead writer against entries of a live
 * one.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "config.hpp"
#include "leftovers.hpp"
#include "lib.hpp"
#include "os/environment.hpp"
#include "os/process.hpp"
#include "os/temp.hpp"
#include "support/scratch.hpp"
#include "support/scripted_tunnel.hpp"

// The start's clean-up of what killed runs of ours left behind.
namespace {

using testing_support::Scratch;

TEST(Leftovers, NamesTellTheProcessThatMadeThem) {
  struct Case {
    const char* name;
    std::optional<unsigned long> file;
    std::optional<unsigned long> folder;
  };
  // A file's writer is the first number of its last .tmp-<id>-<n> suffix, or of the key.new form
  // when that spans the whole name; a folder's writer comes from the xray work-folder prefix at
  // the very start of the name. Both numbers must be non-empty digits, an id as long as
  // 99999999999 is refused, and a bare suffix yields nothing.
  for (const Case& c : std::initializer_list<Case>{
           {"secure-store.bin.tmp-4242-1234567", 4242, std::nullopt},
           {"proxy-backup.json.tmp-7-0", 7, std::nullopt},
           {"a.tmp-1.tmp-77-3", 77, std::nullopt},
           {"user-protection.key.new-99-3600", 99, std::nullopt},
           {"velmora-xray-1234-1700000000000000000", std::nullopt, 1234},
           {".tmp-5-5", std::nullopt, std::nullopt},
           {"settings.json", std::nullopt, std::nullopt},
           {"settings.json.tmp-", std::nullopt, std::nullopt},
           {"settings.json.tmp-12", std::nullopt, std::nullopt},
           {"settings.json.tmp-12-", std::nullopt, std::nullopt},
           {"settings.json.tmp--5", std::nullopt, std::nullopt},
           {"settings.json.tmp-1x-5", std::nullopt, std::nullopt},
           {"settings.json.tmp-12-5x", std::nullopt, std::nullopt},
           {"settings.json.tmp-99999999999-5", std::nullopt, std::nullopt},
           {"my.user-protection.key.new-9-9", std::nullopt, std::nullopt},
           {"velmora-xray-", std::nullopt, std::nullopt},
           {"velmora-xray-12", std::nullopt, std::nullopt},
           {"other-velmora-xray-12-3", std::nullopt, std::nullopt}}) {
    EXPECT_EQ(leftovers::writer_of_file(c.name), c.file) << c.name;
    EXPECT_EQ(leftovers::writer_of_folder(c.name), c.folder) << c.name;
  }
}

// The id of a process that has just ended.
unsigned long dead_process_id(const Scratch& scratch) {
  // Spawns the xray test binary with a config that does not exist, notes its id and kills it, so
  // the id is that of an ended process, which the first test asserts.
  auto spawned = os::spawn_hidden({VELMORA_FAKE_XRAY, {"run", "-c", "missing.json"}, scratch.root(), "X", "y"});
  os::ChildProcess child = std::move(std::get<os::ChildProcess>(spawned));
  const unsigned long pid = child.id();
  child.kill_and_wait();
  return pid;
}

class LeftoversTest : public ::testing::Test {
 protected:
  Scratch scratch;
  // Members are initialised in declaration order, so scratch exists before the process is spawned
  // in its root.
  const std::string dead = std::to_string(dead_process_id(scratch));
  const std::string alive = std::to_string(os::current_process_id());
};

TEST_F(LeftoversTest, OnlyOurEntriesOfDeadProcessesGo) {
  ASSERT_FALSE(os::process_running(std::stoul(dead)));
  ASSERT_TRUE(os::process_running(std::stoul(alive)));
  const auto data = config::data_dir();
  const auto user = os::user_config_dir();
  const auto temp = os::temp_dir();
  // One leftover of the dead process goes into each place remove_dead is shown to clean: the data
  // folder, the user config folder, the registry's folder tree and a work folder in temp.
  const std::vector<std::filesystem::path> gone = {
      data / ("secure-store.bin.tmp-" + dead + "-81"),
      user / ("user-protection.key.new-" + dead + "-7"),
      user / "registry" / "HKEY_CURRENT_USER" / "Internet Settings" / ("ProxyServer.tmp-" + dead + "-2"),
      temp / ("velmora-xray-" + dead + "-1700000000000000000") / "config.json",
  };
  // The kept entries mark the limits: a live writer, a name without both numbers, a match only in
  // a subfolder of data, a temp entry shaped like a tmp file rather than a work folder, and a
  // data-style name in temp.
  const std::vector<std::filesystem::path> kept = {
      data / ("secure-store.bin.tmp-" + alive + "-81"),
      data / "settings.json",
      data / ("notes.tmp-" + dead),
      data / "sub" / ("settings.json.tmp-" + dead + "-1"),
      user / ("user-protection.key.new-" + alive + "-7"),
      temp / ("velmora-xray-" + alive + "-1700000000000000000") / "config.json",
      temp / ("velmora-xray-" + dead + "-1700000000000000000.tmp-" + dead + "-1"),
      temp / ("secure-store.bin.tmp-" + dead + "-81"),
  };
  for (const auto& path : gone) test_support::put_file(path, "{\"id\":\"user\"}");
  for (const auto& path : kept) test_support::put_file(path, "kept");

  leftovers::remove_dead();

  for (const auto& path : gone) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  // The whole work folder goes, not just its config file.
  EXPECT_FALSE(std::filesystem::exists(gone.back().parent_path()));
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

#ifndef _WIN32
TEST_F(LeftoversTest, LinksAndEntriesOfOtherUsersStay) {
  const auto temp = os::temp_dir();
  const auto target = scratch.root() / "elsewhere";
  test_support::put_file(target / "precious", "x");
  const auto link = temp / ("velmora-xray-" + dead + "-1");
  std::filesystem::create_directory_symlink(target, link);
  const auto file_link = config::data_dir() / ("secure-store.bin.tmp-" + dead + "-1");
  test_support::put_file(config::data_dir() / "store", "x");
  std::filesystem::create_symlink(target / "precious", file_link);
  const auto other = temp / ("velmora-xray-" + dead + "-2");
  std::filesystem::create_directories(other);
  // Giving the folder to uid 65534 needs root; without it the other-user case cannot be set up and
  // is not checked.
  const bool can_give_away = ::geteuid() == 0 && ::chown(other.c_str(), 65534, 65534) == 0;

  leftovers::remove_dead();

  // Links named like leftovers stay, and the file they point to survives as well.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_symlink(file_link));
  EXPECT_TRUE(std::filesystem::exists(target / "precious"));
  if (can_give_away) {
    EXPECT_TRUE(std::filesystem::exists(other)) << "another user's folder";
  }
}
#endif

TEST_F(LeftoversTest, TheStartRemovesThemBeforeTheOrphanCheck) {
  const auto work = os::temp_dir() / ("velmora-xray-" + dead + "-5");
  test_support::put_file(work / "config.json", "{}");
  auto script = std::make_shared<TunnelScript>();
  bool folder_at_check = true;
  // Records, at the moment heal_orphan runs, whether the dead process's work folder still exists;
  // it starts true, so a check that never ran also fails.
  script->on_heal_orphan = [&] { folder_at_check = std::filesystem::exists(work); };
  AppState state{std::make_unique<ScriptedTunnel>(script)};
  lib::setup_orphan_check(state);
  EXPECT_FALSE(folder_at_check);
}

}  // namespace
