// The POSIX stand-ins of the operating-system layer; the Windows layer has its own tests.
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/command_surface.hpp"

namespace {

using Json = nlohmann::json;

// Children of this process that have ended but were never reaped.
int zombie_children() {
  // Reads each /proc entry's stat line and parses from the last ')', since the process name in
  // parentheses may itself hold spaces or ')'; after it come the state letter and then the parent
  // pid. Entries that are not processes, or that vanished after the listing, give no line and are
  // skipped.
  int zombies = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    long parent = 0;
    if (fields >> state >> parent && parent == ::getpid() && state == 'Z') ++zombies;
  }
  return zombies;
}

// Runs open_external against a stand-in xdg-open on PATH that records its arguments, one per line.
class OpenExternalTest : public CommandSurfaceTest {
 protected:
  // The xdg-open script writes the argument count and then each argument on its own line into a
  // .part file, then renames it, so recorded() sees either no record or a whole one. PATH puts bin
  // first so this script is found before any other xdg-open.
  void SetUp() override {
    CommandSurfaceTest::SetUp();
    bin_ = root() / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(root() / "cwd");
    record_ = root() / "opened";
    std::ofstream stand_in(bin_ / "xdg-open");
    stand_in << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record_.string() << ".part'\nmv '" << record_.string()
             << ".part' '" << record_.string() << "'\n";
    stand_in.close();
    ::chmod((bin_ / "xdg-open").c_str(), 0755);
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    // The working folder is an empty cwd, so a shell that ran commands from a link would leave
    // files there for NoShellSeesTheLink to find.
    std::filesystem::current_path(root() / "cwd");
  }

  // The recorded arguments once the stand-in has run; a generous wait, as it runs detached.
  std::string recorded() {
    // Polls up to 500 times at 20 ms, about 10 s, before reading the record.
    for (int i = 0; i < 500 && !std::filesystem::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test_support::file_text(record_);
  }

  std::filesystem::path bin_;
  std::filesystem::path record_;
};

// Each link must arrive as exactly one argument: the record is "1" and then the url unchanged. The
// opener runs detached, so it may still be unreaped when the answer returns; the zombie count is
// polled for up to 10 s before it must be zero.
TEST_F(OpenExternalTest, AcceptedLinksReachTheSystemAsOneArgument) {
  for (const std::string url :
       {"https://velmora.app/support", "http://127.0.0.1:8080/x", "mailto:help@velmora.app?subject=hi"}) {
    std::filesystem::remove(record_);
    commands::Answer answer = answer_now(handler, "open_external", {{"url", url}});
    EXPECT_TRUE(answer.ok) << url << ": " << answer.json;
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(recorded(), "1\n" + url + "\n");
  }
  int zombies = zombie_children();
  for (int i = 0; i < 500 && zombies != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0) << "every started opener is reaped";
}

TEST_F(OpenExternalTest, NoShellSeesTheLink) {
  // The link holds $(...), backticks, a semicolon and both quote kinds; any shell parsing it would
  // create files in cwd or split it into more than one argument.
  const std::string url = "https://velmora.app/?a=1&b=$(touch pwned)`touch pwned2`;touch pwned3 'x\" y";
  EXPECT_EQ(answer_now(handler, "open_external", {{"url", url}}).json, "null");
  EXPECT_EQ(recorded(), "1\n" + url + "\n");
  EXPECT_TRUE(std::filesystem::is_empty(root() / "cwd"));
}

TEST_F(OpenExternalTest, OtherSchemesAreRefusedAndNothingIsStarted) {
  // The scheme must match exactly at the start: upper or mixed case, a leading space, "https:/x"
  // with one slash and the empty string are all refused.
  for (const std::string url : {"HTTPS://velmora.app", "Mailto:a@b.c", "ftp://velmora.app", "file:///etc/passwd",
                                "javascript:alert(1)", "velmora://x", " https://velmora.app", "https:/x", ""}) {
    EXPECT_EQ(error_text(answer_now(handler, "open_external", {{"url", url}})), "不支持的链接协议") << url;
  }
  // Leaves a briefly started opener time to write its record before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::filesystem::exists(record_));
}

TEST_F(OpenExternalTest, ASystemThatCannotOpenTheLinkFails) {
  // With PATH pointing only at the empty cwd, no xdg-open is found and the start itself fails.
  env_.set("PATH", (root() / "cwd").string());
  EXPECT_EQ(error_text(answer_now(handler, "open_external", {{"url", "https://velmora.app"}})), "打开链接失败");
}

}  // namespace

#endif
