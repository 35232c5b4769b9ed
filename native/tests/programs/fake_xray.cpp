// A stand-in sidecar whose behaviour each test writes into the configuration it is started with. It takes the
// sidecar's command line ("run", "-c", "config.json") and reads the "fake" object of that configuration:
//   "record":       a file to write {"args", "cwd", "asset", "pid"} into once started (on Windows also
//                   "console_window": whether the program has a console window)
//   "stderr":       text written to standard error as it stands, "stderr_hex": bytes given in hex
//   "listen":       false to never open the inbound ports; "listen_delay_ms": wait before opening them
//   "inbound_delays_ms": a further wait for single inbounds, by tag ({"probe": 300}), as the real sidecar opens
//                   its inbounds in no fixed order
//   "probe_replies": what the "probe" inbound answers to each request, in order, the last one repeating;
//                   null holds the connection without a word, a missing list answers "HTTP/1.1 200 OK"
//   "probe_record": a file to write the first probe request into
// It listens on every inbound's port of the configuration and runs until it is killed. A configuration that is no
// JSON is refused with an error line and exit code 23, as the real sidecar does.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

#ifdef _WIN32
using Socket = SOCKET;
constexpr int kSendFlags = 0;
void close_socket(Socket socket) { closesocket(socket); }
bool valid(Socket socket) { return socket != INVALID_SOCKET; }
unsigned long process_id() { return GetCurrentProcessId(); }
[[noreturn]] void wait_to_be_killed() {
  for (;;) Sleep(INFINITE);
}

// Straight to the handle: the C runtime's text mode would turn each "\n" into "\r\n".
void write_stderr(const std::string& bytes) {
  const HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD put = 0;
    if (!WriteFile(stream, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &put, nullptr) ||
        put == 0) {
      return;
    }
    written += put;
  }
}
#else
using Socket = int;
constexpr int kSendFlags = MSG_NOSIGNAL;
void close_socket(Socket socket) { ::close(socket); }
bool valid(Socket socket) { return socket >= 0; }
unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }
[[noreturn]] void wait_to_be_killed() {
  for (;;) ::pause();
}

void write_stderr(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t put = ::write(STDERR_FILENO, bytes.data() + written, bytes.size() - written);
    if (put <= 0) return;
    written += static_cast<size_t>(put);
  }
}
#endif

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

Socket listen_on(int port) {
  Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
#ifndef _WIN32
  // On Windows the option would let another program take the port over; there a port in TIME_WAIT binds anyway.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!valid(fd) || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    write_stderr("fake xray: cannot listen on " + std::to_string(port) + "\n");
    std::exit(24);
  }
  return fd;
}

// What the peer sent until an empty line or the end.
std::string read_request(Socket fd) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const auto got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  return request;
}

void serve_probe(Socket listener, json replies, std::string record) {
  for (size_t index = 0;; ++index) {
    Socket fd{};
    std::string request;
    // A port test (a connection closed without a word) is no request: it takes neither a reply nor the record.
    while (request.empty()) {
      fd = ::accept(listener, nullptr, nullptr);
      if (!valid(fd)) continue;
      request = read_request(fd);
      if (request.empty()) close_socket(fd);
    }
    if (index == 0 && !record.empty()) write_file(record, request);
    json reply = replies.is_array() && !replies.empty() ? replies[std::min(index, replies.size() - 1)]
                                                        : json("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n1.2.3.4");
    if (reply.is_null()) continue;  // held open, never answered
    const std::string text = reply.get<std::string>();
    ::send(fd, text.data(), static_cast<int>(text.size()), kSendFlags);
    close_socket(fd);
  }
}

void serve_plain(Socket listener) {
  for (;;) {
    Socket fd = ::accept(listener, nullptr, nullptr);
    if (valid(fd)) close_socket(fd);
  }
}

void serve_inbound(Socket listener, const std::string& tag, const json& fake) {
  if (tag == "probe") {
    serve_probe(listener, fake.value("probe_replies", json()), fake.value("probe_record", ""));
  } else {
    serve_plain(listener);
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  WSADATA winsock;
  if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 25;
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string config_name = args.size() == 3 && args[0] == "run" && args[1] == "-c" ? args[2] : "config.json";
  std::ifstream in(config_name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  json config = json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    write_stderr("Failed to start: main: failed to load config files: [" + config_name + "]\n");
    return 23;
  }
  const json fake = config.value("fake", json::object());

  if (fake.contains("record")) {
    const char* asset = std::getenv("XRAY_LOCATION_ASSET");
    json record = {{"args", args},
                   {"cwd", std::filesystem::current_path().string()},
                   {"asset", asset ? json(asset) : json(nullptr)},
                   {"pid", process_id()}};
#ifdef _WIN32
    // Started without a console window, the program has none to show.
    record["console_window"] = GetConsoleWindow() != nullptr;
#endif
    write_file(fake["record"].get<std::string>(), record.dump());
  }
  if (fake.contains("stderr")) write_stderr(fake["stderr"].get<std::string>());
  if (fake.contains("stderr_hex")) write_stderr(from_hex(fake["stderr_hex"].get<std::string>()));

  if (fake.value("listen", true)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(fake.value("listen_delay_ms", 0)));
    const json delays = fake.value("inbound_delays_ms", json::object());
    for (const json& inbound : config.value("inbounds", json::array())) {
      const std::string tag = inbound.value("tag", "");
      const int port = inbound.value("port", 0);
      const auto delay = std::chrono::milliseconds(delays.value(tag, 0));
      if (delay.count() == 0) {
        std::thread(serve_inbound, listen_on(port), tag, fake).detach();
      } else {
        std::thread([port, tag, delay, &fake] {
          std::this_thread::sleep_for(delay);
          serve_inbound(listen_on(port), tag, fake);
        }).detach();
      }
    }
  }
  wait_to_be_killed();
}
