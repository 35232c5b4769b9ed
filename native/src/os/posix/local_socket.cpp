/*
 * Gives the program a per-user Unix stream socket at a path, for one listening instance and its
 * clients. LocalListener::open binds the path, replacing a leftover socket file that nobody
 * answers on, and then listens. accept waits on the socket and on a wake pipe, so that stop()
 * makes it return null, and it keeps only peers with the same effective user id. LocalChannel
 * sends whole buffers and reads exact counts within a deadline. user_runtime_dir and local_address
 * choose where the socket lives.
 */
#include "os/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/files.hpp"

namespace os {
namespace {

// The path must fit in sun_path with its terminating NUL, so the longest path allowed is one byte
// shorter than sun_path.
Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return fail("套接字路径过长：" + display_path(path));
  // The copy includes the NUL, hence size() + 1.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A socket connected to the address, or the errno of the failed connect.
std::variant<int, int> try_connect(const sockaddr_un& address) {
  // Both alternatives are int, so in_place_index picks which one is meant: 0 for the socket, 1 for
  // the errno.
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return std::variant<int, int>(std::in_place_index<1>, errno);
  if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(handle);
    return std::variant<int, int>(std::in_place_index<1>, error);
  }
  return std::variant<int, int>(std::in_place_index<0>, handle);
}

// lstat does not follow a symlink, so a link to someone else's folder fails here; the folder must
// be owned by the effective user and carry no group or other permission bits.
bool private_folder(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

struct LocalChannel::State {
  int handle;
};

struct LocalListener::State {
  // Unlinked by the destructor.
  std::filesystem::path path;
  int handle;
  // Written by stop() and watched by accept() beside the listening socket.
  int wake_read;
  int wake_write;
};

LocalChannel::LocalChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
LocalChannel::~LocalChannel() { ::close(state_->handle); }

Status LocalChannel::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of SIGPIPE.
    const ssize_t sent = ::send(state_->handle, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail("无法写入套接字：" + error_text(errno));
    }
    // A partial send drops only what was sent, and the loop sends the rest.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

Result<std::string> LocalChannel::read_exact(size_t size, std::chrono::milliseconds timeout) {
  std::string bytes;
  // The deadline covers the whole read: with a 500 ms timeout and 300 ms spent on earlier chunks,
  // poll gets only 200 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (bytes.size() < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("读取套接字超时");
    pollfd ready{state_->handle, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return fail("无法读取套接字：" + error_text(errno));
    // A poll timeout or EINTR goes back to the deadline check, which decides whether to fail.
    if (polled <= 0) continue;
    // Never reads past size, so bytes of the next message stay in the socket.
    const ssize_t got = ::read(state_->handle, buffer, std::min(sizeof buffer, size - bytes.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("无法读取套接字：" + error_text(errno));
    }
    if (got == 0) return fail("套接字已关闭");
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::optional<std::uint32_t> LocalChannel::listener_process() const {
  // On a connecting socket: the process that called listen() at the other end.
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A pid of 0 or less gives nothing.
  if (::getsockopt(state_->handle, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.pid <= 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(credentials.pid);
}

Result<std::unique_ptr<LocalListener>> LocalListener::open(const std::filesystem::path& path) {
  Result<sockaddr_un> address = address_of(path);
  if (!address) return fail(address.error());
  const int handle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle < 0) return fail("无法创建套接字：" + error_text(errno));
  const auto* raw = reinterpret_cast<const sockaddr*>(&address.value());
  if (::bind(handle, raw, sizeof address.value()) != 0) {
    int error = errno;
    if (error == EADDRINUSE) {
      // The file is there: someone listens, or a previous owner died and left it behind.
      auto connected = try_connect(address.value());
      if (connected.index() == 0) {
        ::close(std::get<0>(connected));
        ::close(handle);
        return fail("已有实例在监听 " + display_path(path));
      }
      struct stat info {};
      // The file is unlinked only when the connect was refused and the path really is a socket, so
      // a regular file of that name is never removed.
      if (std::get<1>(connected) == ECONNREFUSED && ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        ::unlink(path.c_str());
        error = ::bind(handle, raw, sizeof address.value()) == 0 ? 0 : errno;
      }
    }
    if (error != 0) {
      ::close(handle);
      return fail("无法监听 " + display_path(path) + "：" + error_text(error));
    }
  }
  int wake[2];
  if (::listen(handle, 8) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(handle);
    ::unlink(path.c_str());
    return fail("无法监听 " + display_path(path) + "：" + error_text(error));
  }
  return std::make_unique<LocalListener>(std::make_unique<State>(State{path, handle, wake[0], wake[1]}));
}

LocalListener::LocalListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

LocalListener::~LocalListener() {
  ::close(state_->handle);
  ::close(state_->wake_read);
  ::close(state_->wake_write);
  ::unlink(state_->path.c_str());
}

std::unique_ptr<LocalChannel> LocalListener::accept() {
  for (;;) {
    pollfd ready[2] = {{state_->handle, POLLIN, 0}, {state_->wake_read, POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    // The wake byte is never read back, so after stop() every later accept also returns null at
    // once.
    if (ready[1].revents != 0) return nullptr;
    const int peer = ::accept4(state_->handle, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept4 is retried rather than ending the wait.
    if (peer < 0) continue;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // Peers of another effective user are closed silently and the wait goes on.
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid()) {
      return std::make_unique<LocalChannel>(std::make_unique<LocalChannel::State>(LocalChannel::State{peer}));
    }
    ::close(peer);
  }
}

void LocalListener::stop() { (void)!::write(state_->wake_write, "x", 1); }

Result<std::unique_ptr<LocalChannel>> connect_local(const std::filesystem::path& path) {
  Result<sockaddr_un> address = address_of(path);
  if (!address) return fail(address.error());
  auto connected = try_connect(address.value());
  if (connected.index() == 0) {
    return std::make_unique<LocalChannel>(std::make_unique<LocalChannel::State>(LocalChannel::State{std::get<0>(connected)}));
  }
  const int error = std::get<1>(connected);
  // No socket file or nobody listening is success with a null channel, unlike any other error.
  if (error == ENOENT || error == ECONNREFUSED) return std::unique_ptr<LocalChannel>();
  return fail("无法连接 " + display_path(path) + "：" + error_text(error));
}

Result<std::filesystem::path> local_address(std::string_view name) {
  Result<std::filesystem::path> folder = user_runtime_dir(name);
  if (!folder) return fail(folder.error());
  // For example the name "app" gives <folder>/app.sock.
  return folder.value() / (std::string(name) + ".sock");
}

Result<std::filesystem::path> user_runtime_dir(std::string_view name) {
  if (std::optional<std::filesystem::path> runtime = env_path("XDG_RUNTIME_DIR")) {
    if (runtime->is_absolute() && private_folder(*runtime)) return *runtime;
  }
  const std::filesystem::path folder =
      std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(::geteuid()));
  // An existing folder is accepted here, but private_folder below refuses it unless the current
  // user owns it with no access for others.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("无法创建 " + display_path(folder) + "：" + error_text(errno));
  }
  if (!private_folder(folder)) return fail(display_path(folder) + " 不是当前用户独有的文件夹");
  return folder;
}

}  // namespace os
