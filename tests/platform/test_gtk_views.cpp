// Views of other origins in the windowed shell, against real WebKit pages
// under the executable's private Xvfb: each WebKit behaviour the shell relies
// on for plugin pages and outside sites, checked where it happens.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/net/addresses.hpp"
#include "platform/os/interface_addresses.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/interface_address.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/pixel_gif.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;
using marlun::testing::fakes::CannedReply;
using marlun::testing::fakes::FakeServer;
using marlun::testing::fakes::RecordedRequest;

// Each wait in these tests runs the shell's loop under this bound. A wait ends as soon as its
// condition holds, so the full time passes only when something never happens.
constexpr auto kViewDeadline = 20s;

// Looked up by path alone, so each plugin host gets the same pages. The iframe in frames.html has
// a relative source, which puts frame.html on the same origin as its parent and lets a test's
// script look inside it.
const std::map<std::string, std::string> kPluginPages = {
    {"/index.html", "<!doctype html><html><body><p>plugin</p></body></html>"},
    {"/frames.html", "<!doctype html><html><body><iframe src=\"frame.html\"></iframe></body></html>"},
    {"/frame.html", "<!doctype html><html><body><p>frame</p></body></html>"},
};

// One post from a page's script message handler: the view it came from, and its body as JSON text.
struct Message {
  std::string label;
  std::string body;
};

