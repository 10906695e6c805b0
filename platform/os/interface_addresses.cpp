#include "platform/os/interface_addresses.hpp"

#include <ifaddrs.h>

#include <cerrno>

#include "platform/os/os_error.hpp"

namespace marlun::platform {

std::expected<std::vector<net::IpAddress>, std::string> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(os_error(errno));
  std::vector<net::IpAddress> out;
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    if (at->ifa_addr == nullptr) continue;
    if (auto ip = net::ip_of_socket_address(at->ifa_addr)) out.push_back(*ip);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace marlun::platform
