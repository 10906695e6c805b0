// The windowed shell against a real WebKit page under the executable's private Xvfb.

#include "platform/shell/gtk_shell.hpp"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "platform/shell/web_memory.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/other_thread.hpp"
#include "tests/support/pixel_gif.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

// GTK, WebKit and their libraries keep process-wide caches until exit. Their
// code has no frame pointers, so only full unwinding finds whose leaks they are.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// LeakSanitizer looks this hook up by its plain C name, so it needs extern "C" and this exact
// spelling. Each "leak:" entry is matched as part of a module, file or function name in the
// allocation's stack: "leak:libpango" covers libpangocairo too. A leak with none of these names in
// its stack is still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libpango\nleak:libcairo.so\nleak:libX11.so\n"
         "leak:libharfbuzz.so\nleak:libatk\nleak:libatspi\n";
}

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;

// The upper bound of the waits through run_until. A wait ends as soon as its condition holds, so a
// longer bound costs time only in a failing test.
constexpr auto kDeadline = 20s;
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' pic: kpic:; connect-src 'self' ipc: pic: kpic:; object-src 'none'; "
    "base-uri 'none'";

// One command call as the handler received it, with its arguments still as JSON text. Tests
// compare that text exactly, so spacing and key order matter.
struct Seen {
  std::string name;
  std::string args;
  std::string label;
};

// A shell as the program would make it, with this test's name for argv.
std::expected<std::unique_ptr<GtkShell>, std::string> create_shell(GtkShellOptions options) {
  // The name and the argument array live only until this function returns. The array ends in a
  // null pointer, as a C argv must, and argv is a variable of its own because an array cannot be
  // passed where the pointer itself may be changed.
  int argc = 1;
  char name[] = "gtk_shell_test";
  char* args[] = {name, nullptr};
  char** argv = args;
  return GtkShell::create(argc, argv, std::move(options));
}

