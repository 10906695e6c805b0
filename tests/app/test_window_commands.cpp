// The shell's window and dialog routes, through the command table, the
// app-lock gate and the dispatcher, acting on the caller's window.

#include "app/commands/shell/window_commands.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/app_lock.hpp"
#include "core/base/threads.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/test_app.hpp"

namespace marlun::testing {
namespace {

// Records what it is asked, by label; "gone" is a window that does not exist.
class RecordingWindows final : public platform::NoWindows {
 public:
  // Calls that reached an existing window, in order, as "action @label". A refused call leaves no
  // entry, so an empty list shows that a command stopped before the window.
  std::vector<std::string> done;

  std::expected<void, std::string> close(std::string_view w) override { return note("close", w); }
  std::expected<void, std::string> start_dragging(std::string_view w) override { return note("drag", w); }
  std::expected<bool, std::string> is_fullscreen(std::string_view w) override {
    if (auto r = note("is_fullscreen", w); !r) return std::unexpected(r.error());
    return fullscreen;
  }
  std::expected<void, std::string> set_fullscreen(std::string_view w, bool on) override {
    return note(on ? "fullscreen on" : "fullscreen off", w);
  }
  std::expected<void, std::string> set_always_on_top(std::string_view w, bool on) override {
    return note(on ? "on top" : "not on top", w);
  }
  std::expected<void, std::string> toggle_maximize(std::string_view w) override { return note("maximize", w); }
  std::expected<void, std::string> resize(std::string_view w, int width, int height) override {
    return note("resize " + std::to_string(width) + "x" + std::to_string(height), w);
  }
  // std::to_string gives six decimals, so 1.25 becomes "1.250000" and the first four characters
  // keep "1.25". A zoom of 10.25 would be noted as "10.2".
  std::expected<void, std::string> set_zoom(std::string_view v, double zoom) override {
    return note("zoom " + std::to_string(zoom).substr(0, 4), v);
  }
  // Runs answer once on either path: at once, on the calling thread, when the window is gone, or
  // later from the worker. The worker gets its own copy of choice, taken at the request, so a test
  // may set the next choice without touching an earlier answer.
  void file_dialog(std::string_view w, platform::FileDialogRequest r,
                   std::function<void(platform::FileDialogResult)> answer) override {
    requests.push_back(r);
    if (auto ok = note(r.save ? "save dialog" : "open dialog", w); !ok) return answer(std::unexpected(ok.error()));
    // The user answers later, on another thread.
    users.start("test-user", [answer = std::move(answer), choice = choice] { answer(choice); });
  }

  // Fixed answer for is_fullscreen(): set_fullscreen() only notes the call and leaves this as it
  // is.
  bool fullscreen = true;
  std::vector<platform::FileDialogRequest> requests;
  // Declared before users, which is built on it and must be destroyed first; members are destroyed
  // in reverse order.
  Threads user_threads;
  WorkerGroup users{user_threads};
  // A result that succeeded but holds no list: the user closed the chooser without choosing. An
  // error in its place means the chooser itself failed.
  platform::FileDialogResult choice = std::optional<std::vector<std::string>>{};

