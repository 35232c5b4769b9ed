#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "build_info.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "page_recovery.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"
#include "support/test_files.hpp"
#include "waiting_scripts.hpp"
#include "win32/connected_host.hpp"
#include "win32/host_process.hpp"

// The real WebView2 view (webview2_page.cpp) in the host, against the double of the engine (win32/webview2/), driven
// from the page's side with the double's "webview ..." commands. Each case starts the host as a process.
#ifdef VELMORA_TEST_VIEW
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

const std::string page = "https://velmora.localhost/index.html";

std::string fixture(const std::string& path) {
  std::ifstream in(std::string(VELMORA_PAGE_FIXTURES) + path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string call_message(int id, const std::string& command, const json& args = json::object()) {
  return json{{"id", id}, {"request", json{{"command", command}, {"args", args}}.dump()}}.dump();
}

// The lines from `mark` on that start with `prefix`.
std::vector<std::string> lines_after(HostProcess& host, size_t mark, const std::string& prefix) {
  const std::vector<std::string> lines = host.lines();
  std::vector<std::string> found;
  for (size_t index = mark; index < lines.size(); ++index) {
    if (lines[index].starts_with(prefix)) found.push_back(lines[index]);
  }
  return found;
}

class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : control_("VELMORA_TEST_CONTROL", "1") {}

  // The host with the double switched as `switches` says (VELMORA_TEST_WEBVIEW2).
  static std::unique_ptr<HostProcess> start(const std::string& switches = "",
                                            const std::filesystem::path& executable = VELMORA_TEST_VIEW) {
    test_support::ScopedEnv set("VELMORA_TEST_WEBVIEW2", switches);
    return std::make_unique<HostProcess>(executable);
  }

  // Started, set up, and the page's document loaded.
  static std::unique_ptr<HostProcess> start_ready(const std::filesystem::path& executable = VELMORA_TEST_VIEW,
                                                  const std::string& switches = "") {
    auto host = start(switches, executable);
    EXPECT_TRUE(host->wait_for("setup done")) << testing::PrintToString(host->lines());
    EXPECT_TRUE(host->wait_for("webview document " + page)) << testing::PrintToString(host->lines());
    return host;
  }

  static std::string state(HostProcess& host) { return host.ask("webview state", "webview state ").value_or("none"); }

  // The first line from `mark` on that starts with `prefix`.
  static std::optional<std::string> after(HostProcess& host, size_t mark, const std::string& prefix) {
    return host.wait_for(prefix, std::chrono::seconds(20), mark);
  }

  static bool any_after(HostProcess& host, size_t mark, const std::string& prefix) {
    return host.wait_for(prefix, std::chrono::milliseconds(0), mark).has_value();
  }

  // The state line's value of `name` ("visible", "bounds", ...).
  static std::string value(const std::string& line, const std::string& name) {
    const size_t start = line.find(" " + name + "=");
    if (start == std::string::npos) return "?";
    const size_t from = start + name.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
  }

  // Asks for the state until `name` has the value `wanted`; the last value seen.
  static std::string eventually(HostProcess& host, const std::string& name, const std::string& wanted) {
    std::string seen;
    for (int round = 0; round < 50; ++round) {
      seen = value(state(host), name);
      if (seen == wanted) break;
      Sleep(100);
    }
    return seen;
  }

  // How a host that ended because its view could not be built said so: its lines, the message (that a step
  // failed, unless told otherwise) and the tray icon's removal among them (each the lines' end where it is missing).
  struct Ending {
    std::vector<std::string> lines;
    std::vector<std::string>::const_iterator message;
    std::vector<std::string>::const_iterator tray_removed;
  };
  static Ending ended(HostProcess& host,
                      const std::string& message = "message Velmora 无法启动 WebView2：无法创建 WebView2 ") {
    // The message is the last line; once it has been read, so have all before it.
    EXPECT_TRUE(host.wait_for("message "));
    Ending ending{host.lines(), {}, {}};
    ending.message = std::find_if(ending.lines.cbegin(), ending.lines.cend(),
                                  [&message](const std::string& line) { return line.starts_with(message); });
    ending.tray_removed = std::find(ending.lines.cbegin(), ending.lines.cend(), "tray-icon removed");
    return ending;
  }

  // The page's own document is shown again from `mark` on, hears an event and answers a call.
  static void expect_page_back(HostProcess& host, size_t mark) {
    ASSERT_THAT(after(host, mark, "webview document " + page), Optional("webview document " + page + " status=200 bridge=1"))
        << testing::PrintToString(host.lines());
    const size_t back = host.lines().size();
    host.send("tray disconnect");
    EXPECT_THAT(after(host, back, "webview script "), Optional(StartsWith("webview script " + page + " bridge=1 ")));
    EXPECT_THAT(host.ask("webview post " + call_message(1, "app_info"), "webview received "),
                Optional(HasSubstr(R"({"id":1,)")));
  }

  static void quit(HostProcess& host) {
    host.send("tray quit");
    EXPECT_THAT(host.wait_exit(), Optional(0u));
  }

  testing_support::Scratch scratch;
  test_support::ScopedEnv control_;
};

TEST_F(ViewTest, ThePagesFirstDocumentHasTheBridgeAndGetsItsScriptAndStylesheet) {
  auto host = start();
  EXPECT_THAT(host->wait_for("webview document "), Optional("webview document " + page + " status=200 bridge=1"));
  for (const auto& [path, type] : {std::pair{"/assets/index-T3st_01.js", "text/javascript"},
                                   std::pair{"/assets/index-Xy-9.css", "text/css"}}) {
    EXPECT_THAT(host->wait_for(std::string("webview loaded https://velmora.localhost") + path),
                Optional(std::string("webview loaded https://velmora.localhost") + path + " 200 " + type + " " +
                         std::to_string(fixture(path).size())));
  }
  quit(*host);
}

TEST_F(ViewTest, TheOwnOriginIsAnsweredFromTheExecutableAndAnUnknownFileIsNotFound) {
  auto host = start_ready();
  struct Case {
    std::string path;
    std::string answer;  // status, type and size, or "network"
    std::string body;
  };
  const auto found = [](const std::string& file, const std::string& type) {
    const std::string bytes = fixture(file);
    return Case{file, "200 " + type + " " + std::to_string(bytes.size()), bytes};
  };
  std::vector<Case> cases = {found("/index.html", "text/html"), found("/assets/index-T3st_01.js", "text/javascript"),
                             found("/assets/index-Xy-9.css", "text/css"), found("/assets/dot.png", "image/png"),
                             {"/assets/missing.js", "404  0", ""}, {"/favicon.ico", "404  0", ""},
                             {"https://example.com/assets/index-T3st_01.js", "network", ""}};
  cases.push_back(Case{"/", cases[0].answer, cases[0].body});
  for (const Case& round : cases) {
    SCOPED_TRACE(round.path);
    const std::string url = round.path.starts_with("/") ? "https://velmora.localhost" + round.path : round.path;
    const std::string body = json(round.body).dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_THAT(host->ask("webview fetch " + round.path, "webview fetched "),
                Optional("webview fetched " + url + " " + round.answer + " " + body));
  }
  quit(*host);
}

TEST_F(ViewTest, ACallOfThePageReachesTheCommandsAndItsAnswerComesBack) {
  auto host = start_ready();
  const std::optional<std::string> received = host->ask("webview post " + call_message(7, "app_info"), "webview received ");
  ASSERT_TRUE(received);
  const json message = json::parse(received->substr(std::string("webview received ").size()));
  EXPECT_EQ(message["id"], 7);
  const json envelope = json::parse(message["reply"].get<std::string>());
  EXPECT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["value"]["version"], "0.1.0");
  quit(*host);
}

