#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "result.hpp"

// Local stream channels between processes of the same user (Unix sockets on POSIX, named pipes on Windows).
namespace os {

// A connected stream.
class LocalChannel {
 public:
  struct State;
  explicit LocalChannel(std::unique_ptr<State> state);
  ~LocalChannel();
  LocalChannel(const LocalChannel&) = delete;
  LocalChannel& operator=(const LocalChannel&) = delete;

  Status write_all(std::string_view bytes);
  // Exactly `size` bytes; fails at the end of the stream, on an error or when `timeout` passes first.
  Result<std::string> read_exact(size_t size, std::chrono::milliseconds timeout);
  // On a channel from connect_local: the id of the process that listens at the other end, when the system tells.
  std::optional<std::uint32_t> listener_process() const;

 private:
  std::unique_ptr<State> state_;
};

// Listens at a path until it is destroyed, which also removes the socket file.
class LocalListener {
 public:
  struct State;
  explicit LocalListener(std::unique_ptr<State> state);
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
  std::unique_ptr<State> state_;
};

// A channel to whoever listens at the path; nothing when nobody does (no socket file, or one left behind).
Result<std::unique_ptr<LocalChannel>> connect_local(const std::filesystem::path& path);

// Where this user's listener named `name` lives: "<name>.sock" in user_runtime_dir(name) on POSIX; on Windows
// a pipe name that holds the user's security identifier, so that each user of the machine has their own.
Result<std::filesystem::path> local_address(std::string_view name);

// POSIX: a folder of this user alone for local sockets: $XDG_RUNTIME_DIR when it is one (owned by the user,
// closed to others), else "/tmp/<name>-<uid>", created with mode 0700 and refused when it is not a folder
// owned by the user and closed to others.
Result<std::filesystem::path> user_runtime_dir(std::string_view name);

}  // namespace os
