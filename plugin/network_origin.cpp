/*
 * Reduces a network origin to one canonical https spelling or refuses it with a reason, and builds
 * the content security policy from such origins. The checks go from plain text tests through the
 * URL parser to the host's labels, local names and port, and the first failure ends them. The
 * policy builder runs each manifest origin through the same normaliser again, so connect-src takes
 * in no other spelling. Neither function keeps state between calls.
 */
#include "plugin/network_origin.hpp"

#include <algorithm>
#include <array>

#include "core/json/strict.hpp"
#include "core/net/url.hpp"
#include "core/text/text_util.hpp"

namespace marlun::plugin {

namespace {

constexpr std::array<std::string_view, 6> kLocalNames{"localhost", "local",     "localdomain",
                                                      "internal",  "home.arpa", "lan"};

bool is_label_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

}  // namespace

std::expected<std::string, PluginCallError> normalize_network_origin(std::string_view text) {
  auto refuse = [text](std::string_view reason) {
    return std::unexpected(
        PluginCallError::invalid("network origin " + json::debug_quoted(text) + ": " + std::string(reason)));
  };
  if (text.empty() || text.size() > 255 || trim_unicode_white_space(text).size() != text.size())
    return refuse("bad length or spaces");
  if (text.find('*') != std::string_view::npos) return refuse("wildcards are not allowed");
  auto url = net::Url::parse(text);
  if (!url) return refuse(url.error());
  if (url->scheme() != "https") return refuse("must be https");
  if (!url->user().empty() || !url->password().empty()) return refuse("user info is not allowed");
  if (url->path() != "/" || url->has_query() || url->has_fragment())
    return refuse("must be an origin only (no path, query or fragment)");
  using Kind = net::Url::HostKind;
  if (url->host_kind() == Kind::Ipv4 || url->host_kind() == Kind::Ipv6) return refuse("IP addresses are not allowed");
  if (url->host_kind() == Kind::None) return refuse("no host");
  std::string host = url->host();
  // Must come before the label and local name checks, which both know lower-case letters only.
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host.find('.') == std::string::npos) return refuse("needs a full domain name");
  std::string_view last;
  // "api.example.com" is checked as "api", "example", "com". A trailing dot leaves an empty last
  // label, which is refused.
  for (std::string_view rest = host;;) {
    const std::size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_char))
      return refuse("bad domain name");
    last = label;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return refuse("IP addresses are not allowed");
  for (std::string_view local : kLocalNames) {
    // A local name matches whole or after a dot: "nas.lan" is refused, while "my.vlan" passes this
    // test because a "v" stands before "lan".
    if (host == local ||
        (host.size() > local.size() && host.ends_with(local) && host[host.size() - local.size() - 1] == '.'))
      return refuse("local network names are not allowed");
  }
  const auto port = url->explicit_port();
  // Both ends belong to the range, so 41619 and 41630 pass.
  if (port && *port >= kFirstCollectPort && *port <= kLastCollectPort)
    return refuse("the Marlun Studio collect ports are not allowed");
  std::string out = "https://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string plugin_content_security_policy(const PluginManifest& manifest, bool granted) {
  // The item images come through the application's own schemes, never a loopback host.
  const std::string_view images =
      manifest.has(PluginPermission::itemsRead) ? "'self' data: blob: thumb: preview:" : "'self' data: blob:";
  std::string connect = "ipc:";
  if (granted && manifest.has(PluginPermission::network)) {
    for (const std::string& origin : manifest.network) {
      // An origin that fails is left out without an error. Text that passes holds no space or
      // semicolon, so it can't add a source or start another directive in the policy.
      if (auto normal = normalize_network_origin(origin)) connect += " " + *normal;
    }
  }
  std::string out =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src ";
  out += images;
  out += "; media-src ";
  out += images;
  out += "; font-src 'self' data:; connect-src ";
  out += connect;
  out += "; frame-src 'none'; form-action 'none'; object-src 'none'; base-uri 'none'";
  return out;
}

}  // namespace marlun::plugin