TEST_F(ViewTest, AnEventForThePageBeforeTheViewExistsReachesThePagesDocument) {
  auto host = start("hold-controller");
  ASSERT_TRUE(host->wait_for("setup done"));
  EXPECT_TRUE(host->ask("tray disconnect", "tray disconnect chosen"));
  host->send("webview controller");
  EXPECT_THAT(host->wait_for("webview script "),
              Optional("webview script " + page +
                       R"( bridge=1 window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__("tray-disconnect",null);)"));
  quit(*host);
}

TEST_F(ViewTest, NavigationsAwayAreCancelledAndWebPagesGoToTheBrowser) {
  auto host = start_ready();
  struct Case {
    const char* url;
    bool browser;
  };
  for (const Case& round : {Case{"https://example.com/pay?order=1", true}, Case{"http://example.com/", true},
                            Case{"https://velmora.localhost.example.com/", true},
                            Case{"file:///C:/Windows/win.ini", false}, Case{"velmora://open", false},
                            Case{"ms-settings:network-proxy", false}}) {
    SCOPED_TRACE(round.url);
    const size_t mark = host->lines().size();
    host->send(std::string("webview navigate ") + round.url);
    EXPECT_TRUE(after(*host, mark, std::string("webview navigation-cancelled ") + round.url));
    EXPECT_EQ(any_after(*host, mark, std::string("open-external ") + round.url), round.browser);
  }
  EXPECT_THAT(state(*host), HasSubstr(" document=" + page + " "));
  EXPECT_FALSE(any_after(*host, 0, "webview navigation-starting https://example.com"));

  const size_t mark = host->lines().size();
  host->send("webview navigate https://velmora.localhost/about.html");
  EXPECT_THAT(after(*host, mark, "webview document "),
              Optional(std::string("webview document https://velmora.localhost/about.html status=200 bridge=1")));
  quit(*host);
}

