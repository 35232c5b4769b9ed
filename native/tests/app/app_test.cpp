#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app_process.hpp"
#include "app/desktop_session.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "json_read.hpp"
#include "support/fake_sidecar.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"

// The desktop app itself, started under its own display and session bus: start-up, a second start, the tray's
// quit while connected, a kill while connected, a crashing page, and the checks on what the page may call.
namespace {

using nlohmann::json;
using testing_support::ProxyValues;
using testing_support::proxy_values;

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new DesktopSession);

const std::string loaded_line = "loaded velmora-app://localhost/index.html";

// A page call through the bridge, written as the body of an async function, that reports how it settled.
std::string settle(const std::string& call) {
  return "try { return {resolved: await " + call + "}; } catch (error) { return {rejected: error}; }";
}

std::string invoke(const std::string& command, const json& args = json::object()) {
  return "window.__VELMORA__.invoke(" + json(command).dump() + ", " + args.dump() + ")";
}

json eval_json(AppProcess& app, const std::string& body) {
  const std::string answer = app.eval(body);
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  return answer.starts_with("ok ") ? json::parse(answer.substr(3), nullptr, false) : json();
}

// The app's page process (WebKit's web process, a child of the app) other than those already killed, once there is
// one. A killed one lingers as a zombie until the app reaps it, without a command line.
std::optional<pid_t> page_process(pid_t app, const std::vector<pid_t>& killed) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const pid_t pid = std::stoi(name);
    if (std::find(killed.begin(), killed.end(), pid) != killed.end()) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so the fields count from its end.
    const std::string stat = test_support::file_text(entry.path() / "stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string state;
    pid_t parent = 0;
    if (!(fields >> state >> parent) || parent != app) continue;
    const std::string command = test_support::file_text(entry.path() / "cmdline");
    if (std::string_view(command.c_str()).ends_with("/WebKitWebProcess")) return pid;
  }
  return std::nullopt;
}

// Kills the page's process as a crash would end it, and waits until the app has seen it go.
void crash_page(AppProcess& app, std::vector<pid_t>& killed) {
  std::optional<pid_t> process;
  ASSERT_TRUE(testing_support::eventually([&] { return (process = page_process(app.pid(), killed)).has_value(); }));
  ASSERT_EQ(::kill(*process, SIGKILL), 0);
  killed.push_back(*process);
  EXPECT_TRUE(app.wait_for("page-terminated crashed"));
}

class AppTest : public ::testing::Test {
 protected:
  AppTest() {
    std::filesystem::create_directories(runtime_dir());
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  }

  std::filesystem::path runtime_dir() const { return scratch.root() / "runtime"; }

  std::unique_ptr<AppProcess> start(const std::vector<std::string>& args = {},
                                    const std::filesystem::path& executable = VELMORA_APP) {
    return std::make_unique<AppProcess>(executable, args,
                                        scratch.root() / ("app-" + std::to_string(++starts) + ".stderr"));
  }

  // Started, set up, and the page loaded with the bridge in place. An app that does not get there ends the test at
  // once, with what the app wrote to its standard error.
  std::unique_ptr<AppProcess> start_ready(const std::filesystem::path& executable = VELMORA_APP) {
    auto app = start({}, executable);
    if (app->wait_for(loaded_line) && app->wait_for("setup done")) return app;
    const std::optional<int> code = app->wait_exit(std::chrono::milliseconds(0));
    const std::string state = code ? "ended with " + std::to_string(*code) : "still running";
    throw std::runtime_error("the app did not start (" + state + "); its standard error:\n" + stderr_of(starts));
  }

  std::string stderr_of(int start_number) const {
    return test_support::file_text(scratch.root() / ("app-" + std::to_string(start_number) + ".stderr"));
  }

  testing_support::Scratch scratch;
  test_support::ScopedEnv runtime{"XDG_RUNTIME_DIR", scratch.root() / "runtime"};
  int starts = 0;
};