// One shell and one loaded page serve the whole suite, since starting them is slow. Each test must
// therefore leave them as it found them: extra windows destroyed, the zoom and the title put back,
// handlers that refer to its locals removed. Some tests assert that "main" is the only window and
// would fail after one that left another open.
class GtkShellTest : public ::testing::Test {
 protected:
  // Runs once before the first test. Without a display or a shell it notes the reason in
  // skip_reason_ and returns, and SetUp then skips each test. The environment is set before the
  // shell is created, and handlers and schemes are in place before it starts, so the first page
  // load already finds them.
  static void SetUpTestSuite() {
    threads_ = new Threads;
    std::string why;
    const std::string display = testing::shared_xvfb_display(why);
    if (display.empty()) {
      skip_reason_ = why;
      return;
    }
    home_ = new testing::TempDir();
    const auto dir = [](const char* name) {
      auto p = *home_ / name;
      std::filesystem::create_directories(p);
      return p.string();
    };
    // GTK and WebKit read these variables while they start, so they must be set before
    // create_shell. Removing WAYLAND_DISPLAY and naming the x11 backend keeps the windows on the
    // private display even when the tests run inside a Wayland session.
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    // Settings, caches and data go to the temporary directory, so a run neither reads nor changes
    // the user's own and starts without leftovers.
    setenv("HOME", dir("home").c_str(), 1);
    setenv("XDG_DATA_HOME", dir("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", dir("cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir("config").c_str(), 1);
    const std::string runtime = dir("runtime");
    // The runtime directory must be open to its owner alone, while create_directories leaves the
    // mode to the umask.
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    GtkShellOptions options;
    options.assets["/index.html"] = {"text/html; charset=utf-8",
                                     "<!doctype html><html><body><h1>Marlun Studio</h1></body></html>"};
    options.content_security_policy = kPolicy;
    // Asked about a command before the handler sees it; a refused command leaves no entry in
    // seen_.
    options.command_check = &GtkShellTest::check;
    // Kept apart from threads_ because the two end on opposite sides of the shell: the shell uses
    // these workers until it is deleted, while the tests' workers must be finished before that.
    door_threads_ = new Threads;
    options.workers = door_threads_;
    auto created = create_shell(std::move(options));
    if (!created) {
      skip_reason_ = created.error();
      return;
    }
    // Held as a bare pointer so that TearDownTestSuite decides when the shell goes, rather than
    // the order in which static objects are destroyed at exit.
    shell_ = created->release();
    seen_ = new std::vector<Seen>();
    shell_->set_command_handler(&GtkShellTest::handle);
    asked_ = new std::vector<SchemeRequest>();
    labels_ = new std::vector<std::string>();
    // One handler serves all three schemes and records the address it is given. "media" is where
    // requests through the loopback relay arrive, and "kpic" accepts just the addresses that the
    // asking view's bridge built.
    shell_->register_scheme("pic", &GtkShellTest::serve_pic);
    shell_->register_scheme("media", &GtkShellTest::serve_pic);
    shell_->register_scheme("kpic", &GtkShellTest::serve_pic, SchemeAccess::BridgeUrls);
    // Waiting for the page here lets each test evaluate scripts in "main" straight away. run_until
    // works the main loop while it waits; a plain sleep would keep the page from ever loading.
    ASSERT_TRUE(shell_->start({}));
    ASSERT_TRUE(shell_->run_until([] { return shell_->page_loaded("main"); }, kDeadline)) << "page did not load";
  }

  // Deleting a null pointer does nothing, so the same steps serve a suite that stopped before its
  // shell was made. The temporary directory goes after the shell, whose data lies in it. The
  // pointers are set back to null so that a repeated run of the suite starts afresh.
  static void TearDownTestSuite() {
    // Answers still on their way reach the shell before it goes.
    delete threads_;
    threads_ = nullptr;
    delete shell_;
    shell_ = nullptr;
    // The relay's thread, which the shell has ended.
    delete door_threads_;
    door_threads_ = nullptr;
    delete home_;
    home_ = nullptr;
    delete seen_;
    seen_ = nullptr;
    delete asked_;
    asked_ = nullptr;
    delete labels_;
    labels_ = nullptr;
  }

  // The skip reason comes first, because without a shell the lists below were never made. Clearing
  // them lets a test assert exact counts and positions, whatever ran before it.
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_NE(shell_, nullptr);
    seen_->clear();
    asked_->clear();
    labels_->clear();
  }

  // The pic: scheme, answered from a worker thread as the image schemes do.
  static void serve_pic(std::string_view label, SchemeRequest request, SchemeResponder responder) {
    // Both lists grow together, one entry for each request, before the path is looked at. A
    // request left unanswered is counted too, and one the shell refused itself never shows up
    // here.
    labels_->emplace_back(label);
    asked_->push_back(request);
    const std::string path(request.path());
    if (path == "/drop") return;  // the responder goes unanswered
    SchemeResponse answer;
    if (path == "/pixel.gif") {
      answer = {200,
                {{"content-type", "image/gif"}, {"access-control-allow-origin", "app://localhost"}},
                marlun::testing::pixel_gif()};
    } else if (path == "/part") {
      answer = {206,
                {{"content-type", "text/plain; charset=utf-8"},
                 {"x-content-type-options", "nosniff"},
                 {"content-range", "bytes 0-3/10"},
                 {"X-DNS-Prefetch-Control", "off"},
                 {"access-control-allow-origin", "app://localhost"},
                 {"access-control-expose-headers", "*"}},
                "abcd"};
    } else if (path == "/large") {
      // Over the size from which answers are paced: byte i is i * 7 mod 251.
      std::string body(3 * 1024 * 1024 + 123, '\0');
      // The pattern repeats after 251 bytes, which divides no power of two. A block of such a size
      // that is lost, doubled or out of place therefore shifts the values and shows. For example
      // byte 36 is 252 mod 251 = 1. The page computes the same formula for each index.
      for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 % 251);
      answer = {200,
                {{"content-type", "application/octet-stream"}, {"access-control-allow-origin", "app://localhost"}},
                std::move(body)};
    } else if (path == "/beyond") {
      answer = {416,
                {{"content-range", "bytes */10"},
                 {"access-control-allow-origin", "app://localhost"},
                 {"access-control-expose-headers", "*"}},
                ""};
    } else {
      // The answer for any other path, which tests also use as a plain sign that the handler was
      // reached. It sets no x-content-type-options, yet
      // SchemeAnswersKeepTheirStatusAndHeadersAsGiven reads "nosniff" from it, so that header is
      // added on the way to the page.
      answer = {404,
                {{"content-type", "text/plain; charset=utf-8"},
                 {"access-control-allow-origin", "app://localhost"},
                 {"access-control-expose-headers", "*"}},
                "no " + path};
    }
    // The responder and the answer are moved into the task, which is mutable so that it can move
    // the answer on. Every answered request also gets a second answer of status 500; if the shell
    // took it, the tests that check status and body would fail.
    EXPECT_TRUE(
        threads_->launch("test-answer", [responder = std::move(responder), answer = std::move(answer)]() mutable {
          responder.answer(std::move(answer));
          responder.answer({500, {}, "second"});  // ignored
        }));
  }

  // Commands the tests call, each showing one way of answering.
  static void handle(CommandCall call) {
    // Recorded before the name is looked at, so seen_ shows each call that passed the shell's own
    // checks, whether it is answered, rejected or dropped.
    seen_->push_back({call.name, call.args_json, call.webview_label});
    if (call.name == "from_thread") {
      // Answered twice from a worker: only the first reaches the page.
      marlun::testing::on_other_thread(*threads_, [reply = std::move(call.reply)]() mutable {
        // Answers are JSON text, and the first argument says whether the page's promise resolves.
        // Were the second answer taken, the page would see 2 instead of the object.
        reply.answer(true, R"({"n":1})");
        reply.answer(true, "2");
      });
    } else if (call.name == "dropped") {
      // The reply goes unanswered with the call.
    } else if (call.name == "emit_ping") {
      // The call's own arguments become the event's payload, so a test can compare what comes back
      // with what it sent. They are copied into the task because the reply below still uses the
      // call.
      marlun::testing::on_other_thread(*threads_, [args = call.args_json] { (void)shell_->emit("ping", args); });
      call.reply.answer(true, "null");
    } else {
      // An error has to be JSON as well, hence the inner quotes: "nope" gives "\"Command nope not
      // found\"". The name is pasted in as it stands, so the tests use names that need no
      // escaping.
      call.reply.answer(false, "\"Command " + call.name + " not found\"");
    }
  }

  // Refuses names beginning "refuse_", saying who asked.
  static std::expected<void, std::string> check(std::string_view key, const CommandSite& site) {
    // An empty result lets the command through. The error text of a refusal reaches the page as
    // the rejection, which is how a test sees the labels the shell filled in: "refuse_me refused
    // for main in main (local)".
    if (!key.starts_with("refuse_")) return {};
    return std::unexpected(std::string(key) + " refused for " + std::string(site.webview_label) + " in " +
                           std::string(site.window_label) + (site.local ? " (local)" : " (remote)"));
  }

  // Runs an async function body in the main page; its JSON result.
  static std::string evaluate(const std::string& body, GtkShell* shell = nullptr) {
    if (shell == nullptr) shell = shell_;
    // Two layers tell the outcomes apart: the optional stays empty until the callback has run, and
    // the expected inside says whether the script succeeded. The loop is worked here, so the
    // caller must be on the main thread. "<timeout>" and "<error> " are no JSON, so a comparison
    // with a page's result cannot take them for one.
    std::optional<std::expected<std::string, std::string>> result;
    shell->evaluate("main", body, [&result](std::expected<std::string, std::string> r) { result = std::move(r); });
    EXPECT_TRUE(shell->run_until([&] { return result.has_value(); }, kDeadline)) << "no answer in time";
    if (!result) return "<timeout>";
    if (!*result) return "<error> " + result->error();
    return **result;
  }

  static inline Threads* threads_ = nullptr;
  static inline Threads* door_threads_ = nullptr;
  static inline testing::TempDir* home_ = nullptr;
  static inline GtkShell* shell_ = nullptr;
  static inline std::vector<Seen>* seen_ = nullptr;
  static inline std::vector<SchemeRequest>* asked_ = nullptr;
  static inline std::vector<std::string>* labels_ = nullptr;
  // Empty means that the suite is ready to run; any text skips every test and is shown as the
  // reason.
  static inline std::string skip_reason_;
};

// A custom scheme counts as a secure context only when the engine was told to treat it so, and
// features that browsers keep for secure pages depend on it. A path outside the assets has to give
// a readable 404 rather than a failed fetch.
TEST_F(GtkShellTest, ServesThePageFromTheAppSchemeWithItsHeaders) {
  EXPECT_EQ(evaluate("return [location.href, document.querySelector('h1').textContent, window.isSecureContext];"),
            R"(["app://localhost/index.html","Marlun Studio",true])");
  EXPECT_EQ(evaluate("const r = await fetch('/index.html');"
                     "return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];"),
            std::string(R"([200,"text/html; charset=utf-8",")") + kPolicy + "\"]");
  EXPECT_EQ(evaluate("const r = await fetch('/missing.js'); return r.status;"), "404");
}

// The web view among the toplevel windows whose page has this title.
WebKitWebView* web_view_titled(const std::string& title) {
  // A title set by a script reaches GTK's side a little later, so callers ask repeatedly through
  // run_until and choose a title that no other view has. The result is null until then. The
  // pointer is borrowed: it stays valid only as long as its window.
  WebKitWebView* found = nullptr;
  // A std::function because the lambda calls itself for nested containers. Once a view is found,
  // the remaining calls return at once.
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    if (found != nullptr) return;
    if (WEBKIT_IS_WEB_VIEW(w)) {
      const char* t = webkit_web_view_get_title(WEBKIT_WEB_VIEW(w));
      if (t != nullptr && title == t) found = WEBKIT_WEB_VIEW(w);
      return;
    }
    if (GTK_IS_CONTAINER(w)) {
      // The list is new but its widgets still belong to their container, so only the list is
      // freed. The same holds for the list of toplevel windows below.
      GList* children = gtk_container_get_children(GTK_CONTAINER(w));
      for (GList* c = children; c != nullptr; c = c->next) visit(GTK_WIDGET(c->data));
      g_list_free(children);
    }
  };
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next) visit(GTK_WIDGET(t->data));
  g_list_free(tops);
  return found;
}