TEST_F(ViewTest, NewWindowsAreRefusedAndWebPagesGoToTheBrowser) {
  auto host = start_ready();
  struct Case {
    const char* url;
    bool browser;
  };
  for (const Case& round : {Case{"https://example.com/help", true}, Case{page.c_str(), false},
                            Case{"file:///C:/Windows/win.ini", false}}) {
    SCOPED_TRACE(round.url);
    const size_t mark = host->lines().size();
    EXPECT_THAT(host->ask(std::string("webview open ") + round.url, "webview new-window "),
                Optional(std::string("webview new-window refused ") + round.url));
    EXPECT_EQ(any_after(*host, mark, std::string("open-external ") + round.url), round.browser);
  }
  quit(*host);
}

TEST_F(ViewTest, AMessageFromAnotherDocumentIsNotHeard) {
  auto host = start_ready();
  size_t mark = host->lines().size();
  host->send("webview navigate about:blank");
  ASSERT_THAT(after(*host, mark, "webview document "), Optional(std::string("webview document about:blank status=200 bridge=1")));
  mark = host->lines().size();
  EXPECT_TRUE(host->ask("webview post " + call_message(1, "app_info"), "webview posted "));
  EXPECT_FALSE(any_after(*host, mark, "call "));
  EXPECT_FALSE(any_after(*host, mark, "webview received "));
  quit(*host);
}

// The build's own flavour, and the shipped one, which has no developer tools.
TEST_F(ViewTest, TheWindowIsAnApplicationAndNotABrowser) {
  for (const auto& [executable, dev_tools] :
       {std::pair{VELMORA_TEST_VIEW, std::string_view(build_info::environment) != "prod"},
        std::pair{VELMORA_TEST_VIEW_SHIPPED, false}}) {
    SCOPED_TRACE(executable);
    auto host = start_ready(executable);
    const std::string dev = dev_tools ? "1" : "0";
    EXPECT_THAT(host->wait_for("webview environment 1 "),
                Optional("webview environment 1 folder=" +
                         (std::filesystem::path(std::getenv("LOCALAPPDATA")) / build_info::identifier / "WebView2")
                             .string() +
                         " arguments= language= target=131.0.2903.40 single-sign-on=0 scroll-bars=1"));
    EXPECT_THAT(host->ask("webview settings", "webview settings "),
                Optional("webview settings web-messages=1 status-bar=0 dev-tools=" + dev +
                         " host-objects=0 zoom-control=0 accelerator-keys=" + dev +
                         " general-autofill=0 pinch-zoom=0 swipe-navigation=0"));
    EXPECT_THAT(host->ask("webview context-menu editable", "webview context-menu "),
                Optional(std::string("webview context-menu cut,copy,paste,selectAll") +
                         (dev_tools ? ",inspectElement" : "")));
    EXPECT_THAT(host->ask("webview context-menu plain", "webview context-menu "),
                Optional(std::string("webview context-menu ") + (dev_tools ? "inspectElement" : "none")));
    quit(*host);
  }
}

