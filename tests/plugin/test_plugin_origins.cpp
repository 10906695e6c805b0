// Network origins as one table, and the page policy with and without the
// permissions and the grant that widen it.

#include <gtest/gtest.h>

#include "plugin/network_origin.hpp"

namespace marlun {
namespace {

using plugin::PluginPermission;

std::string origin_outcome(std::string_view text) {
  auto r = plugin::normalize_network_origin(text);
  return r ? *r : plugin::format_plugin_call_error(r.error());
}

std::string refused(std::string_view text, std::string_view reason) {
  return "invalid: network origin \"" + std::string(text) + "\": " + std::string(reason);
}

TEST(PluginOrigins, NormaliseOrRefuseWithTheStepsReason) {
  const std::string origin_only = "must be an origin only (no path, query or fragment)";
  // One character past the 63 that DNS allows in a label. The whole text is 8 + 64 + 8 = 80 bytes,
  // so the label is the one thing wrong with it.
  const std::string label64 = "https://" + std::string(64, 'a') + ".example";
  const std::string long_text = "https://" + std::string(243, 'a') + ".com";  // 255 bytes
  // At 256 bytes this one is refused for its length, while long_text, one byte shorter, must not
  // be. The pair pins the limit from both sides.
  const std::string too_long = long_text + "m";
  struct Case {
    std::string text, outcome;
  } cases[] = {
      {"https://example.com", "https://example.com"},
      {"https://example.com/", "https://example.com"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"https://api.example.com:443", "https://api.example.com"},
      {"https://example.com:41630", "https://example.com:41630"},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"", refused("", "bad length or spaces")},
      {" https://example.com", refused(" https://example.com", "bad length or spaces")},
      // The quoted form writes a no-break space as an escape.
      {"https://example.com\u00a0", refused("https://example.com\\u{a0}", "bad length or spaces")},
      {too_long, refused(too_long, "bad length or spaces")},
      {"https://*.example.com", refused("https://*.example.com", "wildcards are not allowed")},
      {"https://example.com/*", refused("https://example.com/*", "wildcards are not allowed")},
      {"http://example.com", refused("http://example.com", "must be https")},
      {"wss://example.com", refused("wss://example.com", "must be https")},
      {"https://user@example.com", refused("https://user@example.com", "user info is not allowed")},
      {"https://:secret@example.com", refused("https://:secret@example.com", "user info is not allowed")},
      {"https://example.com/app", refused("https://example.com/app", origin_only)},
      {"https://example.com?", refused("https://example.com?", origin_only)},
      {"https://example.com/#", refused("https://example.com/#", origin_only)},
      {"https://example.com?a=1", refused("https://example.com?a=1", origin_only)},
      {"https://93.184.216.34", refused("https://93.184.216.34", "IP addresses are not allowed")},
      {"https://[2001:db8::1]", refused("https://[2001:db8::1]", "IP addresses are not allowed")},
      {"https://2130706433", refused("https://2130706433", "IP addresses are not allowed")},
      {"https://localhost", refused("https://localhost", "needs a full domain name")},
      {"https://app.localhost", refused("https://app.localhost", "local network names are not allowed")},
      {"https://home.arpa", refused("https://home.arpa", "local network names are not allowed")},
      {"https://nas.lan", refused("https://nas.lan", "local network names are not allowed")},
      {"https://printer.internal", refused("https://printer.internal", "local network names are not allowed")},
      {"https://plan.example", "https://plan.example"},  // "lan" only as a whole label
      {label64, refused(label64, "bad domain name")},
      {"https://-a.example", refused("https://-a.example", "bad domain name")},
      {"https://a-.example", refused("https://a-.example", "bad domain name")},
      {"https://a_b.example", refused("https://a_b.example", "bad domain name")},
      {"https://example.com.", refused("https://example.com.", "bad domain name")},
      {"https://example.123", refused("https://example.123", "IP addresses are not allowed")},
      {"https://example.com:41620",
       refused("https://example.com:41620", "the Marlun Studio collect ports are not allowed")},
      {"https://example.com:41629",
       refused("https://example.com:41629", "the Marlun Studio collect ports are not allowed")},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_outcome(c.text), c.outcome) << c.text;
  // Guards the hand-counted sum 8 + 243 + 4. If the literal were edited, the two checks below
  // would no longer sit on the length limit.
  EXPECT_EQ(long_text.size(), 255u);
  EXPECT_EQ(origin_outcome(long_text).rfind("invalid: ", 0), 0u);  // too long a label, not too long a text
  // Needs the prefix check above beside it, because an accepted text would differ from the length
  // refusal too.
  EXPECT_NE(origin_outcome(long_text), refused(long_text, "bad length or spaces"));
  // The parser's own failure follows the quoted text.
  EXPECT_EQ(origin_outcome("https://").rfind("invalid: network origin \"https://\": ", 0), 0u);
}

TEST(PluginOrigins, PolicyWidensOnlyWithPermissionAndGrant) {
  // Stops right after "img-src ", and the tail starts at the semicolon that ends connect-src. Each
  // expected policy then spells out just the source lists in between: images, media, fonts and
  // connections.
  const std::string head =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src ";
  const std::string tail = "; frame-src 'none'; form-action 'none'; object-src 'none'; base-uri 'none'";
  plugin::PluginManifest m;
  // A default manifest asks for nothing, so the grant passed as true adds no origin, and the
  // thumb: and preview: sources are missing as well.
  EXPECT_EQ(plugin::plugin_content_security_policy(m, true),
            head + "'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; connect-src ipc:" + tail);

  m.permissions = {PluginPermission::itemsRead, PluginPermission::network};
  // A stored origin that no longer passes is left out, not let through.
  m.network = {"https://b.example", "https://a.example:8443", "http://c.example"};
  // With permission and grant together, connect-src gains the origins in manifest order, b before
  // a, with the port kept, while the http one falls to the https rule. thumb: and preview: reach
  // images and media but not fonts.
  EXPECT_EQ(plugin::plugin_content_security_policy(m, true),
            head +
                "'self' data: blob: thumb: preview:; media-src 'self' data: blob: thumb: preview:; font-src 'self' "
                "data:; connect-src ipc: https://b.example https://a.example:8443" +
                tail);
  // Same manifest with the grant withheld: the origins go, but thumb: and preview: stay, so the
  // grant decides about connect-src alone.
  EXPECT_EQ(plugin::plugin_content_security_policy(m, false),
            head +
                "'self' data: blob: thumb: preview:; media-src 'self' data: blob: thumb: preview:; font-src 'self' "
                "data:; connect-src ipc:" +
                tail);
  // m.network still holds its origins and the grant is true, so the missing permission by itself
  // has to keep them out.
  m.permissions = {PluginPermission::itemsRead};
  EXPECT_EQ(plugin::plugin_content_security_policy(m, true).find("https://"), std::string::npos);
}

}  // namespace
}  // namespace marlun
