#pragma once
// Which addresses count as public Internet addresses for fetches made on the
// student's behalf: everything private, local, shared, reserved, for
// documentation or benchmarking, multicast, and every IPv6 address outside
// global unicast (IPv4-mapped ones included) is refused.
#include <string_view>

namespace tessel::net_guard {

// False for anything that is not an IPv4 or IPv6 address literal.
bool is_public_address(std::string_view address);

}  // namespace tessel::net_guard
