#include "net_guard/address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace tessel::net_guard {
namespace {

struct V4Range {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Not public: "this network", private, shared (carrier-grade NAT), loopback,
// link-local, protocol assignments, documentation, benchmarking, and
// everything from 224.0.0.0 up (multicast, reserved, broadcast).
constexpr std::array<V4Range, 13> REFUSED_V4 = {{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 3},
}};

bool v4_public(std::uint32_t address) {
    for (const auto& r : REFUSED_V4) {
        const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
        if ((address & mask) == r.base) return false;
    }
    return true;
}

// Whether the first `bits` bits of the address equal the prefix's.
bool v6_in(const unsigned char* a, std::array<unsigned char, 4> prefix, int bits) {
    for (int i = 0; i < bits; ++i) {
        const int byte = i / 8, bit = 7 - i % 8;
        if (((a[byte] >> bit) & 1) != ((prefix[byte] >> bit) & 1)) return false;
    }
    return true;
}

bool v6_public(const unsigned char* a) {
    // Only global unicast (2000::/3) is public; loopback, unspecified,
    // link-local, unique-local, multicast and IPv4-mapped all lie outside it.
    if (!v6_in(a, {0x20, 0x00, 0x00, 0x00}, 3)) return false;
    if (v6_in(a, {0x20, 0x01, 0x00, 0x00}, 23)) return false;  // protocol assignments (Teredo and others)
    if (v6_in(a, {0x20, 0x01, 0x0d, 0xb8}, 32)) return false;  // documentation
    if (v6_in(a, {0x20, 0x02, 0x00, 0x00}, 16)) return false;  // 6to4, which embeds any IPv4 address
    return true;
}

}  // namespace

bool is_public_address(std::string_view address) {
    std::string text(address);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    in_addr a4{};
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return v4_public(ntohl(a4.s_addr));
    in6_addr a6{};
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return v6_public(a6.s6_addr);
    return false;
}

}  // namespace tessel::net_guard