// The application's pages keep little that no element holds any more (a web
// browser's cache model keeps 32-64 MB of it, pictures decoded for a minute,
// and a disk cache): every view of the application's context is a document
// browser's.
TEST_F(GtkShellTest, TheApplicationsPagesHaveTheCacheModelOfADocumentBrowser) {
  // The earlier title comes back as a JSON string with its quotes, which is also a valid
  // JavaScript literal. It can therefore be pasted into the script that restores it at the end.
  const std::string before = evaluate("const t = document.title; document.title = 'cache model'; return t;");
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(shell_->run_until([&] { return (view = web_view_titled("cache model")) != nullptr; }, kDeadline));
  EXPECT_EQ(webkit_web_context_get_cache_model(webkit_web_view_get_context(view)), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  evaluate("document.title = " + before + "; return true;");
}

// The web process takes its bounds as given, whichever way they lie from
// WebKit's defaults (a conservative share of 0.33, a strict one of 0.5): it
// refuses, with no more than a warning, a conservative share above the strict
// one it holds at that moment, and a strict one below the conservative one.
TEST(WebMemoryBounds, TheSettingsCarryTheBoundsAsChosen) {
  // The cases need different orders of setting. With 0.6 and 0.8 the strict share must rise first,
  // since 0.6 lies above the default strict 0.5. With 0.1 and 0.2 the conservative share must fall
  // first, since 0.2 lies below the default 0.33. One fixed order would lose a value in one of
  // these two, and reading the values back shows it.
  for (const WebMemoryBounds& bounds : {kWebMemoryBounds, WebMemoryBounds{512, 0.6, 0.8, 2},
                                        WebMemoryBounds{2048, 0.1, 0.2, 1}, WebMemoryBounds{1024, 0.2, 0.9, 10}}) {
    SCOPED_TRACE(::testing::Message() << bounds.limit_mb << " MB, " << bounds.conservative << ", " << bounds.strict
                                      << ", " << bounds.check_seconds << " s");
    // The caller owns the settings and frees them at the end of each round.
    WebKitMemoryPressureSettings* settings = new_memory_pressure_settings(bounds);
    EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(settings), bounds.limit_mb);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_conservative_threshold(settings), bounds.conservative);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_strict_threshold(settings), bounds.strict);
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_poll_interval(settings), bounds.check_seconds);
    // Never killed for its size: a page that cannot shrink is shown still.
    EXPECT_DOUBLE_EQ(webkit_memory_pressure_settings_get_kill_threshold(settings), 0);
    webkit_memory_pressure_settings_free(settings);
  }
}

// A touchpad pinch as the display server hands it to GTK, at (x, y) of the view.
void send_pinch(WebKitWebView* view, GdkTouchpadGesturePhase phase, double x, double y, double scale) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkEvent* e = gdk_event_new(GDK_TOUCHPAD_PINCH);
  // gdk_event_free gives up the event's reference to its window, so the event needs one of its
  // own. Without the extra reference the view would lose one with each pinch sent.
  e->touchpad_pinch.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  e->touchpad_pinch.phase = static_cast<gint8>(phase);
  e->touchpad_pinch.n_fingers = 2;
  e->touchpad_pinch.time = GDK_CURRENT_TIME;
  e->touchpad_pinch.x = x;
  e->touchpad_pinch.y = y;
  e->touchpad_pinch.scale = scale;
  // An event made by hand names no device; it gets the seat's pointer, as one from the display
  // server would.
  gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  // Hands the event to the widget directly, past the queue, so successive calls keep their order.
  // GTK does not take the event over, and it is freed here.
  gtk_main_do_event(e);
  gdk_event_free(e);
}

// The engine would magnify the whole page with a pinch, and the page would
// never know: the page gets it as gesture events instead, in its own pixels,
// each sent to the element the pinch began over, and nothing is magnified.
TEST_F(GtkShellTest, ATouchpadPinchReachesThePageAsGestureEventsAndMagnifiesNothing) {
  // The square covers the points from 0 to 200, so the pinch at (40, 30) begins over it and the
  // later point (400, 300) lies outside. The listeners sit on the document and note the target's
  // id, which shows the element each event was sent to after bubbling up.
  ASSERT_EQ(
      evaluate("document.title = 'pinch';"
               "const pad = document.createElement('div'); pad.id = 'pad';"
               "Object.assign(pad.style, { position: 'fixed', left: '0', top: '0', width: '200px', height: '200px' });"
               "document.body.append(pad);"
               "window.__pinches = [];"
               "for (const type of ['gesturestart', 'gesturechange', 'gestureend'])"
               "  document.addEventListener(type, (e) => { e.preventDefault();"
               "    window.__pinches.push([e.type, e.scale, e.clientX, e.clientY, e.target.id]); });"
               "return true;"),
      "true");
  WebKitWebView* view = nullptr;
  ASSERT_TRUE(shell_->run_until([&] { return (view = web_view_titled("pinch")) != nullptr; }, kDeadline));
  const auto pinches = [] { return evaluate("return window.__pinches;"); };

  // A touchpad's scale is counted from the start of the pinch, not from the event before it. The
  // page is expected to get 1, 1.5 and 2 as they are, with nothing multiplied up.
  send_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 40, 30, 1.0);
  send_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 41, 31, 1.5);
  // The fingers leave the element it began over; the pinch stays with it.
  send_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_UPDATE, 400, 300, 2.0);
  send_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_END, 400, 300, 2.0);
  // The events arrive in the page's process some time after the calls return, so the count is
  // asked until it is 4. Each question is itself an evaluate, which works the main loop inside
  // this wait.
  ASSERT_TRUE(shell_->run_until([&] { return evaluate("return window.__pinches.length;") == "4"; }, kDeadline))
      << pinches();
  EXPECT_EQ(pinches(),
            R"([["gesturestart",1,40,30,"pad"],["gesturechange",1.5,41,31,"pad"],["gesturechange",2,400,300,"pad"],)"
            R"(["gestureend",2,400,300,"pad"]])");
  // The visual viewport's scale would have grown if the engine had also taken the pinch as a
  // magnification.
  EXPECT_EQ(evaluate("return [window.visualViewport.scale, innerWidth > 300];"), "[1,true]");

  // With the page zoomed, the point is in the page's pixels.
  webkit_web_view_set_zoom_level(view, 2.0);
  evaluate("window.__pinches = []; return true;");
  // At a zoom of 2 the view's point (80, 60) is the page's (40, 30), again over the square. A
  // cancelled pinch still ends with gestureend, carrying its last scale of 0.5, so a page
  // following the gesture is not left waiting.
  send_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_BEGIN, 80, 60, 1.0);
  send_pinch(view, GDK_TOUCHPAD_GESTURE_PHASE_CANCEL, 80, 60, 0.5);
  // The outcome is kept and the zoom set back before the assertion, which leaves the test when it
  // fails. Otherwise the tests after it would run on a zoomed page.
  const bool two = shell_->run_until([&] { return evaluate("return window.__pinches.length;") == "2"; }, kDeadline);
  webkit_web_view_set_zoom_level(view, 1.0);
  ASSERT_TRUE(two) << pinches();
  EXPECT_EQ(pinches(), R"([["gesturestart",1,40,30,"pad"],["gestureend",0.5,40,30,"pad"]])");
  evaluate("document.getElementById('pad').remove(); document.title = ''; return true;");
}