TEST_F(ViewTest, AViewThatCannotBeBuiltEndsTheStartWithTheMessageAndNoTrayIconLeft) {
  struct Case {
    const char* switches;
    bool after_setup;  // the failure comes once the tray icon is there
  };
  for (const Case& round : {Case{"environment-fails", false}, Case{"controller-call-fails", false},
                            Case{"controller-fails", true}, Case{"filter-fails", true}, Case{"script-fails", true},
                            Case{"navigate-fails", true}}) {
    SCOPED_TRACE(round.switches);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\velmora");
    auto host = start(round.switches);
    EXPECT_THAT(host->wait_exit(), Optional(1u));
    const Ending ending = ended(*host);
    ASSERT_NE(ending.message, ending.lines.end()) << testing::PrintToString(ending.lines);
    if (round.after_setup) {
      EXPECT_LT(ending.tray_removed, ending.message) << testing::PrintToString(ending.lines);
    } else {
      EXPECT_EQ(ending.tray_removed, ending.lines.end());
      EXPECT_EQ(std::find(ending.lines.begin(), ending.lines.end(), "step url-scheme"), ending.lines.end());
    }
  }
}

TEST_F(ViewTest, WhenTheBrowserProcessEndsTheViewIsBuiltAgain) {
  auto host = start_ready();
  const size_t mark = host->lines().size();
  host->send("webview process-failed browser");
  EXPECT_TRUE(after(*host, mark, "webview close parent=alive"));
  EXPECT_TRUE(after(*host, mark, "webview environment 2"));
  EXPECT_THAT(after(*host, mark, "webview document "), Optional("webview document " + page + " status=200 bridge=1"));
  EXPECT_THAT(host->ask("webview post " + call_message(2, "app_info"), "webview received "),
              Optional(HasSubstr(R"("id":2)")));
  quit(*host);
}

TEST_F(ViewTest, WhenTheRenderProcessEndsThePageIsLoadedAgainAndEventsWaitForIt) {
  auto host = start_ready();
  const size_t mark = host->lines().size();
  host->send("webview process-failed render");
  EXPECT_TRUE(after(*host, mark, "webview document error-page " + page));
  host->send("tray disconnect");
  EXPECT_THAT(after(*host, mark, "webview document " + page),
              Optional("webview document " + page + " status=200 bridge=1"));
  EXPECT_THAT(after(*host, mark, "webview script "), Optional(StartsWith("webview script " + page + " bridge=1 ")));
  quit(*host);
}

TEST_F(ViewTest, TheKeysGoToThePageAtTheStartAndAfterTheWindowComesBackToTheFront) {
  auto host = start_ready();
  EXPECT_EQ(eventually(*host, "focused", "1"), "1");

  // Another program's window comes to the front, and then ours again (as Alt+Tab does).
  const HWND main_window = FindWindowW(L"VelmoraMainWindow", nullptr);
  ASSERT_NE(main_window, nullptr);
  WNDCLASSW other_class{};
  other_class.lpfnWndProc = DefWindowProcW;
  other_class.hInstance = GetModuleHandleW(nullptr);
  other_class.lpszClassName = L"VelmoraTestOtherProgram";
  RegisterClassW(&other_class);
  const HWND other = CreateWindowExW(0, other_class.lpszClassName, L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                     200, 200, nullptr, nullptr, other_class.hInstance, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  EXPECT_EQ(eventually(*host, "focused", "0"), "0");
  SetForegroundWindow(main_window);
  EXPECT_EQ(eventually(*host, "focused", "1"), "1");
  DestroyWindow(other);
  quit(*host);
}

TEST_F(ViewTest, AMinimizedOrHiddenPageRestsAndKeepsItsBounds) {
  auto host = start_ready();
  const std::string shown = state(*host);
  const std::string bounds = value(shown, "bounds");
  EXPECT_EQ(value(shown, "visible"), "1");
  EXPECT_NE(bounds, "0,0,0,0");
  struct Case {
    const char* command;
    const char* visible;
  };
  for (const Case& round : {Case{"minimize", "0"}, Case{"tray show", "1"}, Case{"close", "0"}, Case{"tray show", "1"}}) {
    SCOPED_TRACE(round.command);
    host->send(round.command);
    EXPECT_EQ(eventually(*host, "visible", round.visible), round.visible);
    EXPECT_EQ(value(state(*host), "bounds"), bounds);
  }
  quit(*host);
}

TEST_F(ViewTest, MovingTheWindowTellsTheView) {
  auto host = start_ready();
  const int before = std::stoi(value(state(*host), "position-notices"));
  EXPECT_TRUE(host->ask(R"(page-call {"command":"plugin:window|toggle_maximize","args":{}})", "call "));
  EXPECT_GT(std::stoi(value(state(*host), "position-notices")), before);
  quit(*host);
}

TEST_F(ViewTest, QuittingClosesTheViewWhileItsWindowStillExists) {
  auto host = start_ready();
  quit(*host);
  const std::vector<std::string> lines = host->lines();
  EXPECT_THAT(lines, ::testing::Contains(std::string("webview close parent=alive")));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(std::string("webview close parent=destroyed"))));
}

