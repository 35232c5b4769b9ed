#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "os/local_socket.hpp"
#include "result.hpp"

// One running instance per user. The first start listens on a per-user local channel named from the
// application identifier (a Unix socket, or on Windows a named pipe); a later start hands its arguments and
// working folder over and then ends.
namespace single_instance {

// What a second start hands over. On the wire: a 4-byte big-endian length, then that many bytes of
// compact JSON {"args": [text, ...], "cwd": text}.
struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Handover&) const = default;
};

std::string encode(const Handover& handover);
// Nothing unless the text is exactly the JSON object above (extra keys are ignored).
std::optional<Handover> decode(std::string_view json_text);

// The largest message body a running instance reads; longer ones are dropped unread.
inline constexpr size_t max_message = 1 << 20;

// The per-user address named from the identifier (os::local_address).
Result<std::filesystem::path> socket_path(std::string_view identifier);

// The running instance's side: receives hand-overs on its own thread until it is destroyed.
class Listener {
 public:
  Listener(std::unique_ptr<os::LocalListener> socket, std::function<void(Handover)> on_second_start);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  std::unique_ptr<os::LocalListener> socket_;
  std::thread thread_;
};

// Called in a second start just before it hands over, with the running instance's process id when the system
// tells it: the running instance is about to bring its window forward, which a system may allow only to a process
// that the one in front (this start, which the user just made) lets come forward.
using BeforeHandover = std::function<void(std::optional<std::uint32_t> running)>;

// Becomes the running instance (a Listener whose callback gets every later start's hand-over, on the
// listener's thread) or, when one is already running, hands `mine` to it and answers nothing: the caller
// then ends with exit code 0. A socket left behind by an instance that died is taken over.
Result<std::unique_ptr<Listener>> acquire(const std::filesystem::path& socket, const Handover& mine,
                                          std::function<void(Handover)> on_second_start,
                                          const BeforeHandover& before_handover = {});

}  // namespace single_instance
