/*
 * Keeps the counts in one map under a mutex. An entry is made at a client's first connection and
 * erased when its last one closes, so only clients with open connections are held.
 */
#include "http/client_connections.hpp"

#include "network_range.hpp"

namespace velmora::http {

bool ClientConnections::open(const std::string& address) {
    if (cap_ == 0) return true;
    std::string client = client_network(address);
    std::lock_guard lock(mutex_);
    std::size_t& held = open_[client];
    if (held >= cap_) return false;
    ++held;
    return true;
}

void ClientConnections::close(const std::string& address) {
    if (cap_ == 0) return;
    std::string client = client_network(address);
    std::lock_guard lock(mutex_);
    auto it = open_.find(client);
    if (it == open_.end()) return;
    if (--it->second == 0) open_.erase(it);
}

}  // namespace velmora::http
