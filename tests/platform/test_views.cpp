// What the shell decides about views of other origins from labels alone: which
// origin a view's calls must carry, who may read the reply, and how two views
// share a window. Without windows every view operation is refused.

#include "platform/shell/views.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/shell/windows.hpp"

namespace marlun::platform::shell {
namespace {

TEST(ViewChannel, EachViewsCallsCarryItsOneOrigin) {
  struct Case {
    const char* origin;
    const char* label;
    bool allowed;
  };
  const Case cases[] = {
      {"qplugin://a.b", "plugin:a_b", true},
      {"qplugin://a.b", "plugin-svc:a_b", true},
      {"qplugin://a.b", "plugin-insp:a_b", true},
      {"qplugin://my-plugin.x", "plugin:my-plugin_x", true},
      // Another plugin's origin, or a plugin's from an application view.
      {"qplugin://a.b", "plugin:c_d", false},
      {"qplugin://a.b", "main", false},
      {"qplugin://a.b", "item-7", false},
      // The application's origin from a plugin's view, or a label naming no valid plugin.
      {"app://localhost", "plugin:a_b", false},
      {"app://localhost", "plugin:localhost", false},
      {"app://localhost", "plugin:ab", false},
      {"app://localhost", "plugin:a.b", false},
      {"qplugin://localhost", "plugin:localhost", false},
      {"app://localhost", "main", true},
      {"app://localhost", "item-7", true},
      // Near misses of the application's origin.
      {"app://localhost/", "main", false},
      {"APP://localhost", "main", false},
      {"app://localhost:80", "main", false},
      {"null", "main", false},
      {"", "main", false},
      {"https://example.com", "main", false},
  };
  // Origins are matched as exact text, so one added slash, a port or capital letters already means
  // refusal. Both strings go into the message because neither alone identifies a row.
  for (const Case& c : cases)
    EXPECT_EQ(command_origin_allowed(c.origin, c.label), c.allowed) << c.origin << " " << c.label;
}

TEST(ViewChannel, ARepliesOnlyReaderIsTheCallersOrigin) {
  const SchemeResponse json = command_reply("qplugin://a.b", R"({"ok":1})", false);
  // The whole list is compared, so an extra header or another order fails here too, and the binary
  // half below can pick headers by position.
  EXPECT_EQ(json.headers,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json; charset=utf-8"},
                                                              {"Access-Control-Allow-Origin", "qplugin://a.b"},
                                                              {"Cache-Control", "no-store"}}));
  // The body holds each byte value from 0 to 255 once. A cut at the zero byte or a conversion to
  // UTF-8 would change it.
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  const SchemeResponse binary = command_reply("app://localhost", bytes, true);
  EXPECT_EQ(binary.headers.at(0).second, "application/octet-stream");
  EXPECT_EQ(binary.headers.at(1).second, "app://localhost");
  EXPECT_EQ(binary.body, bytes);
}

// The callback gets the full width and proposes the left share, which is clamped to 0..width; the
// right view takes the rest. With 300 the proposal is 300 - 360 = -60, so left is 0 and right 300.
// Without a callback the width is halved in integers, 1001 giving 500 and 501. A negative width
// counts as 0.
TEST(ViewLayout, TwoViewsShareTheWindowsWidth) {
  struct Case {
    int width;
    SplitWidthFn left;
    std::pair<int, int> expected;
  };
  const Case cases[] = {
      {1000, [](int w) { return w - 360; }, {640, 360}},
      {300, [](int w) { return w - 360; }, {0, 300}},
      {1000, [](int) { return 5000; }, {1000, 0}},
      {1001, {}, {500, 501}},
      {-5, [](int w) { return w; }, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_view_widths(c.width, c.left), c.expected) << c.width;
}

TEST(ViewLayout, WithoutWindowsEveryViewOperationIsRefused) {
  NoWindows none;
  // Label and URL name the same plugin, so a refusal cannot be blamed on a mismatched spec.
  ViewSpec spec;
  spec.label = "plugin:a_b";
  spec.url = "qplugin://a.b/index.html";
  EXPECT_EQ(none.open_view_window(spec, {}).error(), "window not found");
  EXPECT_EQ(none.open_split_window({}, spec, spec, {}).error(), "window not found");
  EXPECT_EQ(none.add_child_view(spec, {}).error(), "window not found");
  EXPECT_EQ(none.set_child_view_bounds("x", {}).error(), "window not found");
  EXPECT_EQ(none.close_view("x").error(), "window not found");
  EXPECT_EQ(none.evaluate_in_world("x", "w", "1").error(), "window not found");
  EXPECT_EQ(none.current_url("x").error(), "window not found");
  EXPECT_EQ(none.request_attention("x").error(), "window not found");
  // The outer optional records whether the callback ran at all. It has to run before
  // remove_origin_data returns, since the check follows directly.
  std::optional<std::expected<void, std::string>> removed;
  none.remove_origin_data("qplugin://a.b", [&](std::expected<void, std::string> r) { removed = r; });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->error(), "window not found");
}

}  // namespace
}  // namespace marlun::platform::shell
