/*
 * Runs a child process with pipes on its standard input and output, and a reader thread that
 * splits the output into lines kept under a mutex. Callers send lines and then wait on the
 * condition variable for a line with a given prefix. ask records the line count before sending, so
 * only lines after the command can match. The destructor ends a still-running child and joins the
 * reader before closing the pipe it reads.
 */
#include "host_process.hpp"

#include "os/windows/command_line.hpp"

HostProcess::HostProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
                         const std::filesystem::path& working_dir) {
  // The pipe handles are created inheritable so the child can get its ends. The parent's ends are
  // then made non-inheritable so the child holds no copy of them, otherwise closing input_ would
  // not end the child's input.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE child_input = nullptr;
  HANDLE child_output = nullptr;
  CreatePipe(&child_input, &input_, &inherit, 0);
  CreatePipe(&output_, &child_output, &inherit, 0);
  SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_input;
  startup.hStdOutput = child_output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring command = os::windows::command_line(executable, args);
  CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                 working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &process_);
  // The child now has its own copies; closing these lets ReadFile on output_ fail once the child
  // exits, which ends the reader loop.
  CloseHandle(child_input);
  CloseHandle(child_output);
  reader_ = std::thread([this] {
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      pending.append(buffer, got);
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        // Drops the CR of a CRLF ending so prefix matches work whichever ending the child wrote.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
      }
    }
  });
}

HostProcess::~HostProcess() {
  // Only a still-running child is terminated (a zero-timeout wait returns WAIT_TIMEOUT); the 5 s
  // wait gives it time to end before its handles close.
  if (process_.hProcess != nullptr && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, 5000);
  }
  CloseHandle(input_);
  // Closing input_ and ending the child make ReadFile return, so the reader can be joined; output_
  // is closed only afterwards because the thread still reads it.
  reader_.join();
  CloseHandle(output_);
  if (process_.hProcess != nullptr) CloseHandle(process_.hProcess);
  if (process_.hThread != nullptr) CloseHandle(process_.hThread);
}

void HostProcess::send(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::optional<std::string> HostProcess::wait_for(const std::string& prefix, std::chrono::milliseconds limit,
                                                 size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The predicate rescans all lines from `from` on each notify; found stays empty if the limit
  // passes without a match.
  changed_.wait_for(lock, limit, [&] {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].starts_with(prefix)) {
        found = lines_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::string> HostProcess::ask(const std::string& command, const std::string& prefix) {
  size_t from = 0;
  {
    std::lock_guard lock(mutex_);
    from = lines_.size();
  }
  send(command);
  return wait_for(prefix, std::chrono::seconds(20), from);
}

std::optional<DWORD> HostProcess::wait_exit(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

std::vector<std::string> HostProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}
