// The recording shell that the commands' tests of plugin windows, panels and
// the picture site drive: it keeps the real shell's rules on labels and the
// main window, and hands a view's callbacks the test's page events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/recording_windows.hpp"

namespace {

using namespace marlun::platform::shell;
using marlun::testing::RecordingWindows;

// Drives RecordingWindows through the life of a plugin page: a view is opened from a spec, fed
// page events or new bounds, and closed again. Each test builds its spec with plugin_page(), which
// sets no bridge, and adds callbacks where it needs them. What the shell did is read back from its
// answers, its recorded views and evaluations, and the list the callbacks fill.
ViewSpec plugin_page(std::string label, std::string url) {
  ViewSpec spec;
  spec.label = std::move(label);
  spec.url = std::move(url);
  spec.bridge = ViewBridge::None;
  return spec;
}

TEST(RecordingWindows, LabelsAreUniqueAndChildViewsNeedTheMainWindow) {
  RecordingWindows shell;
  EXPECT_EQ(shell.add_child_view(plugin_page("plugin-insp:a_b", "qplugin://a.b/i.html"), {}).error(),
            "window not found");
  shell.add_app_window("main");
  ASSERT_TRUE(shell.add_child_view(plugin_page("plugin-insp:a_b", "qplugin://a.b/i.html"), {1, 2, 3, 4}));
  // Windows and child views share one set of labels, so a window cannot take a child view's label
  // even with another address.
  EXPECT_FALSE(shell.open_view_window(plugin_page("plugin-insp:a_b", "qplugin://a.b/x.html"), {}));
  ASSERT_TRUE(shell.set_child_view_bounds("plugin-insp:a_b", {5, 6, 7, 8}));
  EXPECT_EQ(shell.views.at("plugin-insp:a_b").bounds, (marlun::platform::ScreenRect{5, 6, 7, 8}));
  ASSERT_TRUE(shell.close_view("plugin-insp:a_b"));
  // Closing the child view must leave the window that held it open.
  EXPECT_TRUE(shell.window_exists("main"));
  EXPECT_EQ(shell.current_url("plugin-insp:a_b").error(), "window not found");
}

TEST(RecordingWindows, ThePagesEventsReachTheViewsOwnCallbacks) {
  RecordingWindows shell;
  std::vector<std::string> heard;
  ViewSpec spec = plugin_page("plugin:a_b", "qplugin://a.b/index.html");
  spec.handlers = {{"quarn", "plugin", [&](std::string_view label, std::string body) {
                      heard.push_back(std::string(label) + " " + body);
                    }}};
  spec.decide = [](const NavigationAsk& ask) {
    // Only a navigation the user started may leave for the outside; the page's own attempts are
    // refused.
    return ask.user_gesture ? NavigationDecision::OpenExternally : NavigationDecision::Refuse;
  };
  spec.on_load = [&](std::string_view label, LoadState state, std::string_view) {
    heard.push_back(std::string(label) + (state == LoadState::Finished ? " finished" : " started"));
  };
  ASSERT_TRUE(shell.open_view_window(spec, {}));
  EXPECT_TRUE(shell.deliver_message("plugin:a_b", "quarn", "{\"m\":1}"));
  // No handler has this name, so nothing is delivered, and heard below holds no line for it.
  EXPECT_FALSE(shell.deliver_message("plugin:a_b", "other", "{}"));
  EXPECT_EQ(shell.decide("plugin:a_b", {"https://x.example/", NavigationFrame::Main, true, true}),
            NavigationDecision::OpenExternally);
  // One call reports both states, started before finished.
  shell.finish_load("plugin:a_b");
  EXPECT_EQ(heard, (std::vector<std::string>{"plugin:a_b {\"m\":1}", "plugin:a_b started", "plugin:a_b finished"}));
  ASSERT_TRUE(shell.evaluate_in_world("plugin:a_b", "plugin", "x()"));
  EXPECT_EQ(shell.evaluations.back().world, "plugin");
  ASSERT_TRUE(shell.close("plugin:a_b"));
  EXPECT_FALSE(shell.webview_exists("plugin:a_b"));
}

}  // namespace
