/*
 * Tests registering the program as the handler of its link schemes on a freedesktop system.
 * Registration builds a desktop entry with a quoted Exec argument and writes it under the XDG data
 * folder. It then asks xdg-mime to make the entry the default handler, unless mimeapps.list
 * already names it. The fixture points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh temporary
 * root, and the tests put a scripted xdg-mime first on PATH that logs its arguments to
 * root_/calls. The last test covers the process helpers for the executable path and for running
 * programs.
 */
#include "deep_link.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "os/process.hpp"
#include "os/program.hpp"
#include "support/scoped_env.hpp"
#include "support/test_files.hpp"

namespace {

constexpr std::array<std::string_view, 1> schemes = {"velmora"};

using test_support::file_text;
using test_support::ScopedEnv;

class DeepLinkRegistration : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's and creates the folder. Everything the tests write lands below it,
  // and TearDown removes it.
  void SetUp() override {
    char pattern[] = "/tmp/velmora-deeplink-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "bin");
    data_home_.emplace("XDG_DATA_HOME", root_ / "data");
    config_home_.emplace("XDG_CONFIG_HOME", root_ / "config");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // A stand-in xdg-mime that records its arguments, one a line, and exits with the given code.
  void fake_xdg_mime(int exit_code) {
    const auto script = root_ / "bin" / "xdg-mime";
    // Each run appends its arguments to the calls file, so several runs add up. chmod makes the
    // script executable so a PATH lookup can run it.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (root_ / "calls").string()
                          << "'; done\nexit " << exit_code << "\n";
    ::chmod(script.c_str(), 0755);
  }

  std::filesystem::path root_;
  // The environment overrides are held in optionals so SetUp can set them once the root path is
  // known.
  std::optional<ScopedEnv> data_home_;
  std::optional<ScopedEnv> config_home_;
};

// The quoting escapes come first, then the entry file's own string escapes, which double every backslash.
TEST(DeepLinkEntry, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    const char* argument;
    const char* written;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/opt/velmora/VelmoraWin", R"("/opt/velmora/VelmoraWin")"},
           {"/home/a b/澄舟/app", R"("/home/a b/澄舟/app")"},
           {"/x/\"q\"", R"("/x/\\"q\\"")"},
           {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
           {"/x/a\\b", R"("/x/a\\\\b")"},
           {"/x/100%u", R"("/x/100%%u")"},
           {"/x/'single';|&<>*?#()~", R"("/x/'single';|&<>*?#()~")"},
           {"/x/line\nbreak\ttab", R"("/x/line\nbreak\ttab")"},
       }) {
    EXPECT_EQ(deep_link::exec_argument(c.argument), c.written) << c.argument;
  }
}

// The path is quoted, %u receives the link, NoDisplay keeps the entry out of menus, and the scheme
// is listed as an x-scheme-handler type ending in ";".
TEST(DeepLinkEntry, EntryOpensSchemeLinksWithTheExecutable) {
  EXPECT_EQ(deep_link::desktop_entry("Velmora", "/opt/Velmora App/VelmoraWin", schemes),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Velmora\n"
            "Exec=\"/opt/Velmora App/VelmoraWin\" %u\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "MimeType=x-scheme-handler/velmora;\n");
}

TEST_F(DeepLinkRegistration, WritesTheEntryAndMakesItTheDefaultHandler) {
  fake_xdg_mime(0);
  // root_/bin comes first, so the scripted xdg-mime is the one found.
  ScopedEnv path("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
  const Status status = deep_link::register_schemes("Velmora", "velmora.desktop", "/opt/v/VelmoraWin", schemes);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(file_text(root_ / "data/applications/velmora.desktop"),
            deep_link::desktop_entry("Velmora", "/opt/v/VelmoraWin", schemes));
  // A single run is logged: "default", the entry's file name, then the scheme's MIME type.
  EXPECT_EQ(file_text(root_ / "calls"), "default\nvelmora.desktop\nx-scheme-handler/velmora\n");

  // At every start: the entry follows the executable's current place.
  ASSERT_TRUE(deep_link::register_schemes("Velmora", "velmora.desktop", "/new/VelmoraWin", schemes).ok());
  EXPECT_NE(file_text(root_ / "data/applications/velmora.desktop").find("Exec=\"/new/VelmoraWin\" %u"),
            std::string::npos);
}

// xdg-mime writes the default into the user's mimeapps.list; a start that finds it there leaves xdg-mime alone.
TEST_F(DeepLinkRegistration, RunsXdgMimeOnlyWhenMimeappsListLacksTheDefault) {
  struct Case {
    const char* mimeapps;  // nullptr: no file
    bool runs;
  };
  // A match counts only inside [Default Applications] and only for the exact key; a trailing ";"
  // after the file name is allowed. Another handler, the same line under a different section, or a
  // longer scheme name all make xdg-mime run.
  for (const Case& c : std::initializer_list<Case>{
           {nullptr, true},
           {"[Default Applications]\nx-scheme-handler/velmora=velmora.desktop\n", false},
           {"[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/velmora=velmora.desktop;\n", false},
           {"[Default Applications]\nx-scheme-handler/velmora=other.desktop\n", true},
           {"[Added Associations]\nx-scheme-handler/velmora=velmora.desktop\n[Default Applications]\n", true},
           {"[Default Applications]\n[Added Associations]\nx-scheme-handler/velmora=velmora.desktop\n", true},
           {"[Default Applications]\nx-scheme-handler/velmoraX=velmora.desktop\n", true},
       }) {
    // Each case starts with no config folder and no calls file, so nothing leaks from the case
    // before.
    std::filesystem::remove_all(root_ / "config");
    std::filesystem::remove(root_ / "calls");
    if (c.mimeapps) test_support::put_file(root_ / "config" / "mimeapps.list", c.mimeapps);
    fake_xdg_mime(0);
    ScopedEnv path("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
    ASSERT_TRUE(deep_link::register_schemes("Velmora", "velmora.desktop", "/opt/v/VelmoraWin", schemes).ok());
    EXPECT_EQ(std::filesystem::exists(root_ / "calls"), c.runs) << (c.mimeapps ? c.mimeapps : "no file");
    // The entry is written whether or not xdg-mime runs.
    EXPECT_TRUE(std::filesystem::exists(root_ / "data/applications/velmora.desktop"));
  }
}

TEST_F(DeepLinkRegistration, MissingXdgMimeIsFineAndAFailingOneIsAnError) {
  {
    // root_/bin holds no xdg-mime yet, so the program is not found. That is not an error, and the
    // entry is still written.
    ScopedEnv path("PATH", (root_ / "bin").string());
    EXPECT_TRUE(deep_link::register_schemes("Velmora", "velmora.desktop", "/opt/v/VelmoraWin", schemes).ok());
    EXPECT_TRUE(std::filesystem::exists(root_ / "data/applications/velmora.desktop"));
  }
  fake_xdg_mime(3);
  ScopedEnv path("PATH", (root_ / "bin").string() + ":/usr/bin:/bin");
  const Status status = deep_link::register_schemes("Velmora", "velmora.desktop", "/opt/v/VelmoraWin", schemes);
  ASSERT_FALSE(status.ok());
  // The error carries the program's exit status, 3 here.
  EXPECT_NE(status.error().find("3"), std::string::npos) << status.error();
}

TEST_F(DeepLinkRegistration, AnEntryThatCannotBeWrittenIsAnError) {
  // A file where the applications folder should be.
  std::filesystem::create_directories(root_ / "data");
  std::ofstream(root_ / "data/applications") << "in the way";
  const Status status = deep_link::register_schemes("Velmora", "velmora.desktop", "/opt/v/VelmoraWin", schemes);
  ASSERT_FALSE(status.ok());
  // The error names the path it could not create and includes the OS error text.
  EXPECT_NE(status.error().find("applications"), std::string::npos) << status.error();
  EXPECT_NE(status.error().find("(os error"), std::string::npos) << status.error();
}

// An absolute XDG_DATA_HOME is used as given. A relative one is ignored in favour of
// HOME/.local/share.
TEST(DeepLinkPaths, ApplicationsFolderFollowsXdgDataHomeElseHome) {
  {
    ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(deep_link::applications_dir(), "/xdg/data/applications");
  }
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(deep_link::applications_dir(), "/home/someone/.local/share/applications");
}

// The outer result of run_program succeeds in both calls. Its value is the exit status, or nullopt
// when the program cannot be found.
TEST(Program, ExecutablePathAndExitCodes) {
  const auto self = os::current_exe();
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->filename(), "velmora_shell_tests");
  EXPECT_EQ(os::run_program("sh", {"-c", "exit 7"}).value(), std::optional<int>(7));
  EXPECT_EQ(os::run_program("velmora-no-such-program", {}).value(), std::nullopt);
}

}  // namespace
