/*
 * Tests the settings store: one JSON object file that settings::get reads by key and settings::set
 * rewrites whole, with each test given its own data folder and environment by the fixture. The
 * tests pin the exact layout written: two-space indent, keys in byte order and no final newline. A
 * missing or damaged file reads as empty and is replaced by the next set, and a set that cannot
 * write leaves the earlier file as it was. Tests that poison settings::LOCK or shrink the file
 * size limit run in a child process through EXPECT_EXIT, so the parent process stays usable.
 */
#include "settings.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <stdexcept>
#include <thread>
#include <vector>

#include "build_info.hpp"
#include "config.hpp"
#include "support/store_env.hpp"

namespace {

using nlohmann::json;
using test_support::file_text;
using test_support::put_file;

class Settings : public test_support::StoreEnv {
 protected:
  std::filesystem::path file() const { return data_dir() / "settings.json"; }
};

// A get must not write anything: it answers nullopt even for the empty key, and nothing is created
// under root()/appdata.
TEST_F(Settings, WithoutAFileGetAnswersNothingAndCreatesNothing) {
  EXPECT_EQ(settings::get("theme"), std::nullopt);
  EXPECT_EQ(settings::get(""), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(root() / "appdata"));
}

// The first set creates every missing folder on the way to the file.
TEST_F(Settings, FirstSetCreatesTheFoldersAndAThreeLineFile) {
  settings::set("theme", "dark");
  EXPECT_EQ(file_text(file()), "{\n  \"theme\": \"dark\"\n}");
  EXPECT_EQ(settings::get("theme"), json("dark"));
}

// A get of a stored null returns an engaged optional holding JSON null, which tells a stored null
// apart from a missing key.
TEST_F(Settings, NullIsStoredAsAValue) {
  settings::set("k", nullptr);
  EXPECT_EQ(file_text(file()), "{\n  \"k\": null\n}");
  auto value = settings::get("k");
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_null());
}

// The order is by raw bytes at every level, not by case or locale. The empty key comes first,
// uppercase ASCII comes before lowercase, and a key whose first byte is above 0x7F sorts after
// every ASCII key.
TEST_F(Settings, KeysAtEveryLevelAreWrittenInByteOrderAndNeverRemoved) {
  settings::set("b", 1);
  settings::set("a", {{"z", true}, {"Z", false}, {"\xC3\xA9", nullptr}});
  settings::set("", "empty key");
  settings::set("B", json::array());
  EXPECT_EQ(file_text(file()),
            "{\n"
            "  \"\": \"empty key\",\n"
            "  \"B\": [],\n"
            "  \"a\": {\n"
            "    \"Z\": false,\n"
            "    \"z\": true,\n"
            "    \"\xC3\xA9\": null\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
  // An existing key is replaced in place. "b", "B" and "b " are three separate keys.
  settings::set("b", 2);
  EXPECT_EQ(settings::get("b"), json(2));
  EXPECT_EQ(settings::get("B"), json::array());
  EXPECT_EQ(settings::get("b "), std::nullopt);
}

// Any valid layout is readable. The next set rewrites the file in canonical form, even when the
// value it stores is unchanged.
TEST_F(Settings, SettingTheSameValueRewritesAHandEditedLayout) {
  put_file(file(), R"({"a":1,   "b":"x"})");
  EXPECT_EQ(settings::get("b"), json("x"));
  settings::set("a", 1);
  EXPECT_EQ(file_text(file()), "{\n  \"a\": 1,\n  \"b\": \"x\"\n}");
}

class DamagedSettings : public test_support::StoreEnv, public ::testing::WithParamInterface<std::string> {};

TEST_P(DamagedSettings, ReadAsAnEmptyMapAndAreReplacedByTheNextSet) {
  const auto file = data_dir() / "settings.json";
  put_file(file, GetParam());
  EXPECT_EQ(settings::get("a"), std::nullopt);
  settings::set("n", 7);
  EXPECT_EQ(file_text(file), "{\n  \"n\": 7\n}");
}

// The cases are an empty file, valid JSON that is not an object, an object followed by a second
// value or by stray text, an unterminated object, extra bytes before the object, and a string
// holding bytes that are not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedSettings,
                         ::testing::Values("", "[{\"a\":1}]", "5", "null", "\"a\"", "{\"a\":1} {}", "{\"a\":1} x",
                                           "{\"a\":1", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":\"\xff\"}"));

