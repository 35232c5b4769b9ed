/*
 * Builds local channels between processes from named pipes whose name ends in the user's SID and
 * whose access list grants only that SID. A LocalListener holds one waiting pipe instance. accept
 * waits for a client on it, hands it out as a LocalChannel and creates a fresh instance for the
 * next client. Accepts, reads and writes go through overlapped_call, which starts an overlapped
 * operation on its own event and waits in finish with a time-out and an optional stop event.
 * stop() sets that event, which makes a waiting accept answer null.
 */
#include "os/local_socket.hpp"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <utility>

#include "os/error.hpp"
#include "os/files.hpp"
#include "os/windows/wide_text.hpp"

// Named pipes stand in for Unix sockets: a pipe lives as long as a handle of its server side is open, so a
// listener that dies leaves nothing behind, and the first instance is created with FILE_FLAG_FIRST_PIPE_INSTANCE,
// which fails when someone already listens under the name.
namespace os {
namespace {

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : value(handle) {}
  // Moving leaves the source invalid so only one Handle closes a value; move assignment swaps, so
  // the old value is closed when the source is destroyed.
  Handle(Handle&& other) noexcept : value(std::exchange(other.value, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE && value != nullptr) CloseHandle(value);
  }
  bool valid() const { return value != INVALID_HANDLE_VALUE && value != nullptr; }
};

// The current user's security identifier as text ("S-1-5-21-...").
Result<std::wstring> user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail("无法读取当前用户：" + error_text(last_error()));
  Handle token(raw);
  DWORD size = 0;
  // This first call only asks for the buffer size and is expected to fail; a size of 0 means even
  // that went wrong.
  GetTokenInformation(token.value, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.value, TokenUser, buffer.data(), size, &size)) {
    return fail("无法读取当前用户：" + error_text(last_error()));
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return fail("无法读取当前用户：" + error_text(last_error()));
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A pipe instance that only the current user may open.
Result<Handle> create_instance(const std::filesystem::path& path, bool first) {
  Result<std::wstring> sid = user_sid();
  if (!sid) return fail(sid.error());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected DACL (P) with a single entry allowing generic all (GA) to the user's SID, so
  // inherited entries are dropped and no other account is granted access.
  const std::wstring sddl = L"D:P(A;;GA;;;" + sid.value() + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return fail("无法设置管道权限：" + error_text(last_error()));
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  Handle pipe(CreateNamedPipeW(path.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                               PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, &attributes));
  // Read right after CreateNamedPipeW, before LocalFree can change the last error.
  const int error = last_error();
  LocalFree(descriptor);
  if (!pipe.valid()) {
    // With FILE_FLAG_FIRST_PIPE_INSTANCE these codes mean a pipe of that name already exists, so
    // they are reported as another listener.
    if (first && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY)) {
      return fail("已有实例在监听 " + display_path(path));
    }
    return fail("无法监听 " + display_path(path) + "：" + error_text(error));
  }
  return pipe;
}

// Waits for an overlapped operation; cancels it when `timeout` passes or `stop` is signalled first.
Result<DWORD> finish(HANDLE file, OVERLAPPED& overlapped, DWORD timeout, HANDLE stop = nullptr) {
  HANDLE events[2] = {overlapped.hEvent, stop};
  const DWORD waited = WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, timeout);
  // Any outcome other than the I/O event (time-out, stop or failed wait) cancels the operation and
  // waits for it to settle, because the OVERLAPPED and the buffer live on the caller's stack.
  if (waited != WAIT_OBJECT_0) {
    CancelIoEx(file, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(file, &overlapped, &ignored, TRUE);
    return fail(waited == WAIT_TIMEOUT ? "读取管道超时" : "已停止");
  }
  DWORD transferred = 0;
  if (!GetOverlappedResult(file, &overlapped, &transferred, FALSE)) return fail(error_text(last_error()));
  return transferred;
}

// Starts an overlapped operation and waits for it.
template <class Start>
Result<DWORD> overlapped_call(HANDLE file, DWORD timeout, HANDLE stop, Start start) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return fail(error_text(last_error()));
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.value;
  DWORD transferred = 0;
  // A call that completes at once fills `transferred` itself; only ERROR_IO_PENDING goes on to
  // wait.
  if (start(&overlapped, &transferred)) return transferred;
  const int error = last_error();
  if (error != ERROR_IO_PENDING) return fail(error_text(error));
  return finish(file, overlapped, timeout, stop);
}

}  // namespace

struct LocalChannel::State {
  Handle pipe;
};

struct LocalListener::State {
  std::filesystem::path path;
  Handle next;  // the instance that the next client connects to
  Handle stop;  // signalled by stop()
};

LocalChannel::LocalChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
LocalChannel::~LocalChannel() = default;

