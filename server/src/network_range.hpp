#pragma once
// Address ranges of the region table ("203.0.113.0/24", "2001:db8::/32").
#include <array>
#include <optional>
#include <string>

namespace velmora {

struct NetworkRange {
    std::array<unsigned char, 16> address;  // IPv4 as IPv4-mapped IPv6
    int prefix;                             // 0-128, counted on the 16-byte form

    static std::optional<NetworkRange> parse(const std::string& cidr);
    bool contains(const std::string& ip) const;
};

// The network a per-client limit counts a client by: the /`ipv4_prefix` of an IPv4 address (the
// address alone, without a suffix, at 32), the /64 of an IPv6 address (one subscriber's usual
// allocation). Text that is no address is its own key.
std::string client_network(const std::string& ip, int ipv4_prefix = 32);

}  // namespace velmora