// One shell for the suite, with the plugin scheme serving small pages and a
// command handler that answers with the caller's label or with bytes.
class GtkViewsTest : public ::testing::Test {
 protected:
  // The environment has to be complete before make_shell, because GTK and WebKit read the display,
  // the backend and the directories as they start. A missing display or a shell that cannot be
  // built leaves its reason in skip_, which makes SetUp skip the tests instead of failing them.
  static void SetUpTestSuite() {
    std::string why;
    const std::string display = marlun::testing::shared_xvfb_display(why);
    if (display.empty()) {
      skip_ = why;
      return;
    }
    home_ = new marlun::testing::TempDir();
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    // Each variable gets a directory of its own name under the temporary home, so data, caches and
    // settings stay out of the real user's directories. Mode 0700 matters for XDG_RUNTIME_DIR,
    // which must be open to its owner alone.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const auto dir = *home_ / name;
      std::filesystem::create_directories(dir);
      chmod(dir.c_str(), 0700);
      setenv(name, dir.c_str(), 1);
    }
    auto made = make_shell((*home_ / "site").string());
    if (!made) {
      skip_ = made.error();
      return;
    }
    // From here the static pointer owns the shell, until TearDownTestSuite deletes it.
    shell_ = made->release();
    ASSERT_TRUE(shell_->start({}));
    ASSERT_TRUE(shell_->run_until([] { return shell_->page_loaded("main"); }, kViewDeadline));
    // A heap copy of the shared pointer, so that teardown can let go of it before it deletes the
    // shell.
    windows_ = new std::shared_ptr<WindowControl>(shell_->window_control());
  }

  static void TearDownTestSuite() {
    // The order counts: the control goes before the shell it came from, and the temporary home
    // goes last because the shell's data directories lie in it. After an early skip some of these
    // are still null, which delete accepts.
    delete windows_;
    windows_ = nullptr;
    delete shell_;
    shell_ = nullptr;
    delete home_;
    home_ = nullptr;
  }

  // As the application's: outside hosts through the tunnel, with the downloads' guard.
  static bool app_guard(const sockaddr* a) { return net::socket_address_allowed(a, platform::interface_addresses); }

  // Builds a shell that is configured but not started; the caller calls start and keeps the result
  // alive while its views are in use. Two shells given the same site_dir one after the other share
  // stored site data, which is how the restart test works.
  static std::expected<std::unique_ptr<GtkShell>, std::string> make_shell(
      const std::string& site_dir, std::function<bool(const sockaddr*)> guard = app_guard) {
    GtkShellOptions options;
    options.assets["/index.html"] = {"text/html; charset=utf-8", "<!doctype html><html><body>app</body></html>"};
    options.content_security_policy = "default-src 'self'; connect-src 'self' ipc:";
    options.site_data_dir = site_dir;
    // A sibling of the data directory and not a child of it: "site" goes with "site-cache".
    options.site_cache_dir = site_dir + "-cache";
    options.outside_address_allowed = std::move(guard);
    options.outside_refused_text = std::string(net::kBlockedAddress);
    // The tunnel's thread; every shell of these tests goes before the program ends.
    static Threads doors;
    options.workers = &doors;
    // As the application's permission check: a plugin's view is heard only
    // while the shell counts its page as one of the application's own.
    options.command_check = [](std::string_view key, const CommandSite& site) -> std::expected<void, std::string> {
      // The prefix has no colon, so it covers "plugin:a_b", "plugin-svc:h_i" and "plugin-insp:c_v"
      // alike. A view labelled "site" passes this check, so the failed call in the cookie test has
      // to be stopped somewhere else.
      if (site.webview_label.starts_with("plugin") && !site.local)
        return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
      return {};
    };
    int argc = 1;
    char name[] = "gtk_views_test";
    // The shape main would receive: writable strings, closed by a null pointer that argc does not
    // count.
    char* args[] = {name, nullptr};
    char** argv = args;
    auto shell = GtkShell::create(argc, argv, std::move(options));
    if (!shell) return shell;
    (*shell)->register_scheme("qplugin", [](std::string_view, SchemeRequest request, SchemeResponder responder) {
      auto it = kPluginPages.find(std::string(request.path()));
      if (it == kPluginPages.end()) return responder.answer({404, {{"Content-Type", "text/plain"}}, "none"});
      responder.answer({200, {{"Content-Type", "text/html; charset=utf-8"}}, it->second});
    });
    // An item scheme as the application's: only URLs with the asking view's key.
    (*shell)->register_scheme(
        "kpic",
        [](std::string_view, SchemeRequest request, SchemeResponder responder) {
          // The path compared here is the plain one, although the address a view loads also
          // carries that view's key. A request without a fitting key is expected to fail in the
          // view, as the picture test checks.
          if (request.path() != "/pixel.gif") return responder.answer({404, {{"Content-Type", "text/plain"}}, "none"});
          responder.answer({200, {{"Content-Type", "image/gif"}}, marlun::testing::pixel_gif()});
        },
        SchemeAccess::BridgeUrls);
    (*shell)->set_command_handler([](CommandCall call) {
      if (call.name == "bytes") {
        std::string bytes;
        // All byte values from 0 to 255 in order. The zero at the front would expose a reply cut
        // off as a C string, and the values above 127 would expose one converted as text.
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
        call.reply.answer_bytes(std::move(bytes));
      } else {
        // The answer is JSON text, hence the added quotes: the label plugin:a_b reaches a raw
        // fetch as {"ok":"plugin:a_b"}. The labels used here hold nothing that would need
        // escaping.
        call.reply.answer(true, "\"" + call.webview_label + "\"");
      }
    });
    return shell;
  }

  void SetUp() override {
    // Runs before each test, so a suite that could not start reports its reason once per test.
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(shell_, nullptr);
  }

  static WindowControl& windows() { return **windows_; }

  // Runs an async function body in the view's page; its JSON result.
  static std::string run(std::string_view label, const std::string& body, GtkShell* shell = nullptr) {
    // Tests that build a shell of their own must pass it, since labels are looked up in the shell
    // given here.
    if (shell == nullptr) shell = shell_;
    // Shared: an answer that comes after the deadline lands here, not on a gone stack.
    auto result = std::make_shared<std::optional<std::expected<std::string, std::string>>>();
    shell->evaluate(label, body, [result](std::expected<std::string, std::string> r) { *result = std::move(r); });
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // texts returned below for a timeout or an error start with "<", which no JSON result does, so
    // a caller's comparison fails and prints the cause.
    EXPECT_TRUE(shell->run_until([&] { return result->has_value(); }, kViewDeadline)) << "no answer from " << label;
    if (!*result) return "<timeout>";
    if (!**result) return "<error> " + (*result)->error();
    // Three layers come off: the shared pointer, the optional that says an answer came, and the
    // expected that says it succeeded. The result is still JSON, so a script returning the string
    // undefined gives it with its quotes.
    return ***result;
  }

  static bool loaded(std::string_view label, GtkShell* shell = nullptr) {
    if (shell == nullptr) shell = shell_;
    // Runs the shell's loop while waiting, since the page cannot make progress otherwise. It gives
    // false at the deadline, so callers assert on it.
    return shell->run_until([&] { return shell->page_loaded(label); }, kViewDeadline);
  }

  static ViewSpec plugin_view(std::string label, std::string url, bool visible = false) {
    ViewSpec spec;
    spec.label = std::move(label);
    spec.url = std::move(url);
    spec.visible = visible;
    spec.bridge = ViewBridge::None;
    return spec;
  }

  // Shared by all the tests of the suite, so a view left open by one test is still there for the
  // next. Each test closes what it opened, which also lets plugin:a_b be used in more than one of
  // them.
  static inline marlun::testing::TempDir* home_ = nullptr;
  static inline GtkShell* shell_ = nullptr;
  static inline std::shared_ptr<WindowControl>* windows_ = nullptr;
  static inline std::string skip_;
};