// A document that never comes (a 204 answer, a download, a stopped navigation) leaves the page that is there
// listening.
TEST_F(ViewTest, ANavigationThatBringsNoDocumentLeavesThePageHearingEvents) {
  auto host = start_ready();
  const size_t mark = host->lines().size();
  EXPECT_TRUE(host->ask("webview fail document", "webview fail document armed"));
  host->send("webview navigate " + page);
  ASSERT_TRUE(after(*host, mark, "webview navigation-no-document " + page));
  host->send("tray disconnect");
  EXPECT_THAT(after(*host, mark, "webview script "), Optional(StartsWith("webview script " + page + " bridge=1 ")));
  quit(*host);
}

// Events wait for the page's document while the view is being built; only the newest are kept.
TEST_F(ViewTest, EventsWaitingForThePageKeepOnlyTheNewest) {
  auto host = start("hold-controller");
  ASSERT_TRUE(host->wait_for("setup done"));
  constexpr int sent = 40;
  for (int tick = 0; tick < sent; ++tick) {
    host->send(R"(page-call {"command":"plugin:event|emit","args":{"event":"tick","payload":)" + std::to_string(tick) +
               "}}");
  }
  host->send("webview controller");
  ASSERT_TRUE(host->wait_for("webview script " + page + R"( bridge=1 window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__("tick",39);)"));
  EXPECT_TRUE(host->ask("webview state", "webview state "));
  std::vector<std::string> expected;
  for (int tick = sent - static_cast<int>(WaitingScripts::limit); tick < sent; ++tick) {
    expected.push_back("webview script " + page + R"( bridge=1 window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__("tick",)" +
                       std::to_string(tick) + ");");
  }
  EXPECT_EQ(lines_after(*host, 0, "webview script "), expected);
  quit(*host);
}

// An engine that fails again and again: its page's process on every load, or the engine as a whole. The third
// failure within a minute ends the program with the message instead of another round.
TEST_F(ViewTest, AnEngineThatKeepsFailingEndsWithTheMessageInsteadOfLooping) {
  for (const std::string kind : {"render", "browser"}) {
    SCOPED_TRACE(kind);
    auto host = start_ready();
    EXPECT_TRUE(host->ask("webview fail " + kind + " always", "webview fail "));
    host->send("webview process-failed " + kind);
    EXPECT_THAT(host->wait_exit(std::chrono::seconds(60)), Optional(1u));
    EXPECT_THAT(host->wait_for("message "), Optional("message " + std::string(page_keeps_failing_message)));
    if (kind == "render") {
      EXPECT_EQ(lines_after(*host, 0, "webview document error-page ").size(), 3u);
    } else {
      EXPECT_TRUE(host->wait_for("webview environment 3 ", std::chrono::milliseconds(0)));
      EXPECT_FALSE(host->wait_for("webview environment 4 ", std::chrono::milliseconds(0)));
    }
  }
}

