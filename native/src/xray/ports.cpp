/*
 * Tests and waits for the sidecar's loopback ports and checks that its tunnel answers.
 * is_port_open is one short connect attempt. wait_ports_open repeats it with a pause, with every
 * port measured against one shared deadline. probe_through_tunnel sends a fixed HTTP GET to the
 * probe port and passes on a 2xx status in the answer's first line.
 */
#include "xray/ports.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <variant>

#include "os/error.hpp"
#include "os/tcp.hpp"
#include "unicode.hpp"

namespace xray {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kPortTestTimeout{250};
constexpr milliseconds kWaitPause{150};
constexpr milliseconds kProbeConnectTimeout{2000};
constexpr milliseconds kProbeWriteTimeout{4000};
constexpr milliseconds kProbeReadTimeout{8000};
constexpr std::size_t kProbeBufferSize = 512;
// The longest wait a caller can ask for; longer ones are cut to it rather than overflowing the clock.
constexpr double kLongestWaitSeconds = 1e9;

std::string probe_request() {
  const std::string host = build_info::ip_echo_host;
  return "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

// Decimal digits only, one optional leading "+", leading zeros allowed, at most 65535.
bool parse_u16(std::u32string_view text, std::uint32_t& value) {
  // For example, "+0200" drops the sign and reads 200, while "" or "+" alone is refused. The check
  // inside the loop stops once the value passes 65535, so the value never overflows.
  if (!text.empty() && text.front() == U'+') text.remove_prefix(1);
  if (text.empty()) return false;
  value = 0;
  for (char32_t c : text) {
    if (c < U'0' || c > U'9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - U'0');
    if (value > 65535) return false;
  }
  return true;
}

// Whether the answer's first line is a status line whose second piece is a status from 200 to 299.
bool has_passing_status(std::string_view answer) {
  std::u32string text = unicode::decode_utf8_lossy(answer);
  std::u32string_view line = text;
  // Without a newline, the whole decoded answer is the first line; a "\r" is dropped only when it
  // comes before a newline.
  if (size_t end = line.find(U'\n'); end != std::u32string_view::npos) {
    line = line.substr(0, end);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
  }
  int piece_index = 0;
  size_t at = 0;
  // Pieces are runs of characters that are not white space. In "HTTP/1.1 204 No Content" the
  // second piece is "204", which passes; a line with fewer than two pieces fails.
  while (at < line.size()) {
    while (at < line.size() && unicode::is_white_space(line[at])) ++at;
    size_t start = at;
    while (at < line.size() && !unicode::is_white_space(line[at])) ++at;
    if (at == start) break;
    if (++piece_index == 2) {
      std::uint32_t status = 0;
      return parse_u16(line.substr(start, at - start), status) && status >= 200 && status <= 299;
    }
  }
  return false;
}

Status probe_once(std::uint16_t port) {
  auto connected = os::connect_loopback(port, kProbeConnectTimeout);
  if (auto* error = std::get_if<int>(&connected)) return fail("探针端口连接失败：" + os::error_text(*error));
  os::TcpStream& stream = std::get<os::TcpStream>(connected);
  if (auto error = stream.set_read_timeout(kProbeReadTimeout)) return fail("设置探针超时失败：" + os::error_text(*error));
  if (auto error = stream.set_write_timeout(kProbeWriteTimeout)) {
    return fail("设置探针写超时失败：" + os::error_text(*error));
  }
  if (auto error = stream.write_all(probe_request())) return fail("探针请求失败：" + os::error_text(*error));
  char buffer[kProbeBufferSize] = {};
  // Only one receive of at most 512 bytes is read, so the status line has to arrive within it.
  auto received = stream.receive(buffer, sizeof buffer);
  if (auto* error = std::get_if<int>(&received)) return fail("探针响应失败：" + os::error_text(*error));
  if (!has_passing_status(std::string_view(buffer, std::get<std::size_t>(received)))) {
    return fail("通道验证失败，请稍后重试或更换线路");
  }
  return {};
}

}  // namespace

bool is_port_open(std::uint16_t port) {
  return std::holds_alternative<os::TcpStream>(os::connect_loopback(port, kPortTestTimeout));
}

Status wait_port_open(std::uint16_t port, double seconds) { return wait_ports_open({&port, 1}, seconds); }

Status wait_ports_open(std::span<const std::uint16_t> ports, double seconds) {
  // A negative or undefined wait is no wait at all.
  const double bounded = std::isnan(seconds) || seconds < 0 ? 0 : std::min(seconds, kLongestWaitSeconds);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(bounded * 1e9));
  for (std::uint16_t port : ports) {
    bool open = false;
    // Once the deadline has passed this loop does not run. A later port therefore fails without a
    // try, and a zero wait fails at the first port. An empty list succeeds.
    while (!open && std::chrono::steady_clock::now() < deadline) {
      open = is_port_open(port);
      if (!open) std::this_thread::sleep_for(kWaitPause);
    }
    if (!open) return fail("端口 " + std::to_string(port) + " 等待超时");
  }
  return {};
}

Status probe_through_tunnel(std::uint16_t probe_port) {
  // A second attempt follows only a first attempt that does not pass, and its result is the
  // answer.
  if (Status first = probe_once(probe_port)) return first;
  return probe_once(probe_port);
}

}  // namespace xray
