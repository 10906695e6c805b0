#pragma once
// The https origins a plugin's pages may reach, and the content security
// policy that holds the pages to them.

#include <expected>
#include <string>
#include <string_view>

#include "plugin/manifest.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

// The collect server's ports; a page must never talk to it.
inline constexpr std::uint16_t kFirstCollectPort = 41620;
inline constexpr std::uint16_t kLastCollectPort = 41629;

// "https://" and the lower-case ASCII host, then ":" and the port when it is
// not 443. Refused with "network origin \"…\": <reason>", kind invalid.
// Origins are judged by name here; the address a name resolves to is judged
// where a page's connection opens, by the web views' outside tunnel.
std::expected<std::string, PluginCallError> normalize_network_origin(std::string_view text);

// The policy of every file served to the plugin's pages. Item images need
// items.read; outside origins need the network permission and the user's grant.
std::string plugin_content_security_policy(const PluginManifest& manifest, bool granted);

}  // namespace marlun::plugin
