/*
 * Drives the Windows host as a child process with its test control switched on by an environment
 * variable, sending commands on its input and matching the lines it prints. Each case starts a
 * host and waits for its setup line. It checks the window, tray, page calls, the registry scheme
 * or a second start, then quits from the tray and expects exit code zero. ConnectedHostTest adds a
 * copied program that connects before quitting, to check that the proxy and sidecar are put back.
 */
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <variant>

#include "config.hpp"
#include "os/registry.hpp"
#include "platform/win/registry_values.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"
#include "win32/connected_host.hpp"
#include "win32/host_process.hpp"

// The Windows host as a process: its start, its window and tray, a second start and quitting. The page's view is a
// stand-in (WebView2 cannot run under Wine) that reports what the host asks of it; everything else is real.
namespace {

using nlohmann::json;
using testing_support::Scratch;
using ::testing::Optional;
using ::testing::StartsWith;

// Reads a registry value as text; nullopt when either opening the key or querying the value fails,
// so tests can assert absence.
std::optional<std::string> registry_text(const std::string& key, const std::string& name) {
  auto opened = os::registry::open_for_reading(key);
  if (!std::holds_alternative<os::registry::Key>(opened)) return std::nullopt;
  auto value = os::registry::query_value(std::get<os::registry::Key>(opened), name);
  if (!std::holds_alternative<os::registry::Value>(value)) return std::nullopt;
  return platform::win::decode_text(std::get<os::registry::Value>(value));
}

class HostTest : public ::testing::Test {
 protected:
  // The variable is set before any HostProcess is made, so each child inherits it and runs with
  // its test control on.
  HostTest() : control_("VELMORA_TEST_CONTROL", "1") {}

  // If setup done does not appear within the default 20 s, the case fails with every output line
  // so far; the host is returned either way.
  std::unique_ptr<HostProcess> start_ready(const std::filesystem::path& executable = VELMORA_TEST_HOST) {
    auto host = std::make_unique<HostProcess>(executable);
    EXPECT_TRUE(host->wait_for("setup done")) << testing::PrintToString(host->lines());
    return host;
  }

  // A missing answer becomes a text that no StartsWith check matches.
  static std::string window(HostProcess& host) { return host.ask("window", "window ").value_or("no answer"); }

