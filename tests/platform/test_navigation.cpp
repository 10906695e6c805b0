// Where the application's web views may go, as a table: the windowed shell
// applies these answers to WebKit's navigation, new-window and response
// decisions.

#include "platform/shell/navigation.hpp"

#include <gtest/gtest.h>

namespace marlun::platform::shell {
namespace {

using enum NavigationDecision;
using enum NavigationFrame;

// Runs the navigation decision functions over tables of addresses, one call per row, and compares
// each answer with the row's expected value. Three tables cover three kinds of view: the
// application's own, a plugin's and a site's, and the same address can get a different answer in
// each. A separate test pins the origin check by itself. The tests share no state and the rows do
// not depend on each other, so a row can be added anywhere in its table.
struct Case {
  const char* uri;
  NavigationFrame frame;
  bool link_clicked;
  NavigationDecision expected;
};

TEST(Navigation, EachAddressIsDecidedByWhereItWouldShow) {
  const Case cases[] = {
      // The application's own pages, in the web view itself only.
      {"app://localhost/index.html", Main, false, Allow},
      {"app://localhost/", Main, true, Allow},
      {"APP://localhost/item?id=7#x", Main, false, Allow},
      // Another host's case is another origin to the command channel.
      {"app://LOCALHOST/item?id=7#x", Main, false, Refuse},
      {"APP://LocalHost/index.html", Unknown, true, Refuse},
      {"app://localhost/index.html", Unknown, false, Allow},
      {"app://localhost/index.html", Unknown, true, Allow},
      // A frame of the application's origin would hold the bridge's origin.
      {"app://localhost/index.html", Sub, false, Refuse},
      {"app://localhost/index.html", Sub, true, Refuse},
      // Look-alikes of the origin are not it.
      {"app://localhost:8080/index.html", Main, false, Refuse},
      {"app://evil@localhost/index.html", Main, false, Refuse},
      {"app://localhost.evil.example/", Main, false, Refuse},
      {"app://other/index.html", Main, false, Refuse},
      {"app:index.html", Main, false, Refuse},
      // Web addresses: the browser for the web view, frames may show them.
      {"http://127.0.0.1:41620/embed/x", Main, false, OpenExternally},
      {"https://example.com/a?b=c", Main, true, OpenExternally},
      {"HTTPS://Example.COM/", Main, false, OpenExternally},
      {"https://www.youtube-nocookie.com/embed/x", Sub, false, Allow},
      {"https://example.com/", Sub, true, Allow},
      {"https://example.com/", Unknown, true, OpenExternally},
      {"https://example.com/", Unknown, false, Allow},
      {"http:no-host", Main, false, Refuse},
      {"http:///path", Main, true, Refuse},
      // Everything else, in any frame.
      {"file:///etc/passwd", Main, false, Refuse},
      {"file:///home/u/Pictures/a.jpg", Unknown, false, Refuse},
      {"data:text/html,<script>alert(1)</script>", Main, false, Refuse},
      {"data:text/html,x", Sub, false, Refuse},
      {"about:blank", Main, false, Refuse},
      {"about:blank", Unknown, false, Refuse},
      {"about:srcdoc", Sub, false, Refuse},
      {"blob:app://localhost/0f3c", Unknown, false, Refuse},
      {"javascript:alert(1)", Unknown, true, Refuse},
      {"ipc://localhost/create_library", Unknown, false, Refuse},
      {"thumb://localhost/42", Main, false, Refuse},
      {"ftp://example.com/x", Main, true, Refuse},
      {"mailto:a@example.com", Unknown, true, Refuse},
      {"", Main, false, Refuse},
      {"not a uri", Unknown, true, Refuse},
  };
  for (const Case& c : cases) {
    // The expectation is not fatal, so the remaining rows still run after a mismatch. The frame is
    // a scoped enum and needs the cast to be printed.
    EXPECT_EQ(decide_navigation(c.uri, c.frame, c.link_clicked), c.expected)
        << c.uri << " frame " << static_cast<int>(c.frame) << " link " << c.link_clicked;
  }
}

TEST(Navigation, OnlyTheExactOriginIsTheApplications) {
  EXPECT_TRUE(is_app_origin_uri("app://localhost/index.html"));
  EXPECT_TRUE(is_app_origin_uri("app://localhost"));
  for (const char* uri : {"app://localhost:1/", "app://localhostx/", "thumb://localhost/1", "http://localhost/",
                          "app://user@localhost/", "", "app:"})
    EXPECT_FALSE(is_app_origin_uri(uri)) << uri;
}

struct AskCase {
  const char* url;
  NavigationFrame frame;
  bool gesture;
  // No row with this set expects Allow: the request is refused or goes to the browser, even for an
  // address the view could show in place.
  bool new_window;
  NavigationDecision expected;
};

TEST(Navigation, APluginsViewStaysOnItsOwnOrigin) {
  const AskCase cases[] = {
      {"qplugin://a.b/index.html", Main, false, false, Allow},
      {"qplugin://a.b/sub/page.html?x=1", Unknown, false, false, Allow},
      {"qplugin://a.b/frame.html", Sub, false, false, Allow},
      // Another plugin's pages, the application and the item schemes are foreign.
      {"qplugin://c.d/index.html", Main, true, false, Refuse},
      {"qplugin://c.d/index.html", Sub, false, false, Refuse},
      {"qplugin://a.b:8080/index.html", Main, false, false, Refuse},
      {"qplugin://x@a.b/index.html", Main, false, false, Refuse},
      {"app://localhost/index.html", Main, false, false, Refuse},
      {"app://localhost/index.html", Sub, false, false, Refuse},
      {"thumb://localhost/1", Sub, false, false, Refuse},
      {"ipc://localhost/list_items", Main, false, false, Refuse},
      {"file:///etc/passwd", Sub, false, false, Refuse},
      {"javascript:alert(1)", Main, true, false, Refuse},
      // The web: in frames (its policy decides which), else in the browser on a click.
      {"https://example.com/", Sub, false, false, Allow},
      {"https://example.com/", Unknown, false, false, Allow},
      {"https://example.com/", Unknown, true, false, OpenExternally},
      {"https://example.com/", Main, true, false, OpenExternally},
      {"https://example.com/", Main, false, false, Refuse},
      {"https://example.com/", Main, false, true, Refuse},
      {"https://example.com/", Main, true, true, OpenExternally},
      {"qplugin://a.b/popup.html", Main, true, true, Refuse},
  };
  // The braces fill the request by position, and gesture and new_window are neighbouring bools, so
  // swapping them would still compile. The first argument is the plugin whose view is asking,
  // which makes a.b its own origin and c.d foreign.
  for (const AskCase& c : cases)
    EXPECT_EQ(decide_plugin_navigation("a.b", {c.url, c.frame, c.gesture, c.new_window}), c.expected)
        << c.url << " frame " << static_cast<int>(c.frame) << " gesture " << c.gesture << " new " << c.new_window;
}

// Unlike a plugin's view, a clicked https address in an Unknown frame stays in this view. Only a
// new window sends one to the browser, and then only with a gesture.
TEST(Navigation, ASiteViewGoesAnywhereOnTheWebAndNowhereElse) {
  const AskCase cases[] = {
      {"https://www.example.com/pin/1", Main, false, false, Allow},
      {"http://example.com/", Sub, false, false, Allow},
      {"https://accounts.example.com/login", Unknown, true, false, Allow},
      {"app://localhost/index.html", Main, false, false, Refuse},
      {"qplugin://a.b/index.html", Sub, false, false, Refuse},
      {"thumb://localhost/1", Sub, false, false, Refuse},
      {"ipc://localhost/list_items", Main, false, false, Refuse},
      {"file:///home/user/.ssh/id_rsa", Main, true, false, Refuse},
      {"data:text/html,<p>x</p>", Main, false, false, Refuse},
      {"https://example.com/share", Main, false, true, Refuse},
      {"https://example.com/share", Main, true, true, OpenExternally},
  };
  for (const AskCase& c : cases)
    EXPECT_EQ(decide_site_navigation({c.url, c.frame, c.gesture, c.new_window}), c.expected) << c.url;
}

}  // namespace
}  // namespace marlun::platform::shell