TEST_F(GtkViewsTest, APluginsPagesCallTheChannelWithTheirOwnOriginAndNeverHoldTheAppsBridge) {
  // The page has no bridge, so the script below speaks to the channel with a bare fetch. The label
  // in the reply comes from the shell's side; the page sends only an empty object.
  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:a_b", "qplugin://a.b/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:a_b"));
  EXPECT_EQ(run("plugin:a_b", "return typeof window.__MARLUN__;"), "\"undefined\"");
  EXPECT_EQ(run("plugin:a_b", "return window.isSecureContext;"), "true");
  EXPECT_EQ(run("plugin:a_b",
                "const r = await fetch('ipc://localhost/who', {method: 'POST', body: '{}'});"
                "return [r.status, await r.text()];"),
            R"([200,"{\"ok\":\"plugin:a_b\"}"])");
  EXPECT_EQ(windows().current_url("plugin:a_b").value(), "qplugin://a.b/index.html");
  ASSERT_TRUE(windows().close_view("plugin:a_b"));
}

// A plugin's origin is approved by its name; this machine's own name is one
// that leads back to it (through /etc/hosts), as a rebound public name would.
// The page's connection goes through the tunnel, which refuses it there.
TEST_F(GtkViewsTest, APluginsFetchToANameThatLeadsToThisComputerNeverReachesIt) {
  char name[256] = {};
  // One byte less than the zeroed buffer, so the name stays terminated even if it is cut short.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  addrinfo hints{};
  // IPv4 only, which is what makes the cast of the first result to sockaddr_in valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
    GTEST_SKIP() << "this machine's name does not resolve";
  // A copy, because the list it points into is freed on the next line. No service was asked for,
  // so the port in it is zero.
  const sockaddr_in here = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  if ((ntohl(here.sin_addr.s_addr) >> 24) != 127) GTEST_SKIP() << "this machine's name leads off loopback";
  // Counts the connections that reach this computer's address.
  testing::LoopbackListener local({}, here);
  ASSERT_NE(local.port(), 0);

  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:n_t", "qplugin://n.t/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:n_t"));
  const std::string url = "https://" + std::string(name) + ":" + std::to_string(local.port()) + "/";
  // fetch rejects with TypeError for a network failure of any kind, a failed TLS handshake
  // included, so this line alone does not show where the connection ended. The count below does:
  // nothing arrived at the listener.
  EXPECT_EQ(run("plugin:n_t", "try { await fetch('" + url + "'); return 'answered'; } catch (e) { return e.name; }"),
            "\"TypeError\"");
  EXPECT_EQ(local.accepted(), 0);
  ASSERT_TRUE(windows().close_view("plugin:n_t"));
}

// A service listening on this machine's own interface address, which the
// range table alone would let through: a plugin page's fetch to it goes
// through the tunnel, which refuses it there.
TEST_F(GtkViewsTest, APluginsFetchToThisComputersInterfaceAddressNeverReachesIt) {
  // Empty on a machine that has loopback alone, where there is nothing to test.
  const std::optional<sockaddr_in> here = marlun::testing::non_loopback_interface_v4();
  if (!here) GTEST_SKIP() << "this machine has no address besides loopback";
  marlun::testing::LoopbackListener local({}, here);
  ASSERT_NE(local.port(), 0);
  // INET_ADDRSTRLEN has room for the longest dotted IPv4 address and its closing zero.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &here->sin_addr, text, sizeof text);

  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:i_f", "qplugin://i.f/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:i_f"));
  const std::string url = "https://" + std::string(text) + ":" + std::to_string(local.port()) + "/";
  EXPECT_EQ(run("plugin:i_f", "try { await fetch('" + url + "'); return 'answered'; } catch (e) { return e.name; }"),
            "\"TypeError\"");
  // The listener speaks no TLS, so the fetch would fail even after connecting. Zero accepted
  // connections is what proves the refusal.
  EXPECT_EQ(local.accepted(), 0);
  ASSERT_TRUE(windows().close_view("plugin:i_f"));
}

