/*
 * Starts hidden child processes and answers questions about processes: the running program's own
 * path and id, whether an id still names a live process, and the executable suffix.
 * spawn_hidden_with_flags connects a pipe's write end to the child's standard error, sends
 * standard output to the NUL device, passes standard input along when it is inheritable, and uses
 * an attribute list so the child inherits only those handles. The child's process and thread
 * handles and the pipe's read end go into a ChildProcess::State. take_stderr hands the reader out
 * once, and kill_and_wait terminates the child, waits for it and releases everything. Failures
 * come back as Win32 error codes.
 */
#include "os/process.hpp"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <limits>

#include "os/windows/command_line.hpp"
#include "os/windows/process_state.hpp"

namespace os {

std::optional<std::filesystem::path> current_exe() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length of zero means the call failed.
    if (length == 0) return std::nullopt;
    // A path that filled the whole buffer may have been cut short.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    // Gives up when a buffer of at least 32768 units still came back full. Doubling from 260 gives
    // 520, 1040 and so on up to 33280, so 33280 is the last size tried.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_running(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // ERROR_INVALID_PARAMETER is taken to mean no process has this id. Any other failure to open the
  // process counts as running.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A process object is signalled once the process ends, so a zero wait that times out means it
  // still runs. Any other result, WAIT_FAILED included, counts as not running.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

const char* executable_suffix() { return ".exe"; }

PipeReader::State::~State() {
  if (handle != nullptr) CloseHandle(handle);
}

PipeReader::PipeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
PipeReader::PipeReader(PipeReader&&) noexcept = default;
PipeReader& PipeReader::operator=(PipeReader&&) noexcept = default;
PipeReader::~PipeReader() = default;

std::variant<std::size_t, int> PipeReader::read(char* buffer, std::size_t size) {
  // Sizes above a DWORD are clamped, so one call reads at most that many bytes.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (ReadFile(state_->handle, buffer, wanted, &got, nullptr)) return static_cast<std::size_t>(got);
  const DWORD error = GetLastError();
  // The writing end was closed: the child ended or let go of its standard error.
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
  return static_cast<int>(error);
}

// Closes only the handles that are still set. kill_and_wait nulls each handle after closing it, so
// nothing is closed twice.
ChildProcess::State::~State() {
  if (thread != nullptr) CloseHandle(thread);
  if (process != nullptr) CloseHandle(process);
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

unsigned long ChildProcess::id() const { return state_->id; }

std::optional<PipeReader> ChildProcess::take_stderr() {
  // The reset leaves the member empty whatever the move left in it, so a second call returns
  // nullopt.
  std::optional<PipeReader> pipe = std::move(state_->stderr_pipe);
  state_->stderr_pipe.reset();
  return pipe;
}

void ChildProcess::kill_and_wait() noexcept {
  // state_ is null in a moved-from object, and process is null after an earlier call, so a repeat
  // call does nothing.
  if (!state_ || state_->process == nullptr) return;
  TerminateProcess(state_->process, 1);
  // The wait makes sure the process has actually ended before its handle is released.
  WaitForSingleObject(state_->process, INFINITE);
  CloseHandle(state_->process);
  state_->process = nullptr;
  if (state_->thread != nullptr) CloseHandle(state_->thread);
  state_->thread = nullptr;
  // Dropping the reader closes the pipe's read end.
  state_->stderr_pipe.reset();
}

namespace {

// Closes its handle on scope exit, unless it is null or INVALID_HANDLE_VALUE. Setting the handle
// to null first hands ownership elsewhere.
struct OwnedHandle {
  HANDLE handle = nullptr;
  ~OwnedHandle() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// storage backs the list. list is set only after initialization succeeds, so the delete call only
// ever sees an initialized list.
struct AttributeList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
};

int error_code() { return static_cast<int>(GetLastError()); }

// Takes the name up to the first "=" after the first character and upper-cases it, so "Path=C:\\x"
// gives "PATH". An entry with no "=" is taken whole.
std::wstring upper_name(std::wstring_view entry) {
  // "=C:=C:\\dir" entries name a drive's folder; their name runs to the second "=".
  const std::size_t end = entry.find(L'=', 1);
  std::wstring name(entry.substr(0, end));
  for (wchar_t& unit : name) unit = static_cast<wchar_t>(std::towupper(unit));
  return name;
}

// The program's own environment with the one variable set, sorted by name without regard to case, as the system
// keeps environment blocks; each entry ends in a NUL and the block in one more.
std::wstring child_environment(const SpawnRequest& request) {
  // Existing entries with this name, compared without regard to case, are dropped below, so the
  // added entry replaces them instead of duplicating them.
  const std::wstring name = upper_name(std::wstring(request.extra_env_name.begin(), request.extra_env_name.end()));
  std::vector<std::wstring> entries;
  // If the block cannot be had, the child gets only the one variable.
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // Steps from one NUL-ended entry to the next and stops at the empty entry that ends the block.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      if (upper_name(entry) != name) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  entries.push_back(std::wstring(request.extra_env_name.begin(), request.extra_env_name.end()) + L"=" +
                    request.extra_env_value.native());
  // A stable sort keeps entries whose upper-cased names are equal in the order they were found.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::wstring& a, const std::wstring& b) { return upper_name(a) < upper_name(b); });
  std::wstring environment;
  for (const std::wstring& entry : entries) {
    environment += entry;
    environment.push_back(L'\0');
  }
  environment.push_back(L'\0');
  return environment;
}

// True only for a real handle that has the inherit flag set. Standard input is added to the list
// only when this holds.
bool inheritable(HANDLE handle) {
  DWORD flags = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) &&
         (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace

// The plain case, with no extra creation flags.
std::variant<ChildProcess, int> spawn_hidden(const SpawnRequest& request) { return spawn_hidden_with_flags(request, 0); }

std::variant<ChildProcess, int> spawn_hidden_with_flags(const SpawnRequest& request, DWORD extra_flags) {
  // Both pipe ends start private; only the writing end is then made inheritable, so that the read end never reaches
  // the child and the pipe ends when the child does.
  OwnedHandle read_end;
  OwnedHandle write_end;
  // Null security attributes leave both ends non-inheritable.
  if (!CreatePipe(&read_end.handle, &write_end.handle, nullptr, 0)) return error_code();
  if (!SetHandleInformation(write_end.handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return error_code();

  // The NUL device is opened inheritable through these attributes, since it becomes the child's
  // standard output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle null_device;
  null_device.handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null_device.handle == INVALID_HANDLE_VALUE) return error_code();

  // When there is no console input this may be null or INVALID_HANDLE_VALUE, and inheritable
  // rejects both.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // The child inherits these handles and no other, so a pipe that another start has open at the same moment
  // never leaks into it (and would otherwise keep that pipe from ever reporting its end).
  std::vector<HANDLE> handed_over{null_device.handle, write_end.handle};
  if (inheritable(input)) handed_over.push_back(input);

  AttributeList attributes;
  SIZE_T size = 0;
  // This first call only asks for the needed size and fails by design, so its result is ignored.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes.storage.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return error_code();
  attributes.list = list;
  // The attribute keeps a pointer to handed_over, so the vector must outlive CreateProcessW.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed_over.data(),
                                 handed_over.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return error_code();
  }

  STARTUPINFOEXW startup{};
  // This size, together with EXTENDED_STARTUPINFO_PRESENT, tells the system that lpAttributeList
  // is filled in.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = null_device.handle;
  startup.StartupInfo.hStdError = write_end.handle;
  startup.lpAttributeList = list;

  // CreateProcessW may write into the command line, so it gets a writable buffer.
  std::wstring command = os::windows::command_line(request.program, request.arguments);
  std::wstring environment = child_environment(request);
  PROCESS_INFORMATION started{};
  // Handle inheritance is on but narrowed to the attribute list. CREATE_UNICODE_ENVIRONMENT
  // matches the wide block, and an empty working_dir keeps the parent's current folder.
  if (!CreateProcessW(request.program.c_str(), command.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | extra_flags,
                      environment.data(), request.working_dir.empty() ? nullptr : request.working_dir.c_str(),
                      &startup.StartupInfo, &started)) {
    return error_code();
  }

  // On return, write_end and null_device close this process's copies. The child then holds the
  // only write end, so reads report the end once it exits.
  auto state = std::make_unique<ChildProcess::State>();
  state->process = started.hProcess;
  state->thread = started.hThread;
  state->id = started.dwProcessId;
  auto reader = std::make_unique<PipeReader::State>();
  reader->handle = read_end.handle;
  // Clearing the handle moves ownership to the reader, so OwnedHandle does not close it.
  read_end.handle = nullptr;
  state->stderr_pipe.emplace(std::move(reader));
  return ChildProcess(std::move(state));
}

}  // namespace os