TEST_F(GtkShellTest, UnknownCommandIsRejectedWithTheCallersLabel) {
  // The bridge parses the JSON error and rejects with a plain string; evaluate then encodes that
  // string again, which is why the expected text has quotes.
  EXPECT_EQ(evaluate("try { await window.__MARLUN__.invoke('nope', {}); return 'resolved'; }"
                     " catch (e) { return e; }"),
            R"("Command nope not found")");
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0].name, "nope");
  EXPECT_EQ((*seen_)[0].args, "{}");
  EXPECT_EQ((*seen_)[0].label, "main");
}

// The letter outside ASCII has to survive the way through the bridge, and null has to stay a value
// instead of dropping its key. The first call is awaited before the second is made, so the order
// in seen_ is fixed.
TEST_F(GtkShellTest, ArgumentsArriveAsJsonAndMissingOnesAsAnEmptyObject) {
  evaluate(
      "try { await window.__MARLUN__.invoke('a', {x: [1, 'é'], y: null}); } catch (e) {}"
      "try { await window.__MARLUN__.invoke('b'); } catch (e) {} return 0;");
  ASSERT_EQ(seen_->size(), 2u);
  EXPECT_EQ((*seen_)[0].args, R"({"x":[1,"é"],"y":null})");
  EXPECT_EQ((*seen_)[1].args, "{}");
}

// Six calls have a body that is no JSON object, among them an empty one and one holding a NUL
// character. Five have a path that is no single plain name: empty, with a slash, an encoded NUL, a
// byte that is not UTF-8, or a query. The Set folds equal answers into one, so a single call
// answered differently would add a second entry.
TEST_F(GtkShellTest, MalformedCallsNeverReachTheHandler) {
  // Posted as the bridge would, with the path or the body not as it makes them.
  EXPECT_EQ(evaluate("const out = [];"
                     "for (const [path, body] of [['x', '42'], ['x', '[1]'], ['x', '\"text\"'], ['x', ''],"
                     "    ['x', ' null'], ['x', '{\\u0000}'], ['', '{}'], ['a/b', '{}'], ['a%00b', '{}'],"
                     "    ['%FF', '{}'], ['x?y=1', '{}']]) {"
                     "  const r = await fetch('ipc://localhost/' + path, {method: 'POST', body});"
                     "  out.push(r.status + ' ' + JSON.parse(await r.text()).err); }"
                     "return [...new Set(out)];"),
            R"(["200 malformed command call"])");
  EXPECT_TRUE(seen_->empty());
}

TEST_F(GtkShellTest, OnlyPostsCarryingTheApplicationsOriginReachACommand) {
  // A request without the Origin header (a no-cors POST, as any frame can
  // send) or with another method is refused before any check, unread.
  EXPECT_EQ(
      evaluate("const out = [];"
               "const r = await fetch('ipc://localhost/no_origin', {method: 'POST', mode: 'no-cors', body: '{}'});"
               "out.push(r.type);"
               "for (const method of ['GET', 'PUT']) {"
               "  try { await fetch('ipc://localhost/wrong_method', {method}); out.push('read'); }"
               "  catch (e) { out.push('refused'); } }"
               "return out;"),
      R"(["opaque","refused","refused"])");
  // The opaque answer tells the page nothing about what became of its post, so the empty list is
  // what proves that no command ran.
  EXPECT_TRUE(seen_->empty());
  // The same call with the origin goes through.
  // Readable by the page: the answer allows the application's origin.
  EXPECT_EQ(evaluate("const r = await fetch('ipc://localhost/nope', {method: 'POST', body: '{}'});"
                     "return [r.status, r.headers.get('content-type'), await r.text()];"),
            R"([200,"application/json; charset=utf-8","{\"err\":\"Command nope not found\"}"])");
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0].label, "main");
}

TEST_F(GtkShellTest, FollowedWebLinksGoToTheLinkHandlerAndThePageStays) {
  // The handler keeps a reference to this local list, so it has to be replaced before the test
  // returns; the empty handler set at the end does that.
  std::vector<std::string> links;
  shell_->set_link_handler([&links](std::string url) { links.push_back(std::move(url)); });
  // The first link would replace the page and the second would open a new window, two different
  // requests to the engine, and both must end at the handler. Names under .invalid never resolve,
  // so a link that slipped through would reach no real server.
  EXPECT_EQ(evaluate("const a = document.createElement('a'); a.href = 'https://example.invalid/clicked?q=1';"
                     "document.body.appendChild(a); a.click(); a.remove();"
                     "const b = document.createElement('a'); b.href = 'https://example.invalid/new-window';"
                     "b.target = '_blank'; document.body.appendChild(b); b.click(); b.remove(); return 0;"),
            "0");
  ASSERT_TRUE(shell_->run_until([&] { return links.size() == 2; }, kDeadline)) << ::testing::PrintToString(links);
  EXPECT_EQ(links,
            (std::vector<std::string>{"https://example.invalid/clicked?q=1", "https://example.invalid/new-window"}));
  EXPECT_EQ(evaluate("return [location.href, typeof window.__MARLUN__.invoke];"),
            R"(["app://localhost/index.html","function"])");
  shell_->set_link_handler({});
}

TEST_F(GtkShellTest, OnlyTheFirstAnswerFromAnyThreadReachesThePage) {
  EXPECT_EQ(evaluate("return await window.__MARLUN__.invoke('from_thread', {});"), R"({"n":1})");
}

TEST_F(GtkShellTest, AnUnansweredCallIsRejectedAsCancelled) {
  // The reply is destroyed unanswered together with its call, and that has to settle the promise.
  // Otherwise the page would wait forever and evaluate would run into its deadline.
  EXPECT_EQ(evaluate("try { await window.__MARLUN__.invoke('dropped'); return 'resolved'; } catch (e) { return e; }"),
            R"("task: cancelled")");
}

TEST_F(GtkShellTest, EventsFromAnyThreadReachListeningPages) {
  // Listening starts before the command that emits, because an event sent earlier would find no
  // listener. The quote and the closing script tag in the payload would break the delivery if it
  // were pasted into a script without escaping.
  EXPECT_EQ(evaluate("const got = new Promise((r) => window.__MARLUN__.listen('ping', r));"
                     "await window.__MARLUN__.invoke('emit_ping', {n: 5, s: '\"</script>'});"
                     "const e = await got; return [e.event, e.payload.n, e.payload.s];"),
            R"(["ping",5,"\"</script>"])");
}

TEST_F(GtkShellTest, ThePageCannotReplaceTheBridge) {
  // Assigning to a fixed property either throws or does nothing, depending on the mode of the
  // script. Both are accepted, and only the function still being there counts.
  EXPECT_EQ(evaluate("try { window.__MARLUN__ = null; } catch (e) {}"
                     "try { window.__MARLUN__.invoke = null; } catch (e) {}"
                     "return typeof window.__MARLUN__.invoke;"),
            R"("function")");
}

// The command name and the labels in the message are put together by check, so the text proves
// what the shell passed to it. The raw string has a delimiter of its own because the message
// contains a closing parenthesis followed by a quote.
TEST_F(GtkShellTest, ThePermissionCheckSeesTheShellsOwnLabelsBeforeTheHandler) {
  EXPECT_EQ(evaluate("try { await window.__MARLUN__.invoke('refuse_me', {}); return 'resolved'; }"
                     " catch (e) { return e; }"),
            R"x("refuse_me refused for main in main (local)")x");
  EXPECT_TRUE(seen_->empty());
}