// A plain file blocks the data folder. set gives up without throwing, get still finds nothing, and
// the blocking file keeps its text.
TEST_F(Settings, AFileWhereTheFolderShouldBeMakesSetWriteNothing) {
  put_file(data_dir(), "not a folder");
  settings::set("a", 1);
  EXPECT_EQ(settings::get("a"), std::nullopt);
  EXPECT_EQ(file_text(data_dir()), "not a folder");
}

// An empty APPDATA yields a relative data folder, which resolves against the working directory.
// Moving that directory to root() keeps the file inside the test tree.
TEST_F(Settings, EmptyAppdataPutsTheFolderBelowTheWorkingFolder) {
  env_.set("APPDATA", "");
  std::filesystem::current_path(root());
  EXPECT_EQ(config::data_dir(), std::filesystem::path("VelmoraWin") / build_info::environment);
  settings::set("a", "here");
  EXPECT_EQ(file_text(root() / "VelmoraWin" / build_info::environment / "settings.json"), "{\n  \"a\": \"here\"\n}");
}

#ifndef _WIN32
// The POSIX per-user root; Windows falls back to the user's temporary folder, which its own layer's tests show.
TEST_F(Settings, UnsetAppdataFallsBackToThePerUserRoot) {
  env_.unset("APPDATA");
  const auto dir = root() / "data" / "VelmoraWin" / build_info::environment;
  EXPECT_EQ(config::data_dir(), dir);
  settings::set("a", 1);
  EXPECT_EQ(file_text(dir / "settings.json"), "{\n  \"a\": 1\n}");
}
#endif

// Each set reads, changes and rewrites the whole file. Two unserialised sets would drop a key, so
// all 40 keys (4 threads × 10) must read back, for example "k2-7" holding 7.
TEST_F(Settings, ConcurrentSetsLoseNoKey) {
  const auto key = [](int thread, int i) {
    return std::string("k").append(std::to_string(thread)).append("-").append(std::to_string(i));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &key] {
      for (int i = 0; i < 10; ++i) settings::set(key(t, i), i);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(settings::get(key(t, i)), json(i));
  }
}

// The poison lasts for the rest of the process, so it is shown in a process of its own.
std::optional<std::string> poison_then_use(const std::filesystem::path& file) {
  // Throwing while the guard from LOCK.lock() is alive poisons the lock. The catch lets the
  // function go on to check the store.
  try {
    auto guard = settings::LOCK.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  const std::string before = file_text(file);
  settings::set("kept", "after");
  settings::set("new", 1);
  // The function returns nullopt, which counts as success, only when both gets find nothing and
  // the file text is unchanged.
  if (settings::get("kept") == std::nullopt && settings::get("new") == std::nullopt && file_text(file) == before) {
    return std::nullopt;
  }
  return "a poisoned lock still reached the file";
}

// The parent's later get shows that the child changed nothing on disk and that the poisoning
// stayed in the child process.
TEST_F(Settings, APoisonedLockTurnsGetIntoNothingAndSetIntoNothingForGood) {
  settings::set("kept", "before");
  EXPECT_EXIT(exit_child(poison_then_use(file())), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(settings::get("kept"), json("before"));
}

// Windows has no file size limit to cut a write short; its test holds the file open instead.
#ifndef _WIN32

// A write that stops half-way (here at the file size limit) leaves the earlier file and no leftovers.
std::optional<std::string> set_beyond_the_file_size_limit() {
  ::signal(SIGXFSZ, SIG_IGN);
  // Ignoring SIGXFSZ makes a write past the 8-byte limit fail with an error instead of ending the
  // process. The 4096-character value then cannot be written in full.
  const rlimit limit{8, 8};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  settings::set("big", std::string(4096, 'x'));
  if (settings::get("kept") == json("before") && settings::get("big") == std::nullopt) return std::nullopt;
  return "the earlier settings were lost";
}

TEST_F(Settings, AWriteThatFailsHalfWayKeepsTheEarlierFile) {
  settings::set("kept", "before");
  EXPECT_EXIT(exit_child(set_beyond_the_file_size_limit()), ::testing::ExitedWithCode(0), "");
  // Exactly one entry is left in the data folder: the settings file, with no partial file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data_dir()), std::filesystem::directory_iterator()), 1);
}

#endif

}  // namespace
