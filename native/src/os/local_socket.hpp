#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

// Local stream sockets between processes of the same user (Unix sockets on POSIX).
namespace os {

// A connected stream.
class LocalChannel {
 public:
  explicit LocalChannel(int handle);
  ~LocalChannel();
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

  Status write_all(std::string_view bytes);
  // Exactly `size` bytes; fails at the end of the stream, on an error or when `timeout` passes first.
  Result<std::string> read_exact(size_t size, std::chrono::milliseconds timeout);

 private:
  int handle_;
};

// Listens at a path until it is destroyed, which also removes the socket file.
class LocalListener {
 public:
  // Takes the path over when a previous owner left its socket file behind (nobody accepts there any more);
  // fails when someone listens there.
  static Result<std::unique_ptr<LocalListener>> open(const std::filesystem::path& path);
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Waits for the next connection from a process of this user (connections of other users are closed
  // unread); nothing once stop() has been called.
  std::unique_ptr<LocalChannel> accept();
  // Ends a waiting or later accept(); may be called from any thread.
  void stop();

 private:
  LocalListener(std::filesystem::path path, int handle, int wake_read, int wake_write);
  std::filesystem::path path_;
  int handle_;
  int wake_read_;
  int wake_write_;
};

// A channel to whoever listens at the path; nothing when nobody does (no socket file, or one left behind).
Result<std::unique_ptr<LocalChannel>> connect_local(const std::filesystem::path& path);

// A folder of this user alone for local sockets: $XDG_RUNTIME_DIR when it is one (owned by the user,
// closed to others), else "/tmp/<name>-<uid>", created with mode 0700 and refused when it is not a folder
// owned by the user and closed to others.
Result<std::filesystem::path> user_runtime_dir(std::string_view name);

}  // namespace os