TEST_F(GtkShellTest, TheBridgeKnowsItsLabelsAndBuildsSchemeUrls) {
  // The path is encoded as one segment: "/" becomes %2F, the space %20, "é" its two UTF-8 bytes
  // %C3%A9 and "#" %23. The 32 hex digits are the view's key, unknown in advance, so they are
  // matched by form. Nothing is fetched, so "thumb" needs no handler here.
  const std::string got = evaluate(
      "const b = window.__MARLUN__;"
      "return [b.webviewLabel, b.windowLabel, b.convertFileSrc('/a b/é#1.jpg', 'thumb')];");
  EXPECT_TRUE(std::regex_match(
      got, std::regex(R"re(\["main","main","thumb://localhost/[0-9a-f]{32}/%2Fa%20b%2F%C3%A9%231\.jpg"\])re")))
      << got;
}

// A keyed scheme's URL carries the asking view's own key; a frame of another
// origin in that view knows the URL form but not the key.
TEST_F(GtkShellTest, AKeyedSchemeServesOnlyTheUrlsTheViewsOwnBridgeBuilt) {
  // Each address is tried in its own try block, so a refused one becomes "failed" in its place and
  // the following ones are still fetched.
  const char* kFetch =
      "const out = [];"
      "for (const url of args) {"
      "  try { const r = await fetch(url); out.push(r.status); } catch (e) { out.push('failed'); } }"
      "return out;";
  // Writes the addresses into the script as an array literal. They are pasted in unescaped, which
  // works because these addresses are already percent-encoded and contain no quotes.
  auto fetch_all = [&](const char* label, const std::vector<std::string>& urls) {
    std::string args = "[";
    for (const auto& u : urls) args += (args.size() > 1 ? ",\"" : "\"") + u + "\"";
    args += "]";
    std::optional<std::expected<std::string, std::string>> got;
    shell_->evaluate(label, std::string("const args = ") + args + ";" + kFetch,
                     [&](std::expected<std::string, std::string> r) { got = std::move(r); });
    EXPECT_TRUE(shell_->run_until([&] { return got.has_value(); }, kDeadline));
    return got && got->has_value() ? **got : std::string("no answer");
  };
  // Takes off the quotes around a JSON string. It decodes no escapes and needs at least two
  // characters, which holds for the addresses built here.
  auto unquoted = [](std::string text) { return text.substr(1, text.size() - 2); };
  const std::string own = unquoted(evaluate("return window.__MARLUN__.convertFileSrc('pixel.gif', 'kpic');"));
  ASSERT_TRUE(std::regex_match(own, std::regex(R"re(kpic://localhost/[0-9a-f]{32}/pixel\.gif)re"))) << own;

  WindowSpec spec;
  spec.label = "item-9";
  ASSERT_TRUE(shell_->open_window(spec));
  ASSERT_TRUE(shell_->run_until([&] { return shell_->page_loaded("item-9"); }, kDeadline));
  std::optional<std::expected<std::string, std::string>> other_url;
  shell_->evaluate("item-9", "return window.__MARLUN__.convertFileSrc('pixel.gif', 'kpic');",
                   [&](std::expected<std::string, std::string> r) { other_url = std::move(r); });
  ASSERT_TRUE(shell_->run_until([&] { return other_url.has_value(); }, kDeadline));
  ASSERT_TRUE(other_url->has_value());
  const std::string others = unquoted(**other_url);
  // Two views of one shell must have different keys; with a common key the refusals below could
  // not tell one view from the other.
  EXPECT_NE(others, own);

  // Four cases in order: the view's own key, no key, the other window's key, and a scheme that
  // asks for none. Only the first and the last reach the handler, which is why it has seen two
  // requests.
  EXPECT_EQ(fetch_all("main", {own + "?s=1", "kpic://localhost/pixel.gif?s=1", others, "pic://localhost/pixel.gif"}),
            R"([200,"failed","failed",200])");
  // Refused before the handler; the one it saw comes without the key.
  ASSERT_EQ(asked_->size(), 2u);
  EXPECT_EQ((*asked_)[0].uri, "kpic://localhost/pixel.gif?s=1");
  EXPECT_EQ((*asked_)[1].uri, "pic://localhost/pixel.gif");
  // The address refused in "main" works in the window whose bridge built it, so the refusal came
  // from the asking view and not from a broken address.
  EXPECT_EQ(fetch_all("item-9", {others}), "[200]");
  EXPECT_EQ(labels_->back(), "item-9");
  EXPECT_TRUE(shell_->destroy_window("item-9"));
}

// One request over a plain socket; the whole answer (the relay closes after it).
std::string http_exchange(int port, const std::string& request) {
  // Blocks until the other side closes, so it belongs on a worker: the answer is made with the
  // help of the main loop, which the test's thread has to keep working. If the connection fails
  // the result is empty, and the caller's checks on the text then fail.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char chunk[4096];
    // A read may return any part of the answer, so pieces are collected until recv gives 0 at the
    // close or a negative value on an error. The request asks for "Connection: close"; on a
    // connection kept open the loop would not end.
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) out.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST_F(GtkShellTest, PlayersReachTheMediaSchemeThroughTheLoopbackRelayWithTheViewsLabel) {
  // The page asks for the scheme name "stream" and gets an HTTP address on this machine, whose
  // port and key are taken from the text for the request below.
  const std::string url = evaluate("return window.__MARLUN__.convertFileSrc('part', 'stream');");
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(url, parts, std::regex(R"re(^"http://127\.0\.0\.1:(\d+)/([0-9a-f]{32})/part"$)re")))
      << url;
  const int port = std::stoi(parts[1]);
  const std::string path = "/" + parts[2].str() + "/part?v=3&l=k";
  Threads threads;
  auto answer = marlun::testing::run_beside(
      threads, [port, request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nRange: bytes=0-3\r\nCookie: c=1\r\nConnection: close\r\n\r\n"] {
        return http_exchange(port, request);
      });
  // The zero wait only asks whether the answer is there. Waiting on the future itself would stop
  // the main loop, and the relayed request could not be finished.
  ASSERT_TRUE(shell_->run_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                kDeadline));
  const std::string text = answer.get();
  EXPECT_TRUE(text.starts_with("HTTP/1.1 206")) << text;
  EXPECT_TRUE(text.ends_with("\r\n\r\nabcd")) << text;
  // The key is taken out of the address and the query kept. Of the headers sent, only Range
  // reaches the handler: Host, Cookie and Connection do not. The label can only come from the key,
  // since a plain socket belongs to no view.
  ASSERT_EQ(asked_->size(), 1u);
  EXPECT_EQ(asked_->back().uri, "media://localhost/part?v=3&l=k");
  EXPECT_EQ(asked_->back().headers, (std::vector<std::pair<std::string, std::string>>{{"range", "bytes=0-3"}}));
  EXPECT_EQ(labels_->back(), "main");
}

TEST_F(GtkShellTest, WindowRoutesReachTheCommandHandlerOnlyListeningStaysWithTheShell) {
  EXPECT_EQ(evaluate("const b = window.__MARLUN__; const out = [];"
                     "for (const [k, a] of [['plugin:window|is_fullscreen', {}],"
                     "    ['plugin:window|set_size', {width: 900, height: 700}],"
                     "    ['plugin:event|listen', {}], ['plugin:event|bogus', {}]]) {"
                     "  try { out.push(await b.invoke(k, a)); } catch (e) { out.push('err: ' + e); } }"
                     "return out;"),
            R"(["err: Command plugin:window|is_fullscreen not found","err: Command plugin:window|set_size not found",)"
            R"(null,"err: Command plugin:event|bogus not found"])");
  // Four calls were made but the handler saw two. The shell answered "listen" with null and
  // refused the unknown event route itself, although with the same wording as the handler.
  ASSERT_EQ(seen_->size(), 2u);
  EXPECT_EQ((*seen_)[0].name, "plugin:window|is_fullscreen");
  EXPECT_EQ((*seen_)[1].name, "plugin:window|set_size");
  EXPECT_EQ((*seen_)[1].args, R"({"width":900,"height":700})");
  EXPECT_EQ((*seen_)[1].label, "main");
}

TEST_F(GtkShellTest, TheBridgesWindowHelpersCallTheWindowRoutes) {
  (void)evaluate(
      "const w = window.__MARLUN__.window; const d = window.__MARLUN__.dialog;"
      "for (const f of [() => w.setSize(1000, 700), () => w.isFullscreen(), () => w.setZoom(1),"
      "    () => w.setFullscreen(1), () => d.open()]) { try { await f(); } catch (e) {} }"
      "return null;");
  // The texts show what the helpers do with their arguments: setFullscreen(1) sends true rather
  // than 1, and a helper without arguments sends an empty object. Each call is rejected by the
  // handler, so the script catches each one by itself.
  std::vector<std::string> names;
  for (const auto& s : *seen_) names.push_back(s.name + " " + s.args);
  EXPECT_EQ(names, (std::vector<std::string>{
                       R"(plugin:window|set_size {"width":1000,"height":700})", "plugin:window|is_fullscreen {}",
                       R"(plugin:webview|set_webview_zoom {"value":1})",
                       R"(plugin:window|set_fullscreen {"value":true})", "plugin:dialog|open {}"}));
}

// A box in a slot changes where it stands for the next one and closes with
// it; once closed, a change opens nothing, and the next box opens anew.
TEST_F(GtkShellTest, ABoxInASlotChangesInPlaceAndClosesWhenAsked) {
  // Title and text together identify a box, so one comparison shows both which boxes stand and
  // whether a change reached them.
  const auto texts = [] {
    std::vector<std::string> out;
    for (const MessageBox& b : shell_->slotted_messages()) out.push_back(b.title + ": " + b.text);
    return out;
  };
  // A box may appear, change or close only once the main loop has run, so the whole list is
  // compared again until it matches. Comparing the whole list also catches a box too many.
  const auto until = [&](std::vector<std::string> want) {
    return shell_->run_until([&] { return texts() == want; }, kDeadline);
  };
  shell_->show_message({"Pair", MessageBox::Kind::Info, "one", "pairing"});
  ASSERT_TRUE(until({"Pair: one"})) << ::testing::PrintToString(texts());
  // The one OK button of an information box, in either language of the windows.
  EXPECT_EQ(shell_->slotted_message_buttons("pairing"), std::vector<std::string>{"OK"});
  shell_->show_message({"Pair", MessageBox::Kind::Info, "two", "pairing"});
  ASSERT_TRUE(until({"Pair: two"})) << ::testing::PrintToString(texts());
  shell_->update_message({"Pair", MessageBox::Kind::Info, "two, warned", "pairing"});
  ASSERT_TRUE(until({"Pair: two, warned"})) << ::testing::PrintToString(texts());
  shell_->close_message("pairing");
  ASSERT_TRUE(until({}));
  // The update comes after the close and must open nothing. The box shown next in another slot
  // gives the wait something to see: when the list holds "Other: four" alone, no "three" has
  // appeared beside it.
  shell_->update_message({"Pair", MessageBox::Kind::Info, "three", "pairing"});
  shell_->show_message({"Other", MessageBox::Kind::Info, "four", "other"});
  ASSERT_TRUE(until({"Other: four"})) << ::testing::PrintToString(texts());
  shell_->show_message({"Pair", MessageBox::Kind::Info, "five", "pairing"});
  ASSERT_TRUE(until({"Other: four", "Pair: five"})) << ::testing::PrintToString(texts());
  shell_->close_message("other");
  shell_->close_message("pairing");
  ASSERT_TRUE(until({}));
}

TEST_F(GtkShellTest, WindowControlWorksTheWindowsByLabelOnTheMainThread) {
  auto windows = shell_->window_control();
  EXPECT_EQ(windows->is_fullscreen("main"), false);
  EXPECT_TRUE(windows->resize("main", 900, 700));
  EXPECT_TRUE(windows->set_zoom("main", 1.0));
  EXPECT_TRUE(windows->set_always_on_top("main", false));
  for (auto r : {windows->resize("nope", 10, 10), windows->set_zoom("nope", 1.0), windows->close("nope"),
                 windows->toggle_maximize("nope")})
    EXPECT_EQ(r, std::unexpected(std::string("window not found")));
  // A dialog answers through its callback in every case, an unknown window included, so a caller
  // waiting for the answer is not left hanging.
  std::optional<FileDialogResult> answer;
  windows->file_dialog("nope", FileDialogRequest{}, [&](FileDialogResult r) { answer = std::move(r); });
  ASSERT_TRUE(shell_->run_until([&] { return answer.has_value(); }, kDeadline));
  EXPECT_EQ(*answer, FileDialogResult(std::unexpected(std::string("window not found"))));
  // Off the main thread nothing is touched.
  std::expected<bool, std::string> off;
  // The variable starts out holding the value false, so the comparison below passes only if the
  // call really returned its refusal.
  marlun::testing::on_other_thread(*threads_, [&] { off = windows->is_fullscreen("main"); });
  EXPECT_EQ(off, std::unexpected(std::string("not on the main thread")));
}

TEST_F(GtkShellTest, WindowsOpenedAtRunTimeHaveTheirOwnLabelsAndCloseCleanly) {
  WindowSpec spec;
  spec.label = "item-7";
  spec.title = "Cô dâu.jpg";
  spec.width = 640;
  spec.height = 480;
  bool closed = false;
  // From a worker: the shell carries it to the main loop and waits.
  std::optional<std::expected<void, std::string>> opened;
  Threads threads;
  WorkerGroup worker(threads);
  ASSERT_TRUE(worker.try_start("test-opener", [&] { opened = shell_->open_window(spec, [&] { closed = true; }); }));
  // The main loop has to run before the worker is waited for: open_window on the worker returns
  // only after the loop has opened the window, so waiting first would block both threads for good.
  ASSERT_TRUE(shell_->run_until([&] { return shell_->page_loaded("item-7"); }, kDeadline));
  worker.wait();
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->has_value());

  std::optional<std::expected<std::string, std::string>> labels;
  shell_->evaluate("item-7", "return [window.__MARLUN__.windowLabel, window.__MARLUN__.webviewLabel, location.href];",
                   [&](std::expected<std::string, std::string> r) { labels = std::move(r); });
  ASSERT_TRUE(shell_->run_until([&] { return labels.has_value(); }, kDeadline));
  ASSERT_TRUE(labels->has_value()) << labels->error();
  EXPECT_EQ(**labels, R"(["item-7","item-7","app://localhost/index.html"])");
  EXPECT_TRUE(shell_->window_control()->window_exists("item-7"));

  // A label is the key by which windows are addressed, so a second window under the same one must
  // be refused instead of replacing the first.
  auto again = shell_->open_window(spec);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "a window labelled item-7 is already open");

  // No loop runs between this call and the checks after it, so the close callback and the removal
  // of the label must both be done by the time destroy_window returns.
  EXPECT_TRUE(shell_->destroy_window("item-7"));
  EXPECT_TRUE(closed);
  EXPECT_FALSE(shell_->window_control()->window_exists("item-7"));
  EXPECT_EQ(shell_->window_labels(), std::vector<std::string>{"main"});
}

TEST_F(GtkShellTest, HidingAndShowingFromAWorkerWaitsForTheMainLoop) {
  WindowSpec spec;
  spec.label = "viewer";
  spec.title = "Viewer";
  spec.width = 320;
  spec.height = 240;
  Threads threads;
  WorkerGroup opener(threads);
  ASSERT_TRUE(opener.try_start("test-opener", [&] { (void)shell_->open_window(spec); }));
  ASSERT_TRUE(shell_->run_until([&] { return shell_->page_loaded("viewer"); }, kDeadline));
  opener.wait();
  auto windows = shell_->window_control();

  // Collected on the worker and checked on the test's thread afterwards. Inside this test the name
  // hides the Seen that records commands.
  struct Seen {
    std::vector<std::string> windows;
    std::vector<WebviewPlace> views;
    std::expected<bool, std::string> before, after, missing;
    std::expected<void, std::string> hidden, view_hidden, view_shown, shown;
  };
  Seen seen;
  // Set as the last step of the worker, so the main loop keeps running through all of its calls,
  // each of which needs the loop to be answered.
  std::atomic<bool> done = false;
  WorkerGroup worker(threads);
  ASSERT_TRUE(worker.try_start("test-worker", [&] {
    seen.windows = windows->window_list();
    seen.views = windows->webview_places();
    // Visibility is read before and after hiding, which shows that hide has taken effect when it
    // returns and was not merely queued.
    seen.before = windows->is_visible("viewer");
    seen.hidden = windows->hide("viewer");
    seen.after = windows->is_visible("viewer");
    seen.view_hidden = windows->hide_webview("viewer");
    seen.view_shown = windows->show_webview("viewer");
    seen.shown = windows->show("viewer");
    seen.missing = windows->is_visible("nope");
    done = true;
  }));
  ASSERT_TRUE(shell_->run_until([&] { return done.load(); }, kDeadline));
  worker.wait();
  EXPECT_EQ(seen.windows, (std::vector<std::string>{"main", "viewer"}));
  EXPECT_EQ(seen.views, (std::vector<WebviewPlace>{{"main", "main"}, {"viewer", "viewer"}}));
  EXPECT_EQ(seen.before, true);
  EXPECT_TRUE(seen.hidden);
  EXPECT_EQ(seen.after, false);
  EXPECT_TRUE(seen.view_hidden);
  EXPECT_TRUE(seen.view_shown);
  EXPECT_TRUE(seen.shown);
  EXPECT_EQ(seen.missing, std::unexpected(std::string("window not found")));
  EXPECT_EQ(windows->is_visible("viewer"), true);
  EXPECT_TRUE(shell_->destroy_window("viewer"));
}

TEST_F(GtkShellTest, WindowAndRunEventsAreReportedByLabelAndInOrder) {
  GtkShellOptions options;
  // Here a function answers for the app origin in place of fixed assets. It returns the target and
  // the origin it was given, so the page can read back exactly what reached it.
  options.app_origin = [](const AppRequest& r) {
    if (r.target == "/index.html") return SchemeResponse{200, {{"Content-Type", "text/html"}}, "<p>second</p>"};
    return SchemeResponse{201, {{"Content-Type", "text/plain"}, {"X-Echo", "1"}}, r.target + " from " + r.origin};
  };
  // Nothing is allowed, not even hearing events.
  options.command_check = [](std::string_view key, const CommandSite&) -> std::expected<void, std::string> {
    return std::unexpected("no " + std::string(key));
  };
  auto created = create_shell(std::move(options));
  ASSERT_TRUE(created) << created.error();
  GtkShell& second = **created;
  // Both handlers write to this one list, so it also records the order between window events and
  // run events.
  std::vector<std::string> events;
  second.set_window_event_handler([&](Shell&, const WindowEvent& e) {
    if (e.kind == WindowEventKind::Destroyed) events.push_back("destroyed " + e.label);
  });
  second.set_run_event_handler(
      [&](Shell&, RunEvent e) { events.push_back(e == RunEvent::ExitRequested ? "exit requested" : "exit"); });
  ASSERT_TRUE(second.start({}));
  ASSERT_TRUE(second.run_until([&] { return second.page_loaded("main"); }, kDeadline));
  EXPECT_EQ(second.window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(evaluate("const r = await fetch('/a%20b?q=1#f');"
                     "return [r.status, r.headers.get('x-echo'), r.headers.get('content-type'), await r.text()];",
                     &second),
            R"([201,"1","text/plain","/a%20b?q=1#f from app://localhost"])");

  // A page refused the right to listen hears nothing.
  EXPECT_EQ(
      evaluate("window.heard = 0; window.__MARLUN__.listen('ping', () => { window.heard += 1; }); return 0;", &second),
      "0");
  ASSERT_TRUE(second.emit("ping", "{}"));
  bool drained = false;
  // Posted after the event was emitted, so once it has run the shell has had its turn to deliver
  // the event. The zero below then means that it was withheld, not that it was late.
  second.post([&] { drained = true; });
  ASSERT_TRUE(second.run_until([&] { return drained; }, kDeadline));
  EXPECT_EQ(evaluate("return window.heard;", &second), "0");
  EXPECT_EQ(
      evaluate("try { await window.__MARLUN__.invoke('x'); return 'resolved'; } catch (e) { return e; }", &second),
      R"("no x")");

  EXPECT_FALSE(second.destroy_window("nope"));
  EXPECT_TRUE(second.destroy_window("main"));
  EXPECT_TRUE(second.window_labels().empty());
  // No window is left, so run has nothing to wait for: it reports the request to exit, then the
  // exit, and returns 0.
  EXPECT_EQ(second.run(), 0);  // the last window gone ends the run
  EXPECT_EQ(events, (std::vector<std::string>{"destroyed main", "exit requested", "exit"}));
}

TEST_F(GtkShellTest, ARegisteredSchemeServesAnImageAnsweredFromAWorkerThread) {
  // The natural size can be read only after the picture was decoded, so 1 by 1 proves that the
  // bytes came through whole, not just that a request was made. The query reaches the handler
  // untouched.
  EXPECT_EQ(evaluate("const img = new Image();"
                     "const done = new Promise((ok, bad) => { img.onload = ok; img.onerror = () => bad('error'); });"
                     "img.src = 'pic://localhost/pixel.gif?s=256&v=1&l=ab'; await done;"
                     "return [img.naturalWidth, img.naturalHeight];"),
            "[1,1]");
  ASSERT_EQ(asked_->size(), 1u);
  EXPECT_EQ((*asked_)[0].uri, "pic://localhost/pixel.gif?s=256&v=1&l=ab");
  EXPECT_EQ((*asked_)[0].method, "GET");
  EXPECT_EQ(*labels_, std::vector<std::string>{"main"});
}

TEST_F(GtkShellTest, SchemeAnswersKeepTheirStatusAndHeadersAsGiven) {
  EXPECT_EQ(evaluate("const out = [];"
                     "let r = await fetch('pic://localhost/part?x=1', {headers: {'x-test': 'yes'}});"
                     "out.push(r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options'),"
                     "    r.headers.get('content-range'), r.headers.get('x-dns-prefetch-control'), await r.text());"
                     "r = await fetch('pic://localhost/beyond');"
                     "out.push(r.status, r.headers.get('content-range'));"
                     "r = await fetch('pic://localhost/missing');"
                     "out.push(r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options'),"
                     "    await r.text());"
                     "return out;"),
            R"([206,"text/plain; charset=utf-8","nosniff","bytes 0-3/10","off","abcd",)"
            R"(416,"bytes */10",404,"text/plain; charset=utf-8","nosniff","no /missing"])");
  ASSERT_EQ(asked_->size(), 3u);
  // The page sent the header as "x-test" and it is found as "X-Test", so the lookup does not
  // depend on case.
  EXPECT_EQ((*asked_)[0].header("X-Test"), std::optional<std::string_view>("yes"));
  EXPECT_EQ((*asked_)[0].query(), std::optional<std::string_view>("x=1"));
  EXPECT_EQ(*labels_, (std::vector<std::string>{"main", "main", "main"}));
}

// Large answers reach the page at a bounded rate, and whole: three at once,
// each byte where it belongs.
TEST_F(GtkShellTest, LargeSchemeAnswersArriveWholeAndInOrder) {
  // The length is 3 * 1024 * 1024 + 123 = 3145851. Each fetch counts its wrong bytes separately,
  // so data mixed up between the three answers shows as well as data lost within one.
  EXPECT_EQ(evaluate("const check = async () => {"
                     "  const bytes = new Uint8Array(await (await fetch('pic://localhost/large')).arrayBuffer());"
                     "  let wrong = 0;"
                     "  for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== (i * 7) % 251) ++wrong;"
                     "  return [bytes.length, wrong];"
                     "};"
                     "return await Promise.all([check(), check(), check()]);"),
            "[[3145851,0],[3145851,0],[3145851,0]]");
  EXPECT_EQ(asked_->size(), 3u);
}

TEST_F(GtkShellTest, AnUnansweredSchemeRequestFailsInsteadOfHanging) {
  EXPECT_EQ(
      evaluate(
          "const img = new Image();"
          "const done = new Promise((ok) => { img.onload = () => ok('loaded'); img.onerror = () => ok('failed'); });"
          "img.src = 'pic://localhost/drop'; return await done;"),
      R"("failed")");
  // The request did reach the handler; the failure the page saw comes from the responder being
  // dropped, not from a refusal beforehand.
  EXPECT_EQ(asked_->size(), 1u);
}

TEST_F(GtkShellTest, TheSchemeSeesTheLabelOfTheAskingWebView) {
  WindowSpec spec;
  spec.label = "item-9";
  ASSERT_TRUE(shell_->open_window(spec));
  ASSERT_TRUE(shell_->run_until([&] { return shell_->page_loaded("item-9"); }, kDeadline));
  std::optional<std::expected<std::string, std::string>> got;
  shell_->evaluate("item-9", "const r = await fetch('pic://localhost/who'); return r.status;",
                   [&](std::expected<std::string, std::string> r) { got = std::move(r); });
  ASSERT_TRUE(shell_->run_until([&] { return got.has_value(); }, kDeadline));
  ASSERT_TRUE(got->has_value()) << got->error();
  // The handler has no answer of its own for this path, so 404 is the expected sign that it was
  // asked.
  EXPECT_EQ(**got, "404");
  EXPECT_EQ(*labels_, std::vector<std::string>{"item-9"});
  EXPECT_TRUE(shell_->destroy_window("item-9"));
}

// A further shell whose one page is `body`.
std::expected<std::unique_ptr<GtkShell>, std::string> shell_with_page(const char* body) {
  // No command handler, check or workers are set, so the shells made here suit tests about pages
  // and schemes only.
  GtkShellOptions options;
  options.assets["/index.html"] = {"text/html; charset=utf-8", std::string("<!doctype html>") + body};
  options.content_security_policy = kPolicy;
  return create_shell(std::move(options));
}

TEST_F(GtkShellTest, AnswersAfterTheShellIsGoneAreDropped) {
  auto created = shell_with_page("<p>third</p>");
  ASSERT_TRUE(created) << created.error();
  std::unique_ptr<GtkShell> third = std::move(*created);
  // Keeps the responders beyond the handler's call and, for two of them, beyond the shell itself.
  std::vector<SchemeResponder> held;
  third->register_scheme("pic",
                         [&held](std::string_view, SchemeRequest, SchemeResponder r) { held.push_back(std::move(r)); });
  ASSERT_TRUE(third->start({}));
  ASSERT_TRUE(third->run_until([&] { return third->page_loaded("main"); }, kDeadline));
  (void)evaluate("for (const p of ['a', 'b', 'c']) fetch('pic://localhost/' + p).catch(() => {}); return 0;",
                 third.get());
  ASSERT_TRUE(third->run_until([&] { return held.size() == 3; }, kDeadline));
  // Still alive, the shell finishes an answer from a worker on its main loop.
  marlun::testing::on_other_thread(*threads_, [r = std::move(held[0])]() mutable { r.answer({200, {}, "ok"}); });
  // This task is posted after the answer, so waiting for it gives the main loop its chance to
  // finish that answer before the shell is destroyed.
  bool drained = false;
  third->post([&] { drained = true; });
  ASSERT_TRUE(third->run_until([&] { return drained; }, kDeadline));

  // From here on the remaining responders have no shell behind them. The test passes if answering
  // from a worker, answering on the main thread and destroying the responders all do nothing
  // harmful.
  third.reset();
  marlun::testing::on_other_thread(*threads_, [r = std::move(held[1])]() mutable { r.answer({200, {}, "late"}); });
  held[2].answer({200, {}, "late on the main thread"});
  held.clear();
}

TEST_F(GtkShellTest, ThePageLoadedBeforeTheSetUpIsTheOneMainWindowAndTheSetUpStillRunsOnce) {
  auto created = shell_with_page("<p>early</p>");
  ASSERT_TRUE(created) << created.error();
  std::unique_ptr<GtkShell> early = std::move(*created);
  // Called twice on purpose: the second call, and the start after it, must find the page already
  // begun and open no other window.
  early->begin_main_page();
  early->begin_main_page();
  int setups = 0;
  // The set-up runs inside start, so the count can be checked as soon as start has returned.
  ASSERT_TRUE(early->start([&](Shell&) -> std::expected<void, std::string> {
    ++setups;
    return {};
  }));
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(early->window_labels(), std::vector<std::string>{"main"});
  ASSERT_TRUE(early->run_until([&] { return early->page_loaded("main"); }, kDeadline));
  EXPECT_EQ(evaluate("return document.querySelector('p').textContent;", early.get()), R"("early")");
}

}  // namespace
}  // namespace marlun::platform::shell
