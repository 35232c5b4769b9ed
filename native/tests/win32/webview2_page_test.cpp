#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "build_info.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"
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

std::string call_message(int id, const std::string& command) {
  return json{{"id", id}, {"request", json{{"command", command}, {"args", json::object()}}.dump()}}.dump();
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
  static std::unique_ptr<HostProcess> start_ready(const std::filesystem::path& executable = VELMORA_TEST_VIEW) {
    auto host = start("", executable);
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
                            Case{"controller-fails", true}, Case{"filter-fails", true}, Case{"navigate-fails", true}}) {
    SCOPED_TRACE(round.switches);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\velmora");
    auto host = start(round.switches);
    EXPECT_THAT(host->wait_exit(), Optional(1u));
    // The message is the last line; once it has been read, so have all before it.
    EXPECT_TRUE(host->wait_for("message "));
    const std::vector<std::string> lines = host->lines();
    const auto message = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("message Velmora 无法启动 WebView2：无法创建 WebView2 ");
    });
    ASSERT_NE(message, lines.end()) << testing::PrintToString(lines);
    const auto removed = std::find(lines.begin(), lines.end(), "tray-icon removed");
    if (round.after_setup) {
      EXPECT_LT(removed, message) << testing::PrintToString(lines);
    } else {
      EXPECT_EQ(removed, lines.end());
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "step url-scheme"), lines.end());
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

}  // namespace
#endif