TEST_F(AppTest, StartsAndThePageGetsItsAnswersThroughTheBridge) {
  auto app = start_ready();

  const json info = eval_json(*app, "return await " + invoke("app_info") + ";");
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["dataDir"], config::data_dir().string());
  EXPECT_TRUE(app->wait_for("call app_info ok {"));

  const json page = eval_json(*app,
                              "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
                              "return {title: document.title, sheets: document.styleSheets.length,"
                              " root: document.getElementById('root') !== null, width: innerWidth, height: innerHeight,"
                              " frozen: Object.isFrozen(window.__VELMORA__)};");
  EXPECT_EQ(page, json({{"title", "澄舟 Velmora"}, {"sheets", 1}, {"root", true}, {"width", 890}, {"height", 612},
                        {"frozen", true}}));

  std::filesystem::create_directories(VELMORA_SCREENSHOT_DIR);
  const std::string shot = std::string(VELMORA_SCREENSHOT_DIR) + "/app-start.png";
  EXPECT_EQ(std::system(("import -window root " + shot).c_str()), 0);
  EXPECT_GT(std::filesystem::file_size(shot), 0u);

  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

// The page view hands the router the whole message: a NUL in it does not end it early.
TEST_F(AppTest, APageMessageWithARawNulIsRefusedWhole) {
  auto app = start_ready();
  const std::string request = R"({"command":"app_info","args":{}})" + std::string(1, '\0') + R"({"x":1})";
  const json reply = eval_json(*app, "return JSON.parse(await window.webkit.messageHandlers.velmora.postMessage(" +
                                         json(request).dump() + "));");
  EXPECT_EQ(reply, json({{"ok", false}, {"value", "请求不是有效的 JSON：" + json_read::value(request).error()}}));
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(AppTest, ASecondStartHandsItsLinkOverShowsTheWindowAndEndsWithZero) {
  auto first = start_ready();
  // The page's close control hides the window to the tray.
  EXPECT_EQ(eval_json(*first, settle(invoke("plugin:window|close")) + ""), json({{"resolved", nullptr}}));
  EXPECT_EQ(eval_json(*first, "return await " + invoke("plugin:window|is_visible") + ";"), false);

  auto second = start({"velmora://auth/callback?code=abc"});
  EXPECT_EQ(second->wait_exit(), 0) << stderr_of(2);
  EXPECT_THAT(second->lines(), ::testing::IsEmpty()) << "no window, page or setup of its own";

  json visible = false;
  for (int i = 0; i < 50 && visible != json(true); ++i) {
    visible = eval_json(*first, "return await " + invoke("plugin:window|is_visible") + ";");
  }
  EXPECT_EQ(visible, true);
  first->send("tray quit");
  EXPECT_EQ(first->wait_exit(), 0);
}

// The text a command writes to its standard output.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  ::pclose(pipe);
  return text;
}

