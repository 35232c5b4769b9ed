#pragma once
// Connections open per client network, held to a cap, so that one client cannot take every
// connection slot the server has. Clients are counted by client_network (an IPv4 address, an IPv6
// /64). Safe to call from any thread.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmora::http {

class ClientConnections {
public:
    // `cap`: connections one client may hold at once; 0: no cap (nothing is counted).
    explicit ClientConnections(std::size_t cap) : cap_(cap) {}

    // Counts a new connection from `address`; false, counting nothing, when its client already
    // holds the cap.
    bool open(const std::string& address);
    // Uncounts a connection that open() counted.
    void close(const std::string& address);

private:
    std::size_t cap_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::size_t> open_;
};

}  // namespace velmora::http
