#pragma once
#include <cstdint>
#include <span>

#include "build_info.hpp"
#include "result.hpp"

// The sidecar's loopback ports, seen from outside: a quick port test, a port wait and the tunnel check.
namespace xray {

// Whether a TCP connection to 127.0.0.1:port is established within 250 ms; the connection is closed at once.
bool is_port_open(std::uint16_t port);

// Tries the port until it accepts a connection or the seconds have passed: "端口 {} 等待超时" then.
Status wait_port_open(std::uint16_t port, double seconds);

// The same for several ports in turn, all within one deadline: the first that is still closed when the seconds
// have passed is named.
Status wait_ports_open(std::span<const std::uint16_t> ports, double seconds);

// One plain HTTP GET for the IP-echo page through the sidecar's probe inbound, two attempts back to back;
// any 2xx status passes.
Status probe_through_tunnel(std::uint16_t probe_port = build_info::probe_port);

}  // namespace xray
