// Where the application's web views may go, as a table: the windowed shell
// applies these answers to WebKit's navigation, new-window and response
// decisions.

#include "platform/shell/navigation.hpp"

#include <gtest/gtest.h>

namespace marlun::platform::shell {
namespace {

using enum NavigationDecision;
using enum NavigationFrame;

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

}  // namespace
}  // namespace marlun::platform::shell