// Whether one of the process's windows is mapped where the user sees it, as the window manager reports it: listed
// among the managed windows and viewable (a minimized or hidden window is neither).
bool on_screen_under_window_manager(pid_t pid) {
  const std::string clients = output_of("xprop -root _NET_CLIENT_LIST");
  const std::size_t list = clients.find('#');
  if (list == std::string::npos) return false;
  std::istringstream ids(clients.substr(list + 1));
  for (std::string id; std::getline(ids >> std::ws, id, ',');) {
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
    const std::string owner = output_of("xprop -id " + id + " _NET_WM_PID");
    if (owner.find("= " + std::to_string(pid) + "\n") == std::string::npos) continue;
    if (output_of("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos) return true;
  }
  return false;
}

bool under_window_manager() {
  const char* window_manager = std::getenv("VELMORA_TEST_WINDOW_MANAGER");
  return window_manager != nullptr && *window_manager != '\0';
}

// The window "main" and the hiding to the tray, with and without a window manager (which alone really minimizes).
class AppWindowTest : public AppTest {
 protected:
  // Shown, not minimized, and under a window manager also on the screen.
  bool shown(AppProcess& app) {
    const json state = eval_json(app, "return {visible: await " + invoke("plugin:window|is_visible") +
                                          ", minimized: await " + invoke("plugin:window|is_minimized") + "};");
    if (state != json({{"visible", true}, {"minimized", false}})) return false;
    return !under_window_manager() || on_screen_under_window_manager(app.pid());
  }
  bool hidden(AppProcess& app) {
    const json visible = eval_json(app, "return await " + invoke("plugin:window|is_visible") + ";");
    return visible == json(false) && (!under_window_manager() || !on_screen_under_window_manager(app.pid()));
  }
  // Shown within the time, and still shown a moment later: a window hidden again at once does not count.
  bool comes_back(AppProcess& app) {
    if (!testing_support::eventually([&] { return shown(app); }, std::chrono::seconds(10))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return shown(app);
  }
  // Brings the window back the way the user's n-th attempt does: the tray's item, a second start, an opened link.
  void show_again(AppProcess& app, int attempt) {
    switch (attempt % 3) {
      case 0:
        app.send("tray show");
        break;
      case 1:
        EXPECT_EQ(start()->wait_exit(), 0);
        break;
      default:
        EXPECT_EQ(start({"velmora://auth/callback?code=abc"})->wait_exit(), 0);
        break;
    }
  }
};

TEST_F(AppWindowTest, EveryShowBringsBackAWindowHiddenByMinimizeOrClose) {
  auto app = start_ready();
  ASSERT_TRUE(testing_support::eventually([&] { return shown(*app); }, std::chrono::seconds(10)));
  // Without a window manager nothing minimizes a window: there only the close control is tried.
  std::vector<std::string> controls = {"plugin:window|close"};
  if (under_window_manager()) controls.insert(controls.begin(), "plugin:window|minimize");
  for (const std::string& control : controls) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      SCOPED_TRACE(control + ", attempt " + std::to_string(attempt));
      EXPECT_EQ(eval_json(*app, settle(invoke(control))), json({{"resolved", nullptr}}));
      ASSERT_TRUE(testing_support::eventually([&] { return hidden(*app); }, std::chrono::seconds(10)));
      show_again(*app, attempt);
      ASSERT_TRUE(comes_back(*app));
    }
  }
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(AppWindowTest, ShowingAWindowThatIsAlreadyShownKeepsItShown) {
  auto app = start_ready();
  ASSERT_TRUE(testing_support::eventually([&] { return shown(*app); }, std::chrono::seconds(10)));
  for (int attempt = 0; attempt < 3; ++attempt) show_again(*app, attempt);
  EXPECT_TRUE(comes_back(*app));
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

// A tray of the XEmbed kind (trayer) on the suite's display, where the app's icon docks when the desktop has no
// StatusNotifier host; ended with the object.
class XembedTray {
 public:
  XembedTray() {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null_device = ::open("/dev/null", O_WRONLY);
      ::dup2(null_device, 1);
      ::dup2(null_device, 2);
      ::execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~XembedTray() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

  // The middle of the app's icon once it is docked in the tray (the icon's window has the tray icon's title).
  std::optional<std::pair<int, int>> icon() const {
    std::istringstream ids(output_of("xdotool search --name '^澄舟 Velmora · 回国加速$'"));
    for (std::string id; ids >> id;) {
      std::istringstream shell(output_of("xdotool getwindowgeometry --shell " + id));
      std::map<std::string, int> values;
      for (std::string line; std::getline(shell, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
      }
      // Docked: inside the tray at the top of the screen, not a stray window of its own.
      if (values["WIDTH"] > 1 && values["HEIGHT"] > 1 && values["Y"] < 24) {
        return std::pair{values["X"] + values["WIDTH"] / 2, values["Y"] + values["HEIGHT"] / 2};
      }
    }
    return std::nullopt;
  }

  static void click(std::pair<int, int> at, int button) {
    EXPECT_EQ(std::system(("xdotool mousemove " + std::to_string(at.first) + " " + std::to_string(at.second) +
                           " click " + std::to_string(button))
                              .c_str()),
              0);
  }

 private:
  pid_t pid_ = -1;
};

// Without a StatusNotifier host: the middle click on the icon shows the window, as the left click does on Windows;
// the left click opens the menu, whose first item shows it too.
TEST_F(AppWindowTest, TheTrayIconsMiddleClickShowsTheWindowAndItsLeftClickOpensTheMenu) {
  XembedTray tray;
  auto app = start_ready();
  ASSERT_TRUE(testing_support::eventually([&] { return shown(*app); }, std::chrono::seconds(10)));
  std::optional<std::pair<int, int>> icon;
  ASSERT_TRUE(testing_support::eventually([&] { return (icon = tray.icon()).has_value(); }, std::chrono::seconds(10)));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(eval_json(*app, settle(invoke("plugin:window|close"))), json({{"resolved", nullptr}}));
    ASSERT_TRUE(testing_support::eventually([&] { return hidden(*app); }, std::chrono::seconds(10)));
    XembedTray::click(*icon, 2);
    ASSERT_TRUE(comes_back(*app));
  }

  EXPECT_EQ(eval_json(*app, settle(invoke("plugin:window|close"))), json({{"resolved", nullptr}}));
  ASSERT_TRUE(testing_support::eventually([&] { return hidden(*app); }, std::chrono::seconds(10)));
  XembedTray::click(*icon, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(hidden(*app)) << "the left click opens the menu and shows nothing by itself";
  EXPECT_EQ(std::system("xdotool key --delay 100 Down Return"), 0);
  EXPECT_TRUE(comes_back(*app));
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

// A StatusNotifier watcher with a host on the suite's bus, as a desktop's panel has one; ended with the object.
class StatusNotifierHost {
 public:
  explicit StatusNotifierHost(std::filesystem::path registered) : registered_(std::move(registered)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string script = std::string(VELMORA_TEST_SOURCES) + "/app/status_notifier_watcher.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), registered_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~StatusNotifierHost() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  StatusNotifierHost(const StatusNotifierHost&) = delete;
  StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;

  // The bus name and object path of the first item that registered, once one has.
  std::optional<std::pair<std::string, std::string>> item() const {
    std::istringstream lines(test_support::file_text(registered_));
    std::string name;
    std::string path;
    if (!(lines >> name >> path)) return std::nullopt;
    return std::pair{name, path};
  }

 private:
  std::filesystem::path registered_;
  pid_t pid_ = -1;
};

// With a StatusNotifier host the app's icon is the host's item; the host's secondary activation (its middle click)
// shows the window.
TEST_F(AppWindowTest, AStatusNotifierHostsSecondaryActivationShowsTheWindow) {
  StatusNotifierHost host(scratch.root() / "registered-items");
  auto app = start_ready();
  ASSERT_TRUE(testing_support::eventually([&] { return shown(*app); }, std::chrono::seconds(10)));
  std::optional<std::pair<std::string, std::string>> item;
  ASSERT_TRUE(testing_support::eventually([&] { return (item = host.item()).has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(eval_json(*app, settle(invoke("plugin:window|close"))), json({{"resolved", nullptr}}));
  ASSERT_TRUE(testing_support::eventually([&] { return hidden(*app); }, std::chrono::seconds(10)));
  EXPECT_EQ(std::system(("gdbus call --session --dest " + item->first + " --object-path " + item->second +
                         " --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null")
                            .c_str()),
            0);
  EXPECT_TRUE(comes_back(*app));
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

// The indicator's own lookup of the session bus answering after its watch has found the StatusNotifier watcher, as
// on a loaded machine (here a preloaded stand-in holds that lookup's answer back): the item still registers with the
// watcher, and no proxy is made from a connection the indicator does not have yet.
TEST_F(AppWindowTest, TheItemRegistersWhenTheIndicatorsOwnBusLookupAnswersLast) {
  StatusNotifierHost host(scratch.root() / "registered-items");
  std::unique_ptr<AppProcess> app;
  {
    test_support::ScopedEnv late{"LD_PRELOAD", VELMORA_LATE_BUS_LOOKUP};
    app = start_ready();
  }
  EXPECT_TRUE(testing_support::eventually([&] { return host.item().has_value(); }, std::chrono::seconds(10)))
      << stderr_of(starts);
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0) << stderr_of(starts);
}

// A session bus double at a socket of the test's own that fails its clients in the way named (see
// session_bus_double.py); ended with the object.
class FailingSessionBus {
 public:
  FailingSessionBus(const std::filesystem::path& socket, const std::string& mode)
      : address_("unix:path=" + socket.string()) {
    std::string ready;
    pid_ = start_and_read_line(
        {"/usr/bin/python3", std::string(VELMORA_TEST_SOURCES) + "/app/session_bus_double.py", address_, mode}, ready);
  }
  ~FailingSessionBus() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  FailingSessionBus(const FailingSessionBus&) = delete;
  FailingSessionBus& operator=(const FailingSessionBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

// A session bus that closes the connection at once, refuses the authentication, or drops the connection once the
// app has greeted it: the app starts as it does without a bus, the window and the page up and the XEmbed icon in the
// desktop's tray, with no critical (each is fatal to the app under test), and ends with the tray's quit.
TEST_F(AppWindowTest, AFailingSessionBusStillGivesTheWindowThePageAndTheXembedIcon) {
  for (const std::string mode : {"close", "reject", "drop"}) {
    SCOPED_TRACE(mode);
    FailingSessionBus bus(scratch.root() / ("bus-" + mode), mode);
    test_support::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    XembedTray tray;
    auto app = start_ready();
    EXPECT_TRUE(testing_support::eventually([&] { return shown(*app); }, std::chrono::seconds(10)));
    EXPECT_TRUE(testing_support::eventually([&] { return tray.icon().has_value(); }, std::chrono::seconds(10)));
    app->send("tray quit");
    EXPECT_EQ(app->wait_exit(), 0) << stderr_of(starts);
    EXPECT_THAT(stderr_of(starts), ::testing::Not(::testing::HasSubstr("CRITICAL")));
  }
}

TEST_F(AppTest, TheTrayDisconnectItemReachesThePagesListenersWithNull) {
  auto app = start_ready();
  EXPECT_EQ(eval_json(*app,
                      "window.trayEvent = new Promise((seen) => { window.__VELMORA__.listen('tray-disconnect', seen)"
                      ".then((stop) => { window.stopListening = stop; window.listening = true; }); });"
                      "while (!window.listening) await new Promise((tick) => setTimeout(tick, 10));"
                      "return 'listening';"),
            "listening");
  app->send("tray disconnect");
  EXPECT_TRUE(app->wait_for("tray disconnect chosen"));
  EXPECT_EQ(eval_json(*app, "return {payload: await window.trayEvent};"), json({{"payload", nullptr}}));
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(AppTest, APageCallOutsideThePermissionTableIsRefusedAndChangesNothing) {
  auto app = start_ready();
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"plugin:window|set_size", {{"value", {{"Logical", {{"width", 300}, {"height", 200}}}}}}},
           {"plugin:window|set_title", {{"value", "x"}}},
           {"plugin:window|hide", json::object()},
           {"plugin:fs|read_text_file", {{"path", "/etc/passwd"}}},
           {"plugin:deep-link|get_current", json::object()}}) {
    const json outcome = eval_json(*app, settle(invoke(command, args)));
    EXPECT_EQ(outcome, json({{"rejected", "命令 " + command + " 不在允许列表中"}})) << command;
  }
  const json state = eval_json(*app, "return {title: await " + invoke("plugin:window|title") +
                                         ", visible: await " + invoke("plugin:window|is_visible") +
                                         ", size: [innerWidth, innerHeight]};");
  EXPECT_EQ(state, json({{"title", "澄舟 Velmora"}, {"visible", true}, {"size", {890, 612}}}));
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(AppTest, AnHttpRequestOutsideTheScopeIsRefusedBeforeAnyConnection) {
  testing_support::LoopbackServer server({std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")});
  auto app = start_ready();
  for (const std::string scheme : {"https", "http"}) {
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/v1/me";
    const json outcome = eval_json(
        *app, settle(invoke("plugin:http|fetch", {{"url", url}, {"method", "GET"}, {"headers", json::array()},
                                                  {"body", nullptr}})));
    EXPECT_EQ(outcome, json({{"rejected", "URL 不在允许的范围内：" + url}}));
  }
  EXPECT_EQ(server.connections(), 0);
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0);
}

TEST_F(AppTest, AFailedSchemeRegistrationEndsTheStartWithItsError) {
  // A file where the desktop entries' folder belongs.
  test_support::put_file(scratch.root() / "data" / "applications", "not a folder");
  auto app = start();
  EXPECT_EQ(app->wait_exit(), 101);
  EXPECT_THAT(stderr_of(1), ::testing::HasSubstr("Failed to setup app: "));
  EXPECT_FALSE(app->wait_for("setup done", std::chrono::milliseconds(0)));
}

// The connected app: the packaged layout (the executable with the stand-in sidecar and its geo data beside it),
// connected through the page, with the user's own proxy values saved before the tunnel took over.
class ConnectedAppTest : public AppTest {
 protected:
  ConnectedAppTest() : resources(scratch) {
    std::filesystem::copy_file(VELMORA_APP, resources.dir() / "VelmoraWin");
    testing_support::set_proxy_values(user);
  }

  std::unique_ptr<AppProcess> start_connected() {
    auto app = start_ready(resources.dir() / "VelmoraWin");
    const std::string config = testing_support::fake_config({{"record", record.string()}}).dump();
    EXPECT_EQ(eval_json(*app, settle(invoke("connection_connect", {{"configJson", config}}))),
              json({{"resolved", nullptr}}))
        << stderr_of(starts);
    EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp"}));
    sidecar = testing_support::wait_for_record(record)["pid"];
    EXPECT_TRUE(testing_support::process_alive(sidecar));
    return app;
  }

  testing_support::FakeSidecarResources resources;
  const ProxyValues user{1, "corp.example:3128", "*.corp"};
  const std::filesystem::path record = scratch.root() / "sidecar-record.json";
  long sidecar = 0;
};

TEST_F(ConnectedAppTest, QuittingFromTheTrayStopsTheSidecarRestoresTheProxyAndEndsWithZero) {
  auto app = start_connected();
  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0) << stderr_of(starts);
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
}

TEST_F(ConnectedAppTest, AKillWhileConnectedIsRepairedByTheNextStart) {
  auto app = start_connected();
  app->kill_hard();
  EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp"}));
  ASSERT_TRUE(std::filesystem::exists(config::proxy_backup_path()));

  auto next = start_ready(resources.dir() / "VelmoraWin");
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  next->send("tray quit");
  EXPECT_EQ(next->wait_exit(), 0);
}

// Ctrl-C in the terminal of `make run` (SIGINT) and a SIGTERM take the tray's quit path.
TEST_F(ConnectedAppTest, AStopSignalStopsTheSidecarRestoresTheProxyAndEndsWithZero) {
  for (int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    auto app = start_connected();
    ASSERT_EQ(::kill(app->pid(), number), 0);
    EXPECT_EQ(app->wait_exit(), 0) << stderr_of(starts);
    EXPECT_EQ(proxy_values(), user);
    EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
    EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
  }
}


// A crashed page comes back as a new document, which starts idle: so the connection is stopped and the user's proxy
// put back before it comes. The dead document's connect under way is undone, the one it queued behind it never
// starts a sidecar, and neither answer reaches the new document.
TEST_F(ConnectedAppTest, AKilledPageProcessTakesItsTunnelAlongAndThePageComesBackIdle) {
  auto app = start_ready(resources.dir() / "VelmoraWin");
  ASSERT_TRUE(app->wait_for("call app_startup ok")) << "the first document's start-up";
  const std::string slow =
      testing_support::fake_config({{"record", record.string()}, {"listen_delay_ms", 3000}}).dump();
  const std::filesystem::path queued_record = scratch.root() / "queued-sidecar-record.json";
  const std::string queued = testing_support::fake_config({{"record", queued_record.string()}}).dump();
  EXPECT_EQ(eval_json(*app, "window.firstDocument = true; " + invoke("connection_connect", {{"configJson", slow}}) +
                                "; " + invoke("connection_connect", {{"configJson", queued}}) + "; return 'asked';"),
            "asked");
  sidecar = testing_support::wait_for_record(record)["pid"];

  std::vector<pid_t> killed;
  crash_page(*app, killed);
  EXPECT_TRUE(app->wait_for("call connection_connect ok null")) << stderr_of(starts);
  EXPECT_TRUE(app->wait_for("call connection_connect error \"" + std::string(commands::connect_refused_page_gone) +
                            "\""))
      << stderr_of(starts);
  EXPECT_TRUE(app->wait_for(loaded_line)) << stderr_of(starts);
  EXPECT_TRUE(app->wait_for("call app_startup ok")) << "the new document's own start-up";
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  EXPECT_FALSE(testing_support::process_alive(sidecar));
  EXPECT_FALSE(std::filesystem::exists(queued_record)) << "the queued connect started a sidecar";
  EXPECT_EQ(eval_json(*app, "return {first: window.firstDocument ?? null, version: (await " + invoke("app_info") +
                                ").version};"),
            json({{"first", nullptr}, {"version", "0.1.0"}}));
  EXPECT_EQ(eval_json(*app, "return await " + invoke("plugin:window|is_visible") + ";"), true);

  // The new page connects as any page does.
  const std::string config = testing_support::fake_config({{"record", record.string()}}).dump();
  EXPECT_EQ(eval_json(*app, settle(invoke("connection_connect", {{"configJson", config}}))),
            json({{"resolved", nullptr}}));
  EXPECT_EQ(proxy_values(), (ProxyValues{1, "127.0.0.1:10802", "*.corp"}));

  app->send("tray quit");
  EXPECT_EQ(app->wait_exit(), 0) << stderr_of(starts);
  EXPECT_EQ(proxy_values(), user);
}

// The third crash within a minute is one too many: the program ends as the tray's quit ends it, with the user
// told why and code 1.
TEST_F(ConnectedAppTest, APageThatKeepsCrashingEndsTheProgramWithTheNetworkGivenBack) {
  auto app = start_connected();
  std::vector<pid_t> killed;
  for (int crash = 1; crash < 3; ++crash) {
    SCOPED_TRACE("crash " + std::to_string(crash));
    crash_page(*app, killed);
    ASSERT_TRUE(app->wait_for(loaded_line)) << stderr_of(starts);
  }
  crash_page(*app, killed);
  EXPECT_TRUE(app->wait_for("message Velmora 的页面接连崩溃，程序将退出。连接已断开，系统代理已还原。请稍后重新启动 Velmora。"));
  EXPECT_EQ(app->wait_exit(), 1) << stderr_of(starts);
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
  EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
  EXPECT_FALSE(app->wait_for(loaded_line, std::chrono::milliseconds(0))) << "no page after the last crash";
}

// A start whose setup fails still repairs the proxy that a run killed while connected left behind.
TEST_F(ConnectedAppTest, AFailedSetupStillRepairsTheProxyAKilledRunLeftBehind) {
  auto app = start_connected();
  app->kill_hard();
  EXPECT_TRUE(testing_support::eventually([&] { return !testing_support::process_alive(sidecar); }));
  ASSERT_TRUE(std::filesystem::exists(config::proxy_backup_path()));
  // A file where the desktop entries' folder belongs.
  std::filesystem::remove_all(scratch.root() / "data" / "applications");
  test_support::put_file(scratch.root() / "data" / "applications", "not a folder");

  auto next = start({}, resources.dir() / "VelmoraWin");
  EXPECT_EQ(next->wait_exit(), 101);
  EXPECT_THAT(stderr_of(starts), ::testing::HasSubstr("Failed to setup app: "));
  EXPECT_EQ(proxy_values(), user);
  EXPECT_FALSE(std::filesystem::exists(config::proxy_backup_path()));
}

}  // namespace
