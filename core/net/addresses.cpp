/*
 * Judges addresses in one common form, 16 bytes in network order with a flag for IPv6, whether
 * they come from text or from a socket address. IPv6 forms that carry an IPv4 address are
 * unwrapped, so both spellings get the same verdict. A host is checked as text before a request
 * and the resolved address again at connection time; both checks end in the same decision, which
 * combines the range tables with this computer's own addresses.
 */
#include "core/net/addresses.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace marlun::net {

namespace {

// The bits of `base` after the prefix must be zero, or the comparison in v4_local can never match.
struct V4Range {
  std::uint32_t base;
  int bits;
};

constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// The documentation ranges (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24) are
// deliberately absent.
constexpr V4Range kLocalV4[] = {
    {v4(0, 0, 0, 0), 8},      {v4(10, 0, 0, 0), 8},    {v4(100, 64, 0, 0), 10}, {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16}, {v4(172, 16, 0, 0), 12}, {v4(192, 0, 0, 0), 24},  {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},  {v4(224, 0, 0, 0), 4},   {v4(240, 0, 0, 0), 4},
};

// `bits` may be at most 32, as `head` holds only four bytes.
struct V6Prefix {
  std::array<std::uint8_t, 4> head;
  int bits;
};
constexpr V6Prefix kLocalV6[] = {
    {{0xff, 0x00, 0, 0}, 8},  {{0xfc, 0x00, 0, 0}, 7},  {{0xfe, 0x80, 0, 0}, 10},       {{0xfe, 0xc0, 0, 0}, 10},
    {{0x20, 0x02, 0, 0}, 16}, {{0x20, 0x01, 0, 0}, 32}, {{0x20, 0x01, 0x0d, 0xb8}, 32},
};

bool v4_local(std::uint32_t a) {
  for (const V4Range& r : kLocalV4) {
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    if ((a & mask) == r.base) return true;
  }
  return false;
}

std::uint32_t v4_at(const std::array<std::uint8_t, 16>& b, std::size_t at) {
  return v4(b[at], b[at + 1], b[at + 2], b[at + 3]);
}

bool zeros(const std::array<std::uint8_t, 16>& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// The IPv4 address an IPv6 form leads to (mapped, NAT64, compatible), as the
// range table reads them; any other address as it is.
IpAddress as_reached(const IpAddress& address) {
  const auto& b = address.bytes;
  constexpr std::array<std::uint8_t, 12> kNat64{0x00, 0x64, 0xff, 0x9b};
  const bool mapped = zeros(b, 0, 10) && b[10] == 0xff && b[11] == 0xff;
  const bool embeds_v4 = mapped || std::equal(kNat64.begin(), kNat64.end(), b.begin()) || zeros(b, 0, 12);
  if (!address.v6 || !embeds_v4) return address;
  IpAddress v4;
  std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
  return v4;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  const std::string s(text);
  IpAddress out;
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    std::memcpy(out.bytes.data(), &a4, 4);
    return out;
  }
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    out.v6 = true;
    std::memcpy(out.bytes.data(), &a6, 16);
    return out;
  }
  return std::nullopt;
}

std::optional<IpAddress> ip_of_socket_address(const sockaddr* address) {
  IpAddress out;
  if (address->sa_family == AF_INET) {
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return out;
  }
  if (address->sa_family == AF_INET6) {
    out.v6 = true;
    std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

bool is_local_or_reserved_addr(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) return v4_local(v4_at(b, 0));
  if (zeros(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return v4_local(v4_at(b, 12));
  if (zeros(b, 0, 15) && (b[15] == 0 || b[15] == 1)) return true;
  for (const V6Prefix& p : kLocalV6) {
    bool match = true;
    // Compares bit by bit from the highest, as prefixes need not end on a byte. For the 7-bit
    // prefix 0xfc, a first byte of 0xfd differs only in the eighth bit and still matches.
    for (int bit = 0; bit < p.bits && match; ++bit) {
      const int byte = bit / 8, shift = 7 - bit % 8;
      match = ((b[byte] >> shift) & 1) == ((p.head[byte] >> shift) & 1);
    }
    if (match) return true;
  }
  constexpr std::array<std::uint8_t, 12> kNat64{0x00, 0x64, 0xff, 0x9b};
  if (std::equal(kNat64.begin(), kNat64.end(), b.begin()) || zeros(b, 0, 12)) return v4_local(v4_at(b, 12));
  return false;
}

bool is_loopback_addr(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) return b[0] == 127;
  if (zeros(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) return b[12] == 127;
  return zeros(b, 0, 15) && b[15] == 1;
}

// Both sides are unwrapped, so an interface listed in mapped form also matches its plain IPv4
// address.
bool is_own_address(const IpAddress& address, std::span<const IpAddress> own) {
  const IpAddress target = as_reached(address);
  return std::any_of(own.begin(), own.end(), [&](const IpAddress& mine) { return as_reached(mine) == target; });
}

namespace {

bool ip_allowed(const IpAddress& ip, const OwnAddresses& own, bool allow_loopback) {
  // Must come before the range check, which refuses loopback as well. The interfaces are asked
  // only about addresses that pass the tables, and a failed answer refuses.
  if (allow_loopback && is_loopback_addr(ip)) return true;
  if (is_local_or_reserved_addr(ip) || !own) return false;
  const auto mine = own();
  return mine && !is_own_address(ip, *mine);
}

}  // namespace

bool socket_address_allowed(const sockaddr* address, const OwnAddresses& own, bool allow_loopback) {
  auto ip = ip_of_socket_address(address);
  return ip && ip_allowed(*ip, own, allow_loopback);
}

std::optional<std::string> refuse_local_host(std::string_view host, const OwnAddresses& own, bool allow_loopback) {
  if (auto ip = parse_ip_address(host)) {
    if (ip_allowed(*ip, own, allow_loopback)) return std::nullopt;
    return std::string(kBlockedAddress);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Names are compared without trailing dots and in lower case, so "LocalHost." is refused too,
  // even with `allow_loopback`. Other names pass here, since their address is known only once
  // resolved; socket_address_allowed judges that one.
  std::string name(host);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (name == "localhost" || name.ends_with(".localhost")) return std::string(kBlockedAddress);
  return std::nullopt;
}

}  // namespace marlun::net
