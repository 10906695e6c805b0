#pragma once
// Which addresses an outside fetch may reach: never this computer (loopback
// or any address of its own interfaces), the local network or the reserved
// ranges. One guard, shared by every fetch that a web page or a plugin can
// steer.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace marlun::net {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// A dotted quad or an IPv6 text, with or without brackets; none for anything else.
std::optional<IpAddress> parse_ip_address(std::string_view text);
std::optional<IpAddress> ip_of_socket_address(const sockaddr* address);

bool is_local_or_reserved_addr(const IpAddress& address);
bool is_loopback_addr(const IpAddress& address);

// The addresses of this computer's interfaces, asked again at every judgement
// so that an address an interface gains later is refused too; an error (or
// no function at all) refuses every address, as nothing can be told apart.
using OwnAddresses = std::function<std::expected<std::vector<IpAddress>, std::string>()>;

// True when `address` leads to one of `own`: that very address, or an IPv4
// one of them written as IPv6 (mapped, NAT64 or compatible form).
bool is_own_address(const IpAddress& address, std::span<const IpAddress> own);

// The guard of a connection about to be opened to `address`, so the address
// judged is the one connected (a second name lookup could be rebound): false
// for local and reserved addresses, for this computer's own, and for anything
// that is not IPv4 or IPv6. `allow_loopback` lets 127.0.0.0/8 and ::1
// through, for test peers only; never an interface's other addresses.
bool socket_address_allowed(const sockaddr* address, const OwnAddresses& own, bool allow_loopback = false);

inline constexpr std::string_view kBlockedAddress = "blocked: local/private network address";

// The check of a URL's host before anything is sent: "localhost", names under
// ".localhost" and local, reserved or own literals (in every form the URL
// parser writes them) are refused with kBlockedAddress. `allow_loopback` lets
// 127.0.0.0/8 literals through, for test peers only.
std::optional<std::string> refuse_local_host(std::string_view host, const OwnAddresses& own,
                                             bool allow_loopback = false);

}  // namespace marlun::net