  Scratch scratch;
  test_support::ScopedEnv control_;
};

TEST_F(HostTest, StartsInOrderRegistersTheSchemeAndShowsTheWindow) {
  // Deleting the scheme key first makes the registry checks below prove that this start wrote it.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\velmora");
  auto host = start_ready();
  std::vector<std::string> steps;
  // Keeps the startup steps in printed order, with the 5-character "step " prefix cut off.
  for (const std::string& line : host->lines()) {
    if (line.starts_with("step ")) steps.push_back(line.substr(5));
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"single-instance", "engine", "http-client", "state", "context", "window",
                                             "page", "url-scheme", "tray", "orphan-check"}));
  EXPECT_THAT(window(*host), StartsWith("window visible=1 minimized=0"));

  // The expected command path is the absolute host path with backslashes, in double quotes, as the
  // registry entries hold it.
  const std::string exe =
      std::string("\"").append(std::filesystem::absolute(VELMORA_TEST_HOST).make_preferred().string()).append("\"");
  EXPECT_THAT(registry_text("Software\\Classes\\velmora", ""), Optional(std::string("URL:Velmora")));
  // The URL Protocol value must exist and be empty.
  EXPECT_THAT(registry_text("Software\\Classes\\velmora", "URL Protocol"), Optional(std::string("")));
  EXPECT_THAT(registry_text("Software\\Classes\\velmora\\DefaultIcon", ""), Optional(exe + ",0"));
  EXPECT_THAT(registry_text("Software\\Classes\\velmora\\shell\\open\\command", ""), Optional(exe + " \"%1\""));
  // Quitting from the tray must end the process with 0 within 20 s, or the case fails.
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, TheTrayHasTheTooltipAndTheThreeItemsInOrder) {
  auto host = start_ready();
  EXPECT_THAT(host->ask("tray-menu", "tray-menu "),
              Optional(std::string("tray-menu 澄舟 Velmora · 回国加速|show=显示主窗口|disconnect=断开连接|quit=退出")));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, TheTrayIconComesBackWhenExplorerRestarts) {
  auto host = start_ready();
  // explorer-restart answers only once done, so the second query sees the state after the restart.
  EXPECT_THAT(host->ask("tray-icon", "tray-icon "), Optional(std::string("tray-icon shown")));
  EXPECT_TRUE(host->ask("explorer-restart", "explorer-restart done"));
  EXPECT_THAT(host->ask("tray-icon", "tray-icon "), Optional(std::string("tray-icon shown")));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, MinimizeAndCloseHideToTheTrayAndEveryWayBackShowsTheWindowRestored) {
  auto host = start_ready();
  struct Case {
    const char* hide;
    const char* show;
  };
  // Each way to hide is paired with a way back. The window must be hidden after hiding, so
  // minimize also ends in the tray, and visible and not minimized after showing.
  const Case cases[] = {
      {"minimize", "tray show"},
      {"minimize", "tray-click left"},
      {"close", "tray show"},
      {"close", "tray-click left"},
      {R"(page-call {"command":"plugin:window|minimize","args":{}})", "tray show"},
      {R"(page-call {"command":"plugin:window|close","args":{}})", "tray show"},
  };
  for (const Case& round : cases) {
    SCOPED_TRACE(std::string(round.hide) + " then " + round.show);
    host->send(round.hide);
    EXPECT_THAT(window(*host), StartsWith("window visible=0"));
    host->send(round.show);
    EXPECT_THAT(window(*host), StartsWith("window visible=1 minimized=0"));
  }
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, OnlyALeftClickOnTheTrayIconShowsTheWindow) {
  auto host = start_ready();
  // The window is hidden first; the right and double clicks are awaited through their done lines
  // so each window check follows their handling.
  host->send("close");
  for (const char* click : {"tray-click right", "tray-click double"}) {
    SCOPED_TRACE(click);
    EXPECT_TRUE(host->ask(click, std::string(click) + " done"));
    EXPECT_THAT(window(*host), StartsWith("window visible=0"));
  }
  EXPECT_TRUE(host->ask("tray-click left", "tray-click left done"));
  EXPECT_THAT(window(*host), StartsWith("window visible=1"));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, TheDisconnectItemSendsTheEventToThePage) {
  auto host = start_ready();
  // The prefix catches the first script the page is given after the tray item.
  EXPECT_THAT(host->ask("tray disconnect", "page-eval "),
              Optional(std::string(
                  R"(page-eval window.__VELMORA_EVENTS__ && window.__VELMORA_EVENTS__("tray-disconnect",null);)")));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, TheWindowCommandsOfThePageAnswerAndOthersAreRefused) {
  auto host = start_ready();
  EXPECT_THAT(host->ask(R"(page-call {"command":"plugin:window|is_decorated","args":{}})", "call "),
              Optional(std::string("call plugin:window|is_decorated ok false")));
  // The host starts restored, so this toggle maximizes and is_maximized then answers true.
  EXPECT_THAT(host->ask(R"(page-call {"command":"plugin:window|toggle_maximize","args":{}})", "call "),
              Optional(std::string("call plugin:window|toggle_maximize ok null")));
  EXPECT_THAT(host->ask(R"(page-call {"command":"plugin:window|is_maximized","args":{}})", "call "),
              Optional(std::string("call plugin:window|is_maximized ok true")));
  EXPECT_THAT(host->ask(R"(page-call {"command":"plugin:window|title","args":{}})", "call "),
              Optional(std::string(R"(call plugin:window|title ok "澄舟 Velmora")")));
  // set_size is not among the window commands the host answers, so it gets an error line.
  EXPECT_THAT(host->ask(R"(page-call {"command":"plugin:window|set_size","args":{}})", "call "),
              Optional(StartsWith("call plugin:window|set_size error")));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

// The page's bounds as the host last gave them to the view (left, top, right, bottom), once the command is done.
std::vector<long> page_bounds_after(HostProcess& host, const std::string& command) {
  // The window query only waits until the host has handled the command before the bounds are read.
  host.send(command);
  EXPECT_TRUE(host.ask("window", "window "));
  std::vector<long> bounds(4, -1);
  // Scans every line so the last page-bounds line wins; the bounds stay -1 if none was printed.
  for (const std::string& line : host.lines()) {
    if (line.starts_with("page-bounds ")) {
      std::sscanf(line.c_str(), "page-bounds %ld %ld %ld %ld", &bounds[0], &bounds[1], &bounds[2], &bounds[3]);
    }
  }
  return bounds;
}

// A window command's answer, which is JSON.
json window_answer(HostProcess& host, const std::string& command) {
  // Without an answer, the text still parses, to an empty object.
  const std::string text = host.ask(R"(page-call {"command":"plugin:window|)" + command + R"(","args":{}})",
                                    "call plugin:window|" + command + " ok ")
                               .value_or("no answer {}");
  // Parses from the first brace or bracket, past the "call ... ok " prefix.
  return json::parse(text.substr(text.find_first_of("{[")));
}

// The page's view stops a frame-thick strip below the top of the client area, where the top edge is grabbed to
// resize, while the window is restored; maximized, the page fills the client area.
TEST_F(HostTest, TheTopEdgeStaysFreeForResizingUnlessTheWindowIsMaximized) {
  auto host = start_ready();
  const std::string toggle = R"(page-call {"command":"plugin:window|toggle_maximize","args":{}})";
  // The first toggle maximizes and the second restores.
  const std::vector<long> maximized = page_bounds_after(*host, toggle);
  json client = window_answer(*host, "inner_size");
  EXPECT_EQ(maximized, (std::vector<long>{0, 0, client["width"].get<long>(), client["height"].get<long>()}));

  const std::vector<long> restored = page_bounds_after(*host, toggle);
  client = window_answer(*host, "inner_size");
  EXPECT_GT(restored[1], 0) << "no strip over the page";
  EXPECT_LT(restored[1], 40) << "more than a frame's thickness";
  EXPECT_EQ(restored, (std::vector<long>{0, restored[1], client["width"].get<long>(), client["height"].get<long>()}));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

// Windows tells a window that reaches a monitor of another scale with WM_DPICHANGED and a suggested rectangle; Wine
// has one scale only, so the test control sends the message as Windows would, for a 125 % monitor. There the page's
// minimum of 860 × 560 logical pixels is 1075 × 700 device pixels.
TEST_F(HostTest, OnAMonitorOfAnotherScaleTheWindowTakesTheSuggestedPlaceButKeepsThePagesMinimum) {
  auto host = start_ready();
  const json size = window_answer(*host, "outer_size");
  // The present outer size scaled by 5/4 is the size at 125 %; for example, 1100 × 700 becomes
  // 1375 × 875.
  const long width = size["width"].get<long>() * 5 / 4;
  const long height = size["height"].get<long>() * 5 / 4;
  struct Case {
    const char* name;
    long left, top, width, height;
    bool taken_as_it_is;
  };
  // The second suggestion, 900 × 600, is below the 1075 × 700 device minimum, so only its position
  // has to be kept.
  const Case cases[] = {
      {"the window scaled with the monitor", 40, 30, width, height, true},
      {"a suggestion short of the page's minimum", 20, 10, 900, 600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 120 is 96 × 1.25, the DPI for 125 %, followed by the suggested left, top, right and bottom.
    const std::vector<long> page =
        page_bounds_after(*host, "dpi-changed 120 " + std::to_string(c.left) + " " + std::to_string(c.top) + " " +
                                     std::to_string(c.left + c.width) + " " + std::to_string(c.top + c.height));
    EXPECT_EQ(window_answer(*host, "outer_position"), json({{"x", c.left}, {"y", c.top}}));
    const json placed = window_answer(*host, "outer_size");
    if (c.taken_as_it_is) {
      EXPECT_EQ(placed, json({{"width", c.width}, {"height", c.height}}));
    }
    // In both cases the page's own bounds, as last given to the view, must reach the minimum.
    EXPECT_GE(page[2] - page[0], 1075) << placed;
    EXPECT_GE(page[3] - page[1], 700) << placed;
  }
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, ASecondStartHandsItsLinkOverShowsTheWindowAndEndsWithZero) {
  auto host = start_ready();
  host->send("close");
  EXPECT_THAT(window(*host), StartsWith("window visible=0"));
  // The second start gets a link argument and must exit with 0 after handing it to the running
  // host.
  HostProcess second(VELMORA_TEST_HOST, {"velmora://open?from=test"});
  EXPECT_THAT(second.wait_exit(), Optional(0u));
  // Waits 200 ms for a line that never comes, so the reader has collected the second process's
  // last output before it is compared.
  second.wait_for("never", std::chrono::milliseconds(200));
  // Before it hands over, the second start lets the running one bring its window forward.
  EXPECT_EQ(second.lines(), (std::vector<std::string>{"step single-instance",
                                                      "allow-foreground " + std::to_string(host->id())}));
  EXPECT_TRUE(host->wait_for("second-instance"));
  EXPECT_THAT(window(*host), StartsWith("window visible=1 minimized=0"));
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
}

TEST_F(HostTest, WithoutThePageEngineTheStartEndsWithAMessageBeforeChangingAnything) {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\velmora");
  // The variable is set before the host starts, so its engine check fails.
  test_support::ScopedEnv missing("VELMORA_TEST_NO_ENGINE", "1");
  HostProcess host(VELMORA_TEST_HOST);
  EXPECT_THAT(host.wait_exit(), Optional(1u));
  EXPECT_THAT(host.wait_for("message "), Optional(::testing::HasSubstr("WebView2")));
  // A zero limit checks only lines already read: the start must have stopped before its
  // http-client step.
  EXPECT_FALSE(host.wait_for("step http-client", std::chrono::milliseconds(0)));
  // Nothing may be written: neither the scheme key nor the data folder.
  EXPECT_FALSE(registry_text("Software\\Classes\\velmora", ""));
  EXPECT_FALSE(std::filesystem::exists(config::data_dir()));
}

#ifdef VELMORA_APP
// The product itself: under Wine there is no WebView2 runtime, so its real loader says so.
TEST_F(HostTest, TheProductWithoutTheWebView2RuntimeTellsTheUserAndEndsWithOne) {
  // Runs the same checks on the product program itself, with no variable forcing the failure.
  HostProcess app(VELMORA_APP);
  EXPECT_THAT(app.wait_exit(), Optional(1u));
  EXPECT_THAT(app.wait_for("message "), Optional(::testing::HasSubstr("WebView2")));
  EXPECT_FALSE(app.wait_for("step http-client", std::chrono::milliseconds(0)));
}
#endif

// Quitting while connected, from the tray and by the end of the Windows session: the sidecar stops, the user's
// proxy values come back, and the process ends with zero.
class ConnectedHostTest : public HostTest {
 protected:
  // Base members are built first, so scratch and the control variable exist before the program is
  // copied.
  ConnectedHostTest() : connected(scratch, VELMORA_TEST_HOST) {}

  // Starts the copied program, so the sidecar lies beside it, and then connects.
  std::unique_ptr<HostProcess> start_connected() {
    auto host = start_ready(connected.executable());
    connected.connect(*host);
    return host;
  }

  ConnectedHost connected;
};

TEST_F(ConnectedHostTest, QuittingFromTheTrayStopsTheSidecarAndRestoresTheProxy) {
  auto host = start_connected();
  host->send("tray quit");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
  // Checked after exit: the host must have stopped the sidecar and restored the proxy before
  // ending.
  connected.expect_put_back();
}

TEST_F(ConnectedHostTest, TheEndOfTheWindowsSessionStopsTheSidecarAndRestoresTheProxy) {
  auto host = start_connected();
  // The same checks as the tray quit, but with the Windows session ending instead.
  host->send("end-session");
  EXPECT_THAT(host->wait_exit(), Optional(0u));
  connected.expect_put_back();
}

}  // namespace