// A creation of the view still under way when the program quits ends inside the window's destruction (E_ABORT),
// which the view takes quietly.
TEST_F(ViewTest, AViewStillBeingCreatedWhenTheProgramQuitsIsAbortedQuietly) {
  auto host = start("hold-controller");
  ASSERT_TRUE(host->wait_for("setup done"));
  quit(*host);
  EXPECT_TRUE(host->wait_for("webview controller aborted", std::chrono::milliseconds(0)));
  EXPECT_FALSE(host->wait_for("message ", std::chrono::milliseconds(0)));
}

class ConnectedViewTest : public ViewTest {
 protected:
  ConnectedViewTest() : connected(scratch, VELMORA_TEST_VIEW) {}

  std::unique_ptr<HostProcess> start_connected() {
    auto host = start_ready(connected.executable());
    connected.connect(*host);
    return host;
  }

  ConnectedHost connected;
};

// While connected, bringing the view back fails for good: the page's address after its render process ended, or
// a step of building the engine again after its browser process ended, every time until the third failure within
// a minute.
TEST_F(ConnectedViewTest, AFailureAfterStartUpStopsTheConnectionAndPutsTheProxyBackBeforeTheMessage) {
  struct Case {
    const char* step;
    const char* process;
    std::string message;
  };
  const std::string step_failed = "message Velmora 无法启动 WebView2：无法创建 WebView2 ";
  const std::string keeps_failing = "message " + std::string(page_keeps_failing_message);
  for (const Case& round : {Case{"navigate", "render", step_failed}, Case{"environment", "browser", keeps_failing},
                            Case{"controller-call", "browser", keeps_failing},
                            Case{"controller", "browser", keeps_failing}, Case{"filter", "browser", keeps_failing},
                            Case{"script", "browser", keeps_failing}, Case{"navigate", "browser", keeps_failing}}) {
    SCOPED_TRACE(std::string(round.step) + " after " + round.process);
    auto host = start_connected();
    EXPECT_TRUE(host->ask(std::string("webview fail ") + round.step + " always", "webview fail "));
    host->send(std::string("webview process-failed ") + round.process);
    EXPECT_THAT(host->wait_exit(std::chrono::seconds(60)), Optional(1u));
    const Ending ending = ended(*host, round.message);
    ASSERT_NE(ending.message, ending.lines.end()) << testing::PrintToString(ending.lines);
    EXPECT_LT(ending.tray_removed, ending.message) << testing::PrintToString(ending.lines);
    connected.expect_put_back();
  }
}