Status LocalChannel::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // Writes in pieces of at most 64 KiB, the pipe's buffer size; 150000 bytes go as 65536, 65536
    // and 18928 when each write takes all it is given.
    const DWORD size = static_cast<DWORD>(std::min<size_t>(bytes.size(), 64 * 1024));
    Result<DWORD> written = overlapped_call(state_->pipe.value, INFINITE, nullptr, [&](OVERLAPPED* overlapped, DWORD* done) {
      return WriteFile(state_->pipe.value, bytes.data(), size, done, overlapped) != FALSE;
    });
    if (!written) return fail("无法写入管道：" + written.error());
    bytes.remove_prefix(written.value());
  }
  return {};
}

Result<std::string> LocalChannel::read_exact(size_t size, std::chrono::milliseconds timeout) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (bytes.size() < size) {
    // Each read gets only what is left of the whole deadline, so many short reads still end within
    // `timeout`.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("读取管道超时");
    const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, size - bytes.size()));
    Result<DWORD> got = overlapped_call(state_->pipe.value, static_cast<DWORD>(left.count()), nullptr,
                                        [&](OVERLAPPED* overlapped, DWORD* done) {
                                          return ReadFile(state_->pipe.value, buffer, wanted, done, overlapped) != FALSE;
                                        });
    if (!got) return fail("无法读取管道：" + got.error());
    // Zero bytes from a completed read means the other side closed.
    if (got.value() == 0) return fail("管道已关闭");
    bytes.append(buffer, got.value());
  }
  return bytes;
}

std::optional<std::uint32_t> LocalChannel::listener_process() const {
  ULONG id = 0;
  // An id of zero counts as unknown, like a failed query.
  if (!GetNamedPipeServerProcessId(state_->pipe.value, &id) || id == 0) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

Result<std::unique_ptr<LocalListener>> LocalListener::open(const std::filesystem::path& path) {
  Result<Handle> first = create_instance(path, true);
  if (!first) return fail(first.error());
  Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop.valid()) return fail("无法监听 " + display_path(path) + "：" + error_text(last_error()));
  return std::make_unique<LocalListener>(std::make_unique<State>(State{path, std::move(first.value()), std::move(stop)}));
}

LocalListener::LocalListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
LocalListener::~LocalListener() = default;

std::unique_ptr<LocalChannel> LocalListener::accept() {
  while (state_->next.valid()) {
    HANDLE pipe = state_->next.value;
    Result<DWORD> connected = overlapped_call(pipe, INFINITE, state_->stop.value, [&](OVERLAPPED* overlapped, DWORD*) {
      // A client that came between the instance's creation and this call is connected already.
      return ConnectNamedPipe(pipe, overlapped) || GetLastError() == ERROR_PIPE_CONNECTED;
    });
    // Checked after the wait whether or not it succeeded, so a stop before or during connecting
    // ends accept with null.
    if (WaitForSingleObject(state_->stop.value, 0) == WAIT_OBJECT_0) return nullptr;
    // The next client gets a fresh instance; the connected one becomes the channel.
    Result<Handle> fresh = create_instance(state_->path, false);
    // If the fresh instance cannot be made, next becomes invalid and the loop ends after this
    // client; a failed connect drops the instance and the loop retries on the fresh one.
    Handle current = std::exchange(state_->next, fresh ? std::move(fresh.value()) : Handle());
    if (connected) return std::make_unique<LocalChannel>(std::make_unique<LocalChannel::State>(LocalChannel::State{std::move(current)}));
  }
  return nullptr;
}

void LocalListener::stop() { SetEvent(state_->stop.value); }

Result<std::unique_ptr<LocalChannel>> connect_local(const std::filesystem::path& path) {
  for (int attempt = 0;; ++attempt) {
    // SECURITY_IDENTIFICATION lets the pipe's server learn who this client is but not act as it.
    Handle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (pipe.valid()) {
      return std::make_unique<LocalChannel>(std::make_unique<LocalChannel::State>(LocalChannel::State{std::move(pipe)}));
    }
    const int error = last_error();
    // No pipe under the name means nobody listens; this is answered as success with a null
    // channel, not as an error.
    if (error == ERROR_FILE_NOT_FOUND) return std::unique_ptr<LocalChannel>();
    // Every instance is taken for a moment (another start is being served): wait for the next one.
    if (error == ERROR_PIPE_BUSY && attempt < 5 && WaitNamedPipeW(path.c_str(), 2000)) continue;
    return fail("无法连接 " + display_path(path) + "：" + error_text(error));
  }
}

Result<std::filesystem::path> local_address(std::string_view name) {
  Result<std::wstring> sid = user_sid();
  if (!sid) return fail(sid.error());
  // Adding the SID keeps each user's pipe apart: a name becomes \\.\pipe\<name>-<SID>.
  return std::filesystem::path(L"\\\\.\\pipe\\" + windows::to_wide(name) + L"-" + sid.value());
}

}  // namespace os