 private:
  // The one place that decides whether a window exists. The error returns before the push, so
  // "gone" never appears in done.
  std::expected<void, std::string> note(std::string what, std::string_view label) {
    if (label == "gone") return std::unexpected(std::string("window not found"));
    done.push_back(what + " @" + std::string(label));
    return {};
  }
};

// windows must stay declared before app: members are built in declaration order, and the lambda
// that builds the services reads windows. The services share the object with the test, which can
// change choice between calls.
class WindowCommands : public ::testing::Test {
 protected:
  WindowCommands()
      : app([this] {
          app::Services s;
          s.windows = windows;
          return s;
        }()) {}

  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  TestApp app;
};

// The arguments name no window; the label comes from the caller given to call(). A route acting on
// another window would show a different label after the @.
TEST_F(WindowCommands, ActOnTheCallersWindow) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
    const char* done;
  };
  // Two rows pin down conversions: set_fullscreen with no value means off, and the height 480.7
  // loses its fraction, giving 480 and not 481.
  const Case cases[] = {
      {"plugin:window|close", "{}", "ok null", "close @item-3"},
      {"plugin:window|start_dragging", "{}", "ok null", "drag @item-3"},
      {"plugin:window|is_fullscreen", "{}", "ok true", "is_fullscreen @item-3"},
      {"plugin:window|set_fullscreen", R"({"value":true})", "ok null", "fullscreen on @item-3"},
      {"plugin:window|set_fullscreen", "{}", "ok null", "fullscreen off @item-3"},
      {"plugin:window|set_always_on_top", R"({"value":true})", "ok null", "on top @item-3"},
      {"plugin:window|internal_toggle_maximize", "{}", "ok null", "maximize @item-3"},
      {"plugin:window|set_size", R"({"width":640,"height":480.7})", "ok null", "resize 640x480 @item-3"},
      {"plugin:webview|set_webview_zoom", R"({"value":1.25})", "ok null", "zoom 1.25 @item-3"},
  };
  for (const auto& c : cases) {
    windows->done.clear();
    EXPECT_EQ(app.call(c.name, c.args, "item-3"), c.answer) << c.name << " " << c.args;
    EXPECT_EQ(windows->done, std::vector<std::string>{c.done}) << c.name;
  }
}

TEST_F(WindowCommands, RefuseBadValuesAndMissingWindows) {
  // A zero width, a missing height and a height of 100001 all give the same short error. A width
  // of the wrong JSON type gives an argument error instead, naming the argument, the command and
  // the expected type.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"width":0,"height":10})", R"(err "invalid size")"},
      {R"({"width":10})", R"(err "invalid size")"},
      {R"({"width":10,"height":100001})", R"(err "invalid size")"},
      {R"({"width":"10","height":10})",
       R"(err "invalid args `width` for command `plugin:window|set_size`: invalid type: string \"10\", expected f64")"},
  };
  for (auto [args, answer] : bad) EXPECT_EQ(app.call("plugin:window|set_size", args), answer) << args;
  EXPECT_EQ(app.call("plugin:webview|set_webview_zoom", R"({"value":0})"), R"(err "invalid zoom")");
  EXPECT_EQ(app.call("plugin:webview|set_webview_zoom", "{}"), R"(err "invalid zoom")");
  EXPECT_TRUE(windows->done.empty());
  EXPECT_EQ(app.call("plugin:window|close", "{}", "gone"), R"(err "window not found")");

  TestApp headless;  // no windows at all
  EXPECT_EQ(headless.call("plugin:window|is_fullscreen"), R"(err "window not found")");
  EXPECT_EQ(headless.call("plugin:dialog|open"), R"(err "window not found")");
}

TEST_F(WindowCommands, ChoosersAnswerWithTheUsersChoice) {
  EXPECT_EQ(app.call("plugin:dialog|open", "{}"), "ok null");  // cancelled
  // With "multiple" the open route answers with an array, in the order chosen; the save route
  // below turns its list of one into a plain string.
  windows->choice = std::optional<std::vector<std::string>>{{"/p/a.jpg", "/p/b.jpg"}};
  EXPECT_EQ(app.call("plugin:dialog|open",
                     R"({"title":"Ảnh","multiple":true,"filters":[{"name":"Ảnh","extensions":["jpg","*"]}]})"),
            R"(ok ["/p/a.jpg","/p/b.jpg"])");
  windows->choice = std::optional<std::vector<std::string>>{{"/p/out.json"}};
  EXPECT_EQ(app.call("plugin:dialog|save", R"({"defaultPath":"/p/out.json","multiple":true,"directory":true})"),
            R"(ok "/p/out.json")");
  // Entry 0 is the cancelled chooser, 1 the open with arguments and 2 the save. The assertion ends
  // the test before a shorter list is indexed.
  ASSERT_EQ(windows->requests.size(), 3u);
  EXPECT_EQ(windows->requests[1].title, "Ảnh");
  EXPECT_TRUE(windows->requests[1].multiple);
  ASSERT_EQ(windows->requests[1].filters.size(), 1u);
  EXPECT_EQ(windows->requests[1].filters[0].extensions, (std::vector<std::string>{"jpg", "*"}));
  // Saving chooses one file, never a folder.
  EXPECT_TRUE(windows->requests[2].save);
  EXPECT_FALSE(windows->requests[2].multiple);
  EXPECT_FALSE(windows->requests[2].directory);
  windows->choice = std::unexpected(std::string("no display"));
  EXPECT_EQ(app.call("plugin:dialog|open"), R"(err "no display")");
}

