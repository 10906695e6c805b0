#pragma once
// An address of this machine's own interfaces that is not loopback, found as
// the program finds them (getifaddrs), for tests that play a local service
// listening there, which a fetch steered by a page must never reach.
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>

#include "core/net/addresses.hpp"

namespace marlun::testing {

// The first IPv4 address of an interface that is not loopback, one the range
// table alone would let through when there is such; none when the machine
// has no other address.
inline std::optional<sockaddr_in> non_loopback_interface_v4() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<sockaddr_in> any, past_the_table;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
    const sockaddr_in found = *reinterpret_cast<const sockaddr_in*>(at->ifa_addr);
    const auto ip = net::ip_of_socket_address(at->ifa_addr);
    if (!ip || net::is_loopback_addr(*ip)) continue;
    if (!any) any = found;
    if (!past_the_table && !net::is_local_or_reserved_addr(*ip)) past_the_table = found;
  }
  ::freeifaddrs(list);
  return past_the_table ? past_the_table : any;
}

}  // namespace marlun::testing
