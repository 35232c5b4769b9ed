/*
 * Parses addresses with Asio and compares them in the 16-byte IPv6 form, holding IPv4 as
 * IPv4-mapped so one bit routine serves both families. client_network masks an address down to the
 * network a client is counted by; NetworkRange::parse and contains test prefixes in the same form.
 */
#include "network_range.hpp"

#include <asio/ip/address.hpp>

namespace velmora {
namespace {

// was_v4 is set only when parsing succeeds; on failure it keeps the caller's value.
std::optional<std::array<unsigned char, 16>> to_bytes(const std::string& text, bool& was_v4) {
    asio::error_code ec;
    auto address = asio::ip::make_address(text, ec);
    if (ec) return std::nullopt;
    if (address.is_v4()) {
        was_v4 = true;
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    }
    was_v4 = false;
    return address.to_v6().to_bytes();
}

// Clears every bit of `bytes` after the first `prefix`.
void keep_prefix(std::array<unsigned char, 16>& bytes, int prefix) {
    for (int bit = prefix; bit < 128; ++bit) {
        // Bit 0 is the high bit of byte 0: for bit 100, byte 12 loses mask 0x08.
        bytes[static_cast<std::size_t>(bit / 8)] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
    }
}

}  // namespace

std::string client_network(const std::string& ip, int ipv4_prefix) {
    bool v4 = false;
    auto bytes = to_bytes(ip, v4);
    if (!bytes) return ip;
    if (v4) {
        keep_prefix(*bytes, 96 + ipv4_prefix);
        std::string address = asio::ip::make_address_v6(*bytes).to_v4().to_string();
        return ipv4_prefix >= 32 ? address : address + "/" + std::to_string(ipv4_prefix);
    }
    keep_prefix(*bytes, 64);
    return asio::ip::make_address_v6(*bytes).to_string() + "/64";
}

std::optional<NetworkRange> NetworkRange::parse(const std::string& cidr) {
    std::size_t slash = cidr.find('/');
    bool v4 = false;
    auto bytes = to_bytes(cidr.substr(0, slash), v4);
    if (!bytes) return std::nullopt;
    int prefix = v4 ? 32 : 128;
    if (slash != std::string::npos) {
        std::string digits = cidr.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        prefix = std::stoi(digits);
        if (prefix > (v4 ? 32 : 128)) return std::nullopt;
    }
    return NetworkRange{*bytes, v4 ? prefix + 96 : prefix};
}

bool NetworkRange::contains(const std::string& ip) const {
    bool v4 = false;
    auto bytes = to_bytes(ip, v4);
    if (!bytes) return false;
    // An IPv4 address is tested in its mapped form, so it falls only in ranges within
    // ::ffff:0:0/96; prefix 0 takes any address that parses.
    for (int bit = 0; bit < prefix; ++bit) {
        int mask = 0x80 >> (bit % 8);
        if (((*bytes)[static_cast<std::size_t>(bit / 8)] & mask) != (address[static_cast<std::size_t>(bit / 8)] & mask)) {
            return false;
        }
    }
    return true;
}

}  // namespace velmora
