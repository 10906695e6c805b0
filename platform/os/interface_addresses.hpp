#pragma once
// This computer's own network addresses, as the kernel has them at the moment
// of asking.

#include <expected>
#include <string>
#include <vector>

#include "core/net/addresses.hpp"

namespace marlun::platform {

// Every IPv4 and IPv6 address of every interface (getifaddrs), loopback and
// interfaces that are down included; the error is "<strerror> (os error N)".
std::expected<std::vector<net::IpAddress>, std::string> interface_addresses();

}  // namespace marlun::platform