// A run killed while connected leaves the proxy at its closed ports and the user's values in the backup. A start
// whose engine cannot be built ends before its setup, and still repairs both on its way out.
TEST_F(ConnectedViewTest, AStartThatCannotBuildItsViewStillRepairsTheProxyAKilledRunLeftBehind) {
  testing_support::set_proxy_values({1, "127.0.0.1:10802", "*.corp"});
  test_support::put_file(config::proxy_backup_path(),
                         R"({"enable":true,"server":"corp.example:3128","override":"*.corp"})");
  auto host = start("environment-fails", connected.executable());
  EXPECT_THAT(host->wait_exit(), Optional(1u));
  const Ending ending = ended(*host);
  ASSERT_NE(ending.message, ending.lines.end()) << testing::PrintToString(ending.lines);
  EXPECT_EQ(testing_support::proxy_values(), (testing_support::ProxyValues{1, "corp.example:3128", "*.corp"}));
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

// A step of building the engine again that fails once is one more failure of the engine, not the end: the rebuild
// starts over and the page comes back.
TEST_F(ViewTest, AStepOfTheRebuildThatFailsOnceIsTriedAgainAndThePageComesBack) {
  for (const char* step : {"environment", "controller-call", "controller", "filter", "script", "navigate"}) {
    SCOPED_TRACE(step);
    auto host = start_ready();
    EXPECT_TRUE(host->ask(std::string("webview fail ") + step, "webview fail "));
    const size_t mark = host->lines().size();
    host->send("webview process-failed browser");
    expect_page_back(*host, mark);
    EXPECT_FALSE(any_after(*host, mark, "message "));
    quit(*host);
  }
}

// The old browser's processes let go of the user data folder only when BrowserProcessExited comes, before or after
// ProcessFailed, and a new controller cannot be made until then: the rebuild waits for it, and tries again when it
// came too late even for the wait.
TEST_F(ViewTest, ARebuildWaitsForTheOldBrowserToExitOrTriesAgainAndThePageComesBack) {
  struct Case {
    const char* switches;
    bool refused_once;  // the first rebuild comes before the exit
  };
  for (const Case& round : {Case{"browser-exit-first", false}, Case{"", false}, Case{"browser-exit-slow", false},
                            Case{"browser-exit-late", true}}) {
    SCOPED_TRACE(round.switches);
    auto host = start_ready(VELMORA_TEST_VIEW, round.switches);
    const size_t mark = host->lines().size();
    host->send("webview process-failed browser");
    expect_page_back(*host, mark);
    EXPECT_TRUE(any_after(*host, mark, "webview browser-exited"));
    EXPECT_EQ(any_after(*host, mark, "webview controller refused browser-leaving"), round.refused_once);
    EXPECT_FALSE(any_after(*host, mark, "message "));
    quit(*host);
  }
}

// The render process dies before the page's first document (an error page then stands in for about:blank), or its
// error page's content arrives only after the page was asked for again: either way the page's own document is the
// one that loads, hears events and has its calls answered.
TEST_F(ViewTest, AfterARenderProcessEndsThePagesOwnDocumentComesBackWhateverTheErrorPageDoes) {
  {
    SCOPED_TRACE("before the first document");
    auto host = start("hold-controller");
    ASSERT_TRUE(host->wait_for("setup done"));
    EXPECT_TRUE(host->ask("webview fail render-early", "webview fail "));
    const size_t mark = host->lines().size();
    host->send("webview controller");
    EXPECT_TRUE(after(*host, mark, "webview document error-page about:blank"));
    expect_page_back(*host, mark);
    quit(*host);
  }
  {
    SCOPED_TRACE("an error page that arrives late");
    auto host = start_ready(VELMORA_TEST_VIEW, "error-page-late");
    const size_t mark = host->lines().size();
    host->send("webview process-failed render");
    ASSERT_TRUE(after(*host, mark, "webview error-page-completed " + page)) << testing::PrintToString(host->lines());
    expect_page_back(*host, mark);
    quit(*host);
  }
}

// A page that comes back after its process ended starts idle: the connection is stopped and the user's proxy
// values are back before it comes, and the program goes on.
TEST_F(ConnectedViewTest, APageBackAfterItsProcessEndedFindsTheConnectionStoppedAndTheProxyBack) {
  for (const char* process : {"render", "browser"}) {
    SCOPED_TRACE(process);
    auto host = start_connected();
    const size_t mark = host->lines().size();
    host->send(std::string("webview process-failed ") + process);
    expect_page_back(*host, mark);
    connected.expect_put_back();
    quit(*host);
  }
}

// The dead document's connect under way is undone, and the one it queued behind it never starts a sidecar.
TEST_F(ConnectedViewTest, TheConnectsOfADocumentThatIsGoneLeaveNoTunnel) {
  for (const char* process : {"render", "browser"}) {
    SCOPED_TRACE(process);
    const std::filesystem::path queued = scratch.root() / (std::string(process) + "-queued-record.json");
    std::filesystem::remove(connected.record());
    auto host = start_ready(connected.executable());
    const size_t mark = host->lines().size();
    host->send("webview post " + call_message(1, "connection_connect", connected.connect_args(3000)));
    host->send("webview post " + call_message(2, "connection_connect", connected.connect_args(0, queued)));
    const long sidecar = testing_support::wait_for_record(connected.record())["pid"];
    host->send(std::string("webview process-failed ") + process);
    EXPECT_TRUE(after(*host, mark, "call connection_connect error \"" + std::string(commands::connect_refused_page_gone) +
                                       "\""))
        << testing::PrintToString(host->lines());
    expect_page_back(*host, mark);
    EXPECT_EQ(testing_support::proxy_values(), (testing_support::ProxyValues{1, "corp.example:3128", "*.corp"}));
    EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
    EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
    EXPECT_FALSE(std::filesystem::exists(queued)) << "the queued connect started a sidecar";
    quit(*host);
  }
}

// The third failure within a minute ends the program while the page has a connect under way and another queued:
// the one under way is undone, the queued one is refused as the program quits, and the window is hidden, all
// before the message, which stands in front, also when the user starts the program again.
TEST_F(ConnectedViewTest, AnEndingRefusesAQueuedConnectAndLeavesOnlyTheMessageInFront) {
  test_support::ScopedEnv box("VELMORA_TEST_MESSAGE_BOX", "1");
  auto host = start_ready(connected.executable());
  for (int round = 0; round < 2; ++round) {
    const size_t mark = host->lines().size();
    host->send("webview process-failed render");
    ASSERT_TRUE(after(*host, mark, "webview document " + page)) << testing::PrintToString(host->lines());
  }
  const std::filesystem::path queued = scratch.root() / "queued-record.json";
  const size_t mark = host->lines().size();
  host->send("webview post " + call_message(1, "connection_connect", connected.connect_args(3000)));
  host->send("webview post " + call_message(2, "connection_connect", connected.connect_args(0, queued)));
  const long sidecar = testing_support::wait_for_record(connected.record())["pid"];
  host->send("webview process-failed render");
  ASSERT_THAT(after(*host, mark, "message "), Optional("message " + std::string(page_keeps_failing_message)));
  EXPECT_TRUE(after(*host, mark, "call connection_connect error \"" + std::string(commands::connect_refused_quitting) + "\""))
      << testing::PrintToString(host->lines());
  EXPECT_EQ(testing_support::proxy_values(), (testing_support::ProxyValues{1, "corp.example:3128", "*.corp"}));
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  EXPECT_FALSE(testing_support::process_alive(sidecar));
  EXPECT_FALSE(std::filesystem::exists(queued)) << "the queued connect started a sidecar";
  EXPECT_THAT(host->ask("window", "window "), Optional(StartsWith("window visible=0")));

  HostProcess second(connected.executable());
  EXPECT_THAT(second.wait_exit(), Optional(0u));
  EXPECT_THAT(after(*host, mark, "message-forward "), Optional(std::string("message-forward foreground")));
  EXPECT_THAT(host->ask("window", "window "), Optional(StartsWith("window visible=0")));
  EXPECT_FALSE(host->wait_exit(std::chrono::milliseconds(0))) << "the message no longer stands";
}

// A call of the page left unanswered when its render process ends: the reloaded page numbers its calls from 1
// again, and the old answer must not reach it.
TEST_F(ConnectedViewTest, AnAnswerGoesOnlyToTheDocumentThatAsked) {
  auto host = start_ready(connected.executable());
  const size_t mark = host->lines().size();
  EXPECT_TRUE(
      host->ask("webview post " + call_message(1, "connection_connect", connected.connect_args(3000)), "webview posted "));
  host->send("webview process-failed render");
  ASSERT_THAT(after(*host, mark, "webview document " + page), Optional("webview document " + page + " status=200 bridge=1"));
  const size_t reloaded = host->lines().size();
  host->send("webview post " + call_message(1, "app_info"));
  ASSERT_TRUE(after(*host, reloaded, "webview received "));
  // The connect either reached the engine before the page was lost, and was undone, or was refused.
  ASSERT_TRUE(after(*host, mark, "call connection_connect "));
  // Once the second call's answer is there, so would be any answer sent before it.
  host->send("webview post " + call_message(2, "app_info"));
  ASSERT_TRUE(after(*host, reloaded, R"(webview received {"id":2)"));
  const std::vector<std::string> received = lines_after(*host, mark, "webview received ");
  ASSERT_EQ(received.size(), 2u) << testing::PrintToString(received);
  const json answer = json::parse(json::parse(received[0].substr(std::string("webview received ").size()))["reply"].get<std::string>());
  EXPECT_EQ(answer["value"]["version"], "0.1.0") << received[0];
  quit(*host);
  connected.expect_put_back();
}

}  // namespace
#endif