TEST_F(WindowCommands, TheAppLockGateHoldsThem) {
  // The lock is added after the fixture built the app, so the gate has to find it when a command
  // is called, not at set-up.
  app.app.states().emplace<app::AppLock>(std::filesystem::path("/nonexistent/app-lock.json"),
                                         app::AppLock::Fields{"", std::string("$argon2id$x"), false}, true);
  EXPECT_EQ(app.call("plugin:window|close", "{}", "main"), R"(err "Marlun Studio is locked")");
  EXPECT_EQ(app.call("plugin:dialog|open", "{}", "main"), R"(err "Marlun Studio is locked")");
  EXPECT_TRUE(windows->done.empty());
}

// Over the lock screen the window stays the user's to move, maximise and take
// out of full screen; nothing else of it, nor any chooser, answers.
TEST_F(WindowCommands, WhileLockedOnlyMovingMaximisingAndLeavingFullScreenWork) {
  auto& lock =
      app.app.states().emplace<app::AppLock>(std::filesystem::path("/nonexistent/app-lock.json"),
                                             app::AppLock::Fields{"", std::string("$argon2id$x"), false}, true);
  ASSERT_TRUE(lock.locked());
  const std::string locked = R"(err "Marlun Studio is locked")";
  // The gate weighs arguments as well as names: set_fullscreen passes with false or with no value,
  // which counts as false, but is held with true. A held row expects an empty done list, which
  // shows that the window was never asked.
  struct Case {
    const char* name;
    const char* args;
    std::string answer;
    std::vector<std::string> done;
  };
  const Case cases[] = {
      {"plugin:window|start_dragging", "{}", "ok null", {"drag @main"}},
      {"plugin:window|internal_toggle_maximize", "{}", "ok null", {"maximize @main"}},
      {"plugin:window|is_fullscreen", "{}", "ok true", {"is_fullscreen @main"}},
      {"plugin:window|set_fullscreen", R"({"value":false})", "ok null", {"fullscreen off @main"}},
      {"plugin:window|set_fullscreen", "{}", "ok null", {"fullscreen off @main"}},
      {"plugin:window|set_fullscreen", R"({"value":true})", locked, {}},
      {"plugin:window|close", "{}", locked, {}},
      {"plugin:window|set_always_on_top", R"({"value":true})", locked, {}},
      {"plugin:window|set_size", R"({"width":640,"height":480})", locked, {}},
      {"plugin:webview|set_webview_zoom", R"({"value":1.25})", locked, {}},
      {"plugin:dialog|open", "{}", locked, {}},
      {"plugin:dialog|save", "{}", locked, {}},
  };
  for (const auto& c : cases) {
    windows->done.clear();
    EXPECT_EQ(app.call(c.name, c.args, "main"), c.answer) << c.name << " " << c.args;
    EXPECT_EQ(windows->done, c.done) << c.name << " " << c.args;
  }
  // file_dialog() keeps a request before anything else, even for a missing window, so an empty
  // list proves that neither chooser was opened.
  EXPECT_TRUE(windows->requests.empty());
}

}  // namespace
}  // namespace marlun::testing
