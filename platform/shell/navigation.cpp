#include "platform/shell/navigation.hpp"

#include <glib.h>

#include <string>

namespace marlun::platform::shell {

namespace {

enum class Kind { App, Web, Plugin, Other };

// A plugin page's host is its id; `plugin_host` receives it.
Kind kind_of(std::string_view uri, std::string* plugin_host = nullptr) {
  const std::string text(uri);
  GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return Kind::Other;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  Kind kind = Kind::Other;
  if (scheme == nullptr) {
    // not an absolute address
  } else if (g_ascii_strcasecmp(scheme, "app") == 0) {
    // The host exactly as the command channel compares the page's origin:
    // WebKit keeps a custom scheme's host as written, and a page at
    // app://LOCALHOST would load but have every command refused.
    if (host != nullptr && std::string_view(host) == "localhost" && g_uri_get_port(parsed) == -1 &&
        g_uri_get_userinfo(parsed) == nullptr)
      kind = Kind::App;
  } else if (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) {
    if (host != nullptr && *host != '\0') kind = Kind::Web;
  } else if (std::string_view(scheme) == "qplugin") {
    if (host != nullptr && *host != '\0' && g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr) {
      kind = Kind::Plugin;
      if (plugin_host != nullptr) *plugin_host = host;
    }
  }
  g_uri_unref(parsed);
  return kind;
}

}  // namespace

bool is_app_origin_uri(std::string_view uri) { return kind_of(uri) == Kind::App; }

NavigationDecision decide_navigation(std::string_view uri, NavigationFrame frame, bool link_clicked) {
  switch (kind_of(uri)) {
    case Kind::App:
      return frame == NavigationFrame::Sub ? NavigationDecision::Refuse : NavigationDecision::Allow;
    case Kind::Web:
      if (frame == NavigationFrame::Main || (frame == NavigationFrame::Unknown && link_clicked))
        return NavigationDecision::OpenExternally;
      return NavigationDecision::Allow;
    case Kind::Plugin:
    case Kind::Other:
      break;
  }
  return NavigationDecision::Refuse;
}

NavigationDecision decide_plugin_navigation(std::string_view plugin_id, const NavigationAsk& ask) {
  std::string host;
  switch (kind_of(ask.url, &host)) {
    case Kind::Plugin:
      // Another plugin's pages are as foreign as the application's.
      if (host == plugin_id && !ask.new_window) return NavigationDecision::Allow;
      return NavigationDecision::Refuse;
    case Kind::Web:
      // A frame not named yet is decided again when its answer names it.
      if (!ask.new_window &&
          (ask.frame == NavigationFrame::Sub || (ask.frame == NavigationFrame::Unknown && !ask.user_gesture)))
        return NavigationDecision::Allow;
      return ask.user_gesture ? NavigationDecision::OpenExternally : NavigationDecision::Refuse;
    case Kind::App:
    case Kind::Other:
      break;
  }
  return NavigationDecision::Refuse;
}

NavigationDecision decide_site_navigation(const NavigationAsk& ask) {
  if (kind_of(ask.url) != Kind::Web) return NavigationDecision::Refuse;
  if (ask.new_window) return ask.user_gesture ? NavigationDecision::OpenExternally : NavigationDecision::Refuse;
  return NavigationDecision::Allow;
}

}  // namespace marlun::platform::shell
