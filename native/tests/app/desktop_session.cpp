/*
 * Gives the test program its own X display and session bus by starting Xvfb and a dbus-daemon as
 * child processes through start_and_read_line. That function waits for the single line each child
 * prints: the display number or the bus address. SetUp exports each one as DISPLAY or
 * DBUS_SESSION_BUS_ADDRESS. A window manager starts only when the environment variable names one,
 * and it counts as ready once xprop shows a window on the root property rather than through any
 * output. TearDown stops the children in the reverse of their start order and deletes the
 * generated bus config.
 */
#include "app/desktop_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Whether a window manager has announced itself on the display's root window.
bool window_manager_running() {
  // Failing to start the query counts as no window manager, so the caller keeps polling until its
  // deadline.
  FILE* query = ::popen("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", "r");
  if (query == nullptr) return false;
  char buffer[256];
  std::string text;
  while (std::fgets(buffer, sizeof buffer, query) != nullptr) text += buffer;
  ::pclose(query);
  // The property counts as set only when the output names a window id; any other output, empty
  // included, reads as not running.
  return text.find("window id #") != std::string::npos;
}

pid_t start_window_manager(const std::string& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // In the child, standard output and error both go to /dev/null; exit status 127 marks a failed
    // exec.
    const int null_device = ::open("/dev/null", O_WRONLY);
    ::dup2(null_device, 1);
    ::dup2(null_device, 2);
    ::execlp(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The parent polls every 50 ms for up to 20 seconds, roughly 400 checks, and throws if the
  // manager never announces itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!window_manager_running()) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(program + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pid;
}

// The pid is taken by reference and set to -1 after reaping, so a second call, or one for a
// process never started, does nothing.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

pid_t start_and_read_line(const std::vector<std::string>& argv, std::string& line) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Each poll waits at most 200 ms, so the deadline is rechecked several times a second even when
  // the child is silent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    // Reading one byte at a time stops exactly at the newline, so anything after it stays unread
    // in the pipe; end of file (read returns 0) also stops the loop.
    if (::read(out[0], &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  ::close(out[0]);
  // An empty line means the deadline passed or the child closed its output before writing
  // anything.
  if (line.empty()) throw std::runtime_error("no answer from " + argv[0]);
  return pid;
}

void DesktopSession::SetUp() {
  // An app that has ended makes its input a broken pipe: writing there fails, and does not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  std::string display;
  // -displayfd 1 makes Xvfb write its display number on the pipe, so an answer of 3 becomes
  // DISPLAY=:3.
  xvfb_ = start_and_read_line({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, display);
  ::setenv("DISPLAY", (":" + display).c_str(), 1);

  // The pid in the file name keeps concurrent test programs from sharing or deleting each other's
  // config.
  bus_config_ = std::filesystem::temp_directory_path() / ("velmora-app-test-bus-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(bus_config_) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  std::string address;
  // --print-address=1 sends the bus address through the pipe as the answer line; --nofork keeps
  // the daemon as the child whose pid stop() signals.
  bus_ = start_and_read_line({"dbus-daemon", "--config-file=" + bus_config_.string(), "--nofork", "--print-address=1"},
                             address);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GDK_BACKEND", "x11", 1);

  // An unset or empty variable leaves window_manager_ at -1, which TearDown's stop skips.
  if (const char* window_manager = std::getenv("VELMORA_TEST_WINDOW_MANAGER"); window_manager && *window_manager) {
    window_manager_ = start_window_manager(window_manager);
  }
}

void DesktopSession::TearDown() {
  stop(window_manager_);
  stop(bus_);
  stop(xvfb_);
  std::error_code ec;
  // The error_code overload keeps a missing config file from throwing.
  std::filesystem::remove(bus_config_, ec);
}
