#pragma once
// Web addresses, read by libcurl's URL parser so that every part of the
// program agrees on what an address means: the HTTP client, the collect
// server's page addresses and the plugins' allowed origins.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlun::net {

class Url {
 public:
  // The address in one normal form: scheme and host in lower case (a host
  // outside ASCII in its IDNA form), a port equal to the scheme's default
  // dropped, "." and ".." segments resolved, an empty path written "/".
  // Fails with the parser's text; a relative reference is refused.
  static std::expected<Url, std::string> parse(std::string_view text);

  // The normal form's whole text.
  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // User, password, query and fragment as written (percent-encoded), empty when absent.
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // An IPv6 host keeps its brackets.
  const std::string& host() const { return host_; }
  // The given port, else the scheme's default; none for a scheme without one.
  std::optional<std::uint16_t> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  // A "?" or "#" was written, even with nothing after it: an origin must have neither.
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }
  // The port as written, none when absent or equal to the scheme's default.
  std::optional<std::uint16_t> explicit_port() const { return explicit_port_; }
  // Numeric hosts in any of the forms the parser accepts ("2130706433",
  // "0x7f.1") come out dotted, so a dotted quad is every IPv4 host.
  enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6 };
  HostKind host_kind() const;

  // A reference (absolute, or relative as a link or a Location is) read
  // against this address.
  std::expected<Url, std::string> resolve(std::string_view reference) const;

  // `path` appended to this address's path with one "/" between them, for
  // endpoint bases that carry a path of their own. `path` may end in a
  // query; a base with a query or fragment is refused.
  std::expected<Url, std::string> join(std::string_view path) const;
  // This address with "name=value" added to its query, both form-encoded.
  std::expected<Url, std::string> with_query(std::string_view name, std::string_view value) const;

 private:
  std::string text_, scheme_, user_, password_, host_, path_, query_, fragment_;
  std::optional<std::uint16_t> port_;
  std::optional<std::uint16_t> explicit_port_;
  bool has_query_ = false;
  bool has_fragment_ = false;
};

// application/x-www-form-urlencoded: "name=value" pairs joined by "&", every
// byte but ASCII letters, digits and "-._~" percent-encoded.
std::string form_encode(std::span<const std::pair<std::string, std::string>> fields);
// The pairs of such a text in their order: "+" is a blank, "%XX" a byte, a
// pair without "=" has an empty value, and empty pairs are skipped.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text);

}  // namespace marlun::net
