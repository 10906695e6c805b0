#pragma once
// Where the application's web views may go. Their pages come from
// app://localhost alone, since each page gets the bridge to the back end; a
// web address the user follows opens in the browser instead; frames inside a
// page may show web pages (the page's policy says which) but never a page of
// the application, so every document of its origin is a top frame.

#include <string>
#include <string_view>

namespace marlun::platform::shell {

enum class NavigationDecision { Allow, Refuse, OpenExternally };

enum class NavigationFrame {
  Main,     // the web view's own page, or a new window a page asks for
  Sub,      // a frame inside the page
  Unknown,  // WebKit's navigation action does not say which
};

// For an unknown frame a web address is let through, to be decided again when
// its response names the frame, unless it is a link the user clicked: that
// goes to the browser from whichever frame it was clicked in.
NavigationDecision decide_navigation(std::string_view uri, NavigationFrame frame, bool link_clicked);

// The application's own origin: app://localhost with no port.
bool is_app_origin_uri(std::string_view uri);

// A navigation of a view that holds another origin's page.
struct NavigationAsk {
  std::string url;
  NavigationFrame frame = NavigationFrame::Unknown;
  bool user_gesture = false;
  bool new_window = false;
};
// A plugin's view stays on qplugin://<id>/; its frames may also show web
// pages (its policy says which), never the application; a web address the
// user follows goes to the browser.
NavigationDecision decide_plugin_navigation(std::string_view plugin_id, const NavigationAsk& ask);
// A site view goes anywhere on the web and nowhere else.
NavigationDecision decide_site_navigation(const NavigationAsk& ask);

}  // namespace marlun::platform::shell
