/*
 * Starts the app under test with a pipe on its standard input, a pipe on its standard output, its
 * standard error appended to a file, and a pidfd that becomes readable when it ends. send writes
 * lines to it. read_more turns output into whole lines. wait_for claims the first unclaimed line
 * with a given prefix and reads more only when none matches, and eval pairs a command with its
 * answer that way. wait_exit and kill_hard reap the app once and record its code, which the
 * destructor checks.
 */
#include "app/app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

AppProcess::AppProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
                       const std::filesystem::path& stderr_file) {
  int in[2];
  int out[2];
  // O_CLOEXEC closes these originals in the exec'd app; only the copies that dup2 puts on 0, 1 and
  // 2 survive there.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::vector<std::string> env_text;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable = *entry;
    // Inherited values of these two are dropped, so the ones appended below are the only ones the
    // app sees.
    if (variable.starts_with("VELMORA_TEST_CONTROL=") || variable.starts_with("G_DEBUG=")) continue;
    env_text.emplace_back(*entry);
  }
  env_text.emplace_back("VELMORA_TEST_CONTROL=1");
  // A GTK or GLib critical (a widget or window used in a state it must not be in) ends the app, and so the test.
  env_text.emplace_back("G_DEBUG=fatal-criticals");
  std::vector<char*> env;
  for (std::string& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text{executable.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  // The child's exit code 127 stands for an execve that failed.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (err >= 0) ::close(err);
  input_ = in[1];
  output_ = out[0];
  // A pidfd becomes readable when the process ends, even while page processes keep the output pipe
  // open.
  ended_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (ended_ < 0) throw std::runtime_error("pidfd_open failed");
}

AppProcess::~AppProcess() {
  // Once exit_code_ is set the child is already reaped, so only a still-running app is killed
  // here.
  if (!exit_code_) kill_hard();
  ::close(input_);
  ::close(output_);
  ::close(ended_);
}

void AppProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(input_, text.data() + written, text.size() - written);
    // On a write error or a closed pipe the rest of the line is dropped without notice.
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

bool AppProcess::read_more(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd ready[2] = {{output_, POLLIN, 0}, {ended_, POLLIN, 0}};
  if (::poll(ready, 2, static_cast<int>(left.count())) <= 0) return false;
  // Output still waiting is read first, so what the app wrote before it ended is not lost.
  if (ready[0].revents == 0) return false;
  char buffer[4096];
  const ssize_t n = ::read(output_, buffer, sizeof buffer);
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(n));
  // A trailing partial line waits in pending_ for its newline: "a\nb" yields the line "a" and
  // keeps "b".
  for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
    lines_.push_back(pending_.substr(0, end));
    pending_.erase(0, end + 1);
  }
  return true;
}

std::optional<std::string> AppProcess::wait_for(const std::string& prefix, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // New lines get a false flag here; the flags of lines already taken are kept.
    taken_.resize(lines_.size(), false);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (taken_[i] || !lines_[i].starts_with(prefix)) continue;
      taken_[i] = true;
      return lines_[i];
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

std::string AppProcess::eval(const std::string& body) {
  send("eval " + body);
  const std::optional<std::string> line = wait_for("eval ");
  // 5 is the length of "eval ", so only "ok ..." or "error ..." is returned.
  return line ? line->substr(5) : "no answer";
}

std::optional<int> AppProcess::wait_exit(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // A signal death maps to 128 plus the signal, as a shell reports it: SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Take what it wrote before it ended.
      while (read_more(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
      }
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void AppProcess::kill_hard() {
  if (exit_code_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // The same code that wait_exit would derive for a SIGKILL death.
  exit_code_ = 128 + SIGKILL;
}