// The tunnel answers only callers with the run's credential; the
// application's own web context has it and still reaches an outside host,
// here a listener on 127.0.0.2 that this shell's guard lets through in a
// public host's place (127.0.0.1 itself is never proxied). The TLS handshake
// then fails, but the connection that arrived shows the tunnel let it by.
TEST_F(GtkViewsTest, TheApplicationsOwnViewsCarryTheTunnelsCredentialAndReachOutside) {
  sockaddr_in stand_in{};
  stand_in.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.2", &stand_in.sin_addr);
  marlun::testing::LoopbackListener outside({}, stand_in);
  ASSERT_NE(outside.port(), 0);
  // This shell has its own guard and its own site directory; the suite's shell keeps the stricter
  // guard.
  auto shell = make_shell((*home_ / "tunnel-site").string(), [](const sockaddr* a) {
    return a->sa_family == AF_INET &&
           reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == htonl(INADDR_LOOPBACK + 1);
  });
  ASSERT_TRUE(shell);
  ASSERT_TRUE((*shell)->start({}));
  ASSERT_TRUE((*shell)->window_control()->open_view_window(plugin_view("plugin:t_c", "qplugin://t.c/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:t_c", shell->get()));
  // Twice: a later connection gets through as well as the first.
  for (int i = 1; i <= 2; ++i) {
    // The number in the path makes the two addresses differ, so the second fetch is not a repeat
    // of the first.
    const std::string url = "https://127.0.0.2:" + std::to_string(outside.port()) + "/" + std::to_string(i);
    EXPECT_EQ(run("plugin:t_c", "try { await fetch('" + url + "'); return 'answered'; } catch (e) { return e.name; }",
                  shell->get()),
              "\"TypeError\"");
    // Exactly one connection per fetch: 1 after the first round, 2 after the second. The failed
    // handshake gives the same TypeError as a refusal, so this count is what tells the two apart.
    EXPECT_EQ(outside.accepted(), i);
  }
}

std::string plugin_script(const char* name) {
  // Read from the source tree at run time, so these tests exercise the scripts as they are written
  // there and need that tree to be present.
  return marlun::testing::read_file(std::filesystem::path(MARLUN_SOURCE_DIR) / "web/src/plugin" / name);
}

// The bridge with the methods the host writes into it, in their shape.
std::string plugin_bridge() {
  std::string script = plugin_script("pluginBridge.js");
  const std::string_view empty = "var METHODS = [];";
  const std::size_t at = script.find(empty);
  // The placeholder has to match letter for letter. If the script words it differently, it comes
  // back unchanged and without the methods listed below.
  if (at == std::string::npos) return script;
  return script.replace(at, empty.size(),
                        R"(var METHODS = [["app",["info"],true],["items",["getSelected","get"],true],)"
                        R"(["comments",["list"],true],["folders",["virtual"],true],["tags",["list"],true],)"
                        R"(["files",["path"],true],["ui",["notify"],true],["storage",["get"],true],)"
                        R"(["window",["show"],false]];)");
}

// The page scripts a plugin's view gets, in a real page: the bridge reaches
// the channel on the plugin's own origin, frames and peer connections are
// gone, and no window opens.
TEST_F(GtkViewsTest, APluginsPageGetsItsBridgeAndTheBlockers) {
  // This page has an iframe in its markup, so the blocker has to deal with a parsed frame as well
  // as with one made by script.
  ViewSpec spec = plugin_view("plugin:b_r", "qplugin://b.r/frames.html");
  spec.bridge = ViewBridge::Script;
  spec.bridge_script = plugin_bridge();
  // Given to all frames and, with the empty world name, to the page's own world. The blockers have
  // to act on the very globals that the page's code uses.
  spec.scripts.push_back(
      {plugin_script("frameBlocker.js") + "\n" + plugin_script("webrtcBlocker.js"), ScriptFrames::All, ""});
  ASSERT_TRUE(windows().open_view_window(spec, {}));
  ASSERT_TRUE(loaded("plugin:b_r"));
  const std::string label = "plugin:b_r";
  // The list written in by plugin_bridge names nine groups, so the count of 11 also takes in
  // members that come from the script itself. A change to either one changes this number.
  EXPECT_EQ(run(label, "return [typeof window.__MARLUN__, Object.keys(window.quarn).length];"), R"(["undefined",11])");
  // The stand-in back end answers each call with the caller's label.
  EXPECT_EQ(run(label, "return await window.quarn.app.info();"), R"("plugin:b_r")");
  EXPECT_EQ(run(label, "return document.querySelectorAll('iframe').length;"), "0");
  // Written in capitals because createElement ignores case in an HTML document, and a blocker that
  // compared only lower case would let this through.
  EXPECT_EQ(run(label,
                "try { document.createElement('IFRAME'); return 'made'; }"
                "catch (e) { return e.name + ': ' + e.message; }"),
            R"("NotSupportedError: frames are not allowed in plugins")");
  EXPECT_EQ(run(label, "return [typeof RTCPeerConnection, typeof webkitRTCPeerConnection];"),
            R"(["undefined","undefined"])");
  EXPECT_EQ(run(label, "return window.open('qplugin://b.r/index.html') === null;"), "true");
  // The refused window.open must not have turned into a navigation of the view itself.
  EXPECT_EQ(windows().current_url(label).value(), "qplugin://b.r/frames.html");

  // The round trip of one call through the bridge, the channel and back.
  const std::string times = run(label,
                                "const t = []; for (let i = 0; i < 300; ++i) { const s = performance.now();"
                                "await window.quarn.app.info(); t.push(performance.now() - s); }"
                                "t.sort((a, b) => a - b); return [t[150], t[296]];");
  // The 300 times are sorted as numbers: index 150 is the median and index 296, the 297th of them,
  // is the 99th percentile. They are printed and recorded without a limit, so a slow machine does
  // not fail the test.
  std::cout << "plugin_call round trip in ms [median, p99]: " << times << "\n";
  RecordProperty("round_trip_ms", times);
  ASSERT_TRUE(windows().close_view(label));
}

// A plugin's page has no bridge to build item-scheme URLs: the shell builds
// them for the view, with the view's own key, in the very form the
// application's bridge builds; no other view's address loads there.
TEST_F(GtkViewsTest, APluginsPageLoadsItemPicturesThroughItsOwnViewsAddressesOnly) {
  const std::string label = "plugin:p_ix";
  ASSERT_TRUE(windows().open_view_window(plugin_view(label, "qplugin://p.ix/index.html"), {}));
  ASSERT_TRUE(loaded(label));
  // Two addresses for the same picture that differ by the view they were built for; the checks
  // below load both in the plugin's view.
  const std::string own = windows().item_scheme_url(label, "kpic", "pixel.gif");
  const std::string main = windows().item_scheme_url("main", "kpic", "pixel.gif");
  // Compares the shell's address with the one the page's bridge builds, so the two ways of
  // building it cannot drift apart unnoticed.
  EXPECT_EQ(run("main", "return window.__MARLUN__.convertFileSrc('pixel.gif', 'kpic');"), "\"" + main + "\"");
  // Settles on either load or error, so a refused picture gives an answer instead of running into
  // the deadline. The picture is one pixel wide, which makes success read as 1.
  auto shown = [&](const std::string& url) {
    return run(label,
               "return await new Promise((done) => { const img = new Image();"
               "img.onload = () => done(img.naturalWidth); img.onerror = () => done('error');"
               "img.src = '" +
                   url + "'; });");
  };
  EXPECT_EQ(shown(own), "1") << own;
  EXPECT_EQ(shown("kpic://localhost/pixel.gif"), "\"error\"");
  EXPECT_EQ(shown(main), "\"error\"") << main;
  // A label with no open view gets the plain address without a key, the same one that has just
  // failed to load above.
  EXPECT_EQ(windows().item_scheme_url("plugin:p_gone", "kpic", "pixel.gif"), "kpic://localhost/pixel.gif");
  ASSERT_TRUE(windows().close_view(label));
}

TEST_F(GtkViewsTest, APageOfAnotherKindThanItsViewIsRefusedBeforeAnythingOpens) {
  struct Case {
    ViewSpec spec;
  };
  // The label belongs to the host a.b, but the page is that of c.d.
  ViewSpec other_plugin = plugin_view("plugin:a_b", "qplugin://c.d/index.html");
  ViewSpec app_bridge = plugin_view("plugin:a_b", "qplugin://a.b/index.html");
  // The page fits its label here; what is refused is the application's own bridge on a plugin's
  // page.
  app_bridge.bridge = ViewBridge::App;
  // An outside address in the default store. The next case is its mirror: the application's page
  // in the store for sites.
  ViewSpec site_in_app = plugin_view("site", "https://example.com/");
  ViewSpec app_in_site = plugin_view("site", "app://localhost/index.html");
  app_in_site.store = ViewStore::Site;
  // A local file is refused even in the store meant for outside pages.
  ViewSpec file = plugin_view("site", "file:///etc/passwd");
  file.store = ViewStore::Site;
  for (const ViewSpec& spec : {other_plugin, app_bridge, site_in_app, app_in_site, file}) {
    EXPECT_FALSE(windows().open_view_window(spec, {})) << spec.url;
    // The refusal must leave no view behind under that label. This relies on earlier tests having
    // closed plugin:a_b.
    EXPECT_FALSE(windows().webview_exists(spec.label)) << spec.url;
  }
}

TEST_F(GtkViewsTest, EachPluginsStorageIsItsOwnAndOneCanBeForgotten) {
  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:s_one", "qplugin://s.one/index.html"), {}));
  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:s_two", "qplugin://s.two/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:s_one") && loaded("plugin:s_two"));
  // The script waits for the transaction's oncomplete, because a put that succeeded is not yet
  // committed. It then closes the database, so no open connection is left when the origin's data
  // is removed later.
  const std::string put_idb =
      "const db = await new Promise((ok, no) => { const q = indexedDB.open('d', 1);"
      "q.onupgradeneeded = () => q.result.createObjectStore('s'); q.onsuccess = () => ok(q.result);"
      "q.onerror = () => no(q.error); });"
      "await new Promise((ok) => { const t = db.transaction('s', 'readwrite'); t.objectStore('s').put(NAME, 'k');"
      "t.oncomplete = ok; }); db.close(); return true;";
  // Opening also creates the object store, since an origin without this database starts from
  // nothing and the transaction would throw if the store were missing. A missing value is turned
  // into null, which JSON can carry and undefined cannot.
  const std::string get_idb =
      "const db = await new Promise((ok, no) => { const q = indexedDB.open('d', 1);"
      "q.onupgradeneeded = () => q.result.createObjectStore('s'); q.onsuccess = () => ok(q.result);"
      "q.onerror = () => no(q.error); });"
      "const v = await new Promise((ok) => { const g = db.transaction('s').objectStore('s').get('k');"
      "g.onsuccess = () => ok(g.result === undefined ? null : g.result); }); db.close(); return v;";
  auto with_name = [](std::string body, const char* name) {
    // Puts a quoted name in place of the first NAME, so 'one' becomes the stored value. The body
    // must contain the word: without it find gives npos and replace throws.
    return body.replace(body.find("NAME"), 4, std::string("'") + name + "'");
  };
  EXPECT_EQ(run("plugin:s_one", "localStorage.setItem('k', 'one'); return localStorage.getItem('k');"), "\"one\"");
  EXPECT_EQ(run("plugin:s_one", with_name(put_idb, "one")), "true");
  EXPECT_EQ(run("plugin:s_two", "return localStorage.getItem('k');"), "null");
  EXPECT_EQ(run("plugin:s_two", get_idb), "null");
  // Written before the removal, so that the last check can show that the other plugin's data
  // outlived it.
  EXPECT_EQ(run("plugin:s_two", "localStorage.setItem('k', 'two'); return true;"), "true");

  // The outer optional stays empty until the callback has run, which keeps "no answer yet" apart
  // from "answered with an error".
  std::optional<std::expected<void, std::string>> removed;
  windows().remove_origin_data("qplugin://s.one", [&](std::expected<void, std::string> r) { removed = r; });
  ASSERT_TRUE(shell_->run_until([&] { return removed.has_value(); }, kViewDeadline));
  ASSERT_TRUE(*removed) << removed->error();
  // The view is closed and opened again so that the reads below come from a new page and not from
  // state the old one held in memory.
  ASSERT_TRUE(windows().close_view("plugin:s_one"));
  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:s_one", "qplugin://s.one/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:s_one"));
  EXPECT_EQ(run("plugin:s_one", "return localStorage.getItem('k');"), "null");
  EXPECT_EQ(run("plugin:s_one", get_idb), "null");
  EXPECT_EQ(run("plugin:s_two", "return localStorage.getItem('k');"), "\"two\"");
  windows().close_view("plugin:s_one");
  windows().close_view("plugin:s_two");
}

TEST_F(GtkViewsTest, AHiddenViewRunsItsPageAndShowsLater) {
  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin-svc:h_i", "qplugin://h.i/index.html", false), {}));
  // The page finishes loading although its view has not been shown.
  ASSERT_TRUE(loaded("plugin-svc:h_i"));
  EXPECT_EQ(windows().is_visible("plugin-svc:h_i").value(), false);
  EXPECT_EQ(run("plugin-svc:h_i", "return document.querySelector('p').textContent;"), "\"plugin\"");
  ASSERT_TRUE(windows().show("plugin-svc:h_i"));
  EXPECT_EQ(windows().is_visible("plugin-svc:h_i").value(), true);
  windows().close_view("plugin-svc:h_i");
}

TEST_F(GtkViewsTest, ScriptsReachTheFramesAndWorldsTheyWereGiven) {
  ViewSpec spec = plugin_view("plugin:w_x", "qplugin://w.x/frames.html");
  // The third field names the script's world, and an empty name means the page's own. The first
  // two scripts differ only in their frames, and the third sets its variable where the page cannot
  // see it.
  spec.scripts = {{"window.everyFrame = 1;", ScriptFrames::All, ""},
                  {"window.topOnly = 1;", ScriptFrames::Top, ""},
                  {"window.hidden = 42;", ScriptFrames::Top, "bridge"}};
  std::vector<Message> messages;
  // The handler exists in the bridge world alone, and its messages arrive while the shell's loop
  // runs, so the test has to wait for them below.
  spec.handlers = {{"h", "bridge", [&](std::string_view label, std::string body) {
                      messages.push_back({std::string(label), std::move(body)});
                    }}};
  ASSERT_TRUE(windows().open_view_window(spec, {}));
  ASSERT_TRUE(loaded("plugin:w_x"));
  // The main page can count as loaded before its frame has content, so the script waits for the
  // frame if its paragraph is missing. Missing variables become null: topOnly is 1 in the page and
  // null in the frame.
  EXPECT_EQ(run("plugin:w_x",
                "const f = document.querySelector('iframe');"
                "if (!f.contentWindow.document.querySelector('p')) await new Promise((ok) => f.onload = ok);"
                "return [window.everyFrame, window.topOnly, f.contentWindow.everyFrame ?? null,"
                "f.contentWindow.topOnly ?? null];"),
            "[1,1,1,null]");
  // The named world's variables and handler are not the page's.
  EXPECT_EQ(run("plugin:w_x",
                "return [typeof window.hidden, typeof (window.webkit && window.webkit.messageHandlers &&"
                " window.webkit.messageHandlers.h)];"),
            R"(["undefined","undefined"])");
  // The script reads the variable set in that same world and sends it through the handler, so
  // {"seen":42} proves that both live there together.
  ASSERT_TRUE(windows().evaluate_in_world("plugin:w_x", "bridge",
                                          "window.webkit.messageHandlers.h.postMessage({seen: window.hidden});"));
  ASSERT_TRUE(shell_->run_until([&] { return !messages.empty(); }, kViewDeadline));
  EXPECT_EQ(messages[0].label, "plugin:w_x");
  EXPECT_EQ(messages[0].body, R"({"seen":42})");
  windows().close_view("plugin:w_x");
}

TEST_F(GtkViewsTest, OutsidePagesGetNoDevicesNoWindowsAndNoRealTimeChannels) {
  std::vector<std::string> links;
  ASSERT_TRUE(windows().open_view_window(plugin_view("plugin:p_q", "qplugin://p.q/index.html"), {}));
  ASSERT_TRUE(loaded("plugin:p_q"));
  // No blocking script was given to this view, unlike in the bridge test, so the missing type is
  // the doing of the shell's own setup.
  EXPECT_EQ(run("plugin:p_q", "return typeof RTCPeerConnection;"), "\"undefined\"");
  // Here the address asked for is an outside one; the bridge test tries a page of the plugin
  // itself.
  EXPECT_EQ(run("plugin:p_q", "return window.open('https://example.com/') === null;"), "true");
  EXPECT_EQ(run("plugin:p_q", "return await Notification.requestPermission();"), "\"denied\"");
  // Never a position: refused, or (without a location service) never answered.
  EXPECT_NE(run("plugin:p_q",
                "return await Promise.race([new Promise((ok) => navigator.geolocation.getCurrentPosition("
                "() => ok('given'), (e) => ok(e.code))), new Promise((ok) => setTimeout(() => ok('none'), 1500))]);"),
            "\"given\"");
  windows().close_view("plugin:p_q");
}

TEST_F(GtkViewsTest, ABinaryReplyArrivesWholeAsAnArrayBuffer) {
  // Checks the type first, then the length and each value against its index, so a lost, added or
  // altered byte shows up.
  EXPECT_EQ(run("main",
                "const b = await window.__MARLUN__.invoke('bytes');"
                "if (!(b instanceof ArrayBuffer)) return 'not bytes';"
                "const u = new Uint8Array(b); return [u.length, u.every((v, i) => v === i)];"),
            "[256,true]");
}

TEST_F(GtkViewsTest, AChildViewSitsAtItsBoundsOverTheMainWindowAndFollowsThem) {
  // The last two bounds are the width and height, which the page sees as its inner size. The view
  // is opened visible because a hidden page gets no animation frames, and size() waits for one.
  ASSERT_TRUE(
      windows().add_child_view(plugin_view("plugin-insp:c_v", "qplugin://c.v/index.html", true), {10, 20, 240, 120}));
  ASSERT_TRUE(loaded("plugin-insp:c_v"));
  auto size = [] {
    std::string last;
    // The size lands once GTK has laid the overlay out again.
    for (int i = 0; i < 50; ++i) {
      last = run("plugin-insp:c_v",
                 "await new Promise((ok) => requestAnimationFrame(ok)); return [innerWidth, innerHeight];");
      // A view that has not been laid out reports zero by zero, which is the only value worth
      // another try. After 50 tries the last reading is returned, so a failure shows it.
      if (last != "[0,0]") break;
    }
    return last;
  };
  EXPECT_EQ(size(), "[240,120]");
  ASSERT_TRUE(windows().set_child_view_bounds("plugin-insp:c_v", {30, 40, 300, 150}));
  std::string now;
  // New bounds take effect at a later layout, so the old size may be read a few times first. The
  // condition calls run, which itself calls run_until, so the shell has to allow one wait inside
  // another.
  ASSERT_TRUE(shell_->run_until(
      [&] {
        now = size();
        return now == "[300,150]";
      },
      kViewDeadline))
      << now;
  // The child was added last, so it stands at the end of the list, placed in the window labelled
  // main.
  EXPECT_EQ(windows().webview_places().back(), (WebviewPlace{"plugin-insp:c_v", "main"}));
  ASSERT_TRUE(windows().close_view("plugin-insp:c_v"));
  EXPECT_FALSE(windows().webview_exists("plugin-insp:c_v"));
  EXPECT_TRUE(windows().webview_exists("main"));
}

TEST_F(GtkViewsTest, TwoViewsShareOneWindowByTheWidthsAskedFor) {
  ViewWindowSpec window;
  window.label = "split";
  window.width = 900;
  window.height = 400;
  // The function gets the window's total width and returns the left view's share: 900 gives 600,
  // which leaves 300 for the right one.
  ASSERT_TRUE(windows().open_split_window(window, plugin_view("plugin:l_t", "qplugin://l.t/index.html", true),
                                          plugin_view("plugin:r_t", "qplugin://r.t/index.html", true),
                                          [](int total) { return total - 300; }));
  ASSERT_TRUE(loaded("plugin:l_t") && loaded("plugin:r_t"));
  std::string widths;
  ASSERT_TRUE(shell_->run_until(
      [&] {
        widths = run("plugin:l_t", "return innerWidth;") + "+" + run("plugin:r_t", "return innerWidth;");
        // Either side may come out one pixel short, so a sum of 899 is accepted as well as 900.
        return widths == "600+300" || widths == "600+299" || widths == "599+300";
      },
      kViewDeadline))
      << widths;
  ASSERT_TRUE(windows().request_attention("split"));
  // Closed by the window's label, since neither view has a window to itself.
  ASSERT_TRUE(windows().close("split"));
}

TEST_F(GtkViewsTest, ASitesCookiesStayInItsOwnContextAcrossARestartAndNeverReachTheAppsSchemes) {
  // Declared before the server that uses it, so it is destroyed after the server.
  marlun::Threads threads;
  FakeServer site(threads);
  // Max-Age makes the cookie a lasting one. Without it the cookie would belong to the session and
  // end with the first shell.
  site.on("GET", "/set", [](const RecordedRequest&) {
    return CannedReply{
        200, {{"Content-Type", "text/html"}, {"Set-Cookie", "kept=1; Max-Age=3600; Path=/"}}, "<p>set</p>"};
  });
  site.on("GET", "/read", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "text/html"}}, "<p>read</p>"};
  });
  const std::string data = (*home_ / "restart-site").string();
  {
    // The inner block destroys the first shell before the second one opens the same directory,
    // which is what makes this a restart.
    auto first = make_shell(data);
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->start({}));
    auto control = (*first)->window_control();
    ViewSpec spec = plugin_view("site", site.base() + "/set", true);
    spec.store = ViewStore::Site;
    ASSERT_TRUE(control->open_view_window(spec, {}));
    ASSERT_TRUE(loaded("site", first->get()));
    EXPECT_EQ(run("site", "return document.cookie;", first->get()), "\"kept=1\"");
    // A reply of any status would read as 'reached', so an error answer from the channel would not
    // satisfy this check.
    EXPECT_EQ(run("site",
                  "try { await fetch('ipc://localhost/who', {method: 'POST', body: '{}'}); return 'reached'; }"
                  " catch (e) { return 'failed'; }",
                  first->get()),
              "\"failed\"");
    EXPECT_EQ(
        run("site", "try { await fetch('thumb://localhost/1'); return 'reached'; } catch (e) { return 'failed'; }",
            first->get()),
        "\"failed\"");
    EXPECT_EQ(run("site", "return typeof window.__MARLUN__;", first->get()), "\"undefined\"");
  }
  auto second = make_shell(data);
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->start({}));
  // This path sets no cookie, so one sent with the request can only have come from what the first
  // shell stored.
  ViewSpec spec = plugin_view("site", site.base() + "/read", true);
  spec.store = ViewStore::Site;
  ASSERT_TRUE((*second)->window_control()->open_view_window(spec, {}));
  ASSERT_TRUE(loaded("site", second->get()));
  const auto requests = site.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "/read");
  // Checked in the request the server received, which shows that the cookie was sent again and not
  // merely kept on disk.
  EXPECT_EQ(requests.back().header("Cookie").value_or(""), "kept=1");
  // The application's pages never see the site's cookie.
  EXPECT_EQ(run("main", "return document.cookie;", second->get()), "\"\"");
}

}  // namespace
}  // namespace marlun::platform::shell
