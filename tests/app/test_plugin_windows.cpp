// Plugin web views through the recording shell: what each view is opened
// with, the window methods of the API, the inspector view's place, the
// selection plugins see and the events their pages hear, through the real
// dispatcher and the registry over a plugins folder the tests write.

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/plugins/page_scripts.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_registry_setup.hpp"
#include "app/commands/plugins/plugin_windows.hpp"
#include "app/commands/schemes/plugin_scheme.hpp"
#include "app/runtime/window_events.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "core/text/utf8.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/registry.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using platform::shell::ScriptFrames;
using platform::shell::ViewBridge;

// Spells out the script a page event should arrive as, apart from the app's own builder, so that a
// change there shows up in the tests. The payload is JSON text: a string value would have to bring
// its own quotes.
std::string event_script(std::string_view name, std::string_view payload) {
  return "window.__quarnEvent&&window.__quarnEvent({\"name\":\"" + std::string(name) +
         "\",\"payload\":" + std::string(payload) + "})";
}

// A manifest with the given extra members after the id and name.
std::string manifest(const std::string& id, const std::string& extra) {
  // extra is pasted straight after the version, so it must be empty or begin with a comma, as the
  // constants below do.
  return R"({"manifestVersion": 1, "id": ")" + id + R"(", "name": "Tool )" + id + R"(", "version": "1.0.0")" + extra +
         "}";
}
// These pieces can be joined, as in kWindow + kInspector, because each brings its leading comma.
// kWindow and kService both define "window", so a manifest takes only one of the two.
const std::string kWindow = R"(, "window": {"entry": "index.html"})";
const std::string kService = R"(, "window": {"entry": "svc.html", "service": true})";
const std::string kInspector = R"(, "inspector": {"entry": "insp.html", "extensions": ["jpg"]})";

// Runs the real commands while RecordingWindows takes the place of the shell. Commands go in
// through call or plugin_call, and the tests then look at the windows, views and evaluated scripts
// the recorder has kept.
class PluginViews : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main window has to exist from the start: call speaks as "main" unless told otherwise,
    // and inspector views are opened inside that window.
    windows_->add_app_window("main");
    app::Services services;
    // The pointer is shared with the app, so the tests read, and at times alter, the very windows
    // the commands work on.
    services.windows = windows_;
    test_ = std::make_unique<TestApp>(std::move(services));
    // The library session and the data folder are registered before the plugin registry is loaded,
    // since its plugins live below that folder.
    test_->register_state(test_session(lib_.db), data_.path());
    app::load_plugin_registry(test_->app);
  }

  // The window commands wait on the main loop, which runs meanwhile.
  std::string call(std::string_view name, std::string_view args = "{}", std::string label = "main") {
    // The command may leave work on the main loop. Draining it before returning means that windows
    // and scripts are settled when the test looks at them.
    std::string answer = test_->call_on_loop(name, args, std::move(label));
    test_->shell.run_pending();
    return answer;
  }
  // A plugin's own call, waiting on the main loop as a window method does.
  std::string plugin_call(const std::string& label, const std::string& method, const std::string& args = "[]") {
    // label decides who is calling: the plugin and the kind of its view are found from it, as in
    // "plugin:p_win" or "plugin-insp:p_win". args is JSON text and may be something other than an
    // array, to test how that is refused.
    std::string answer =
        test_->call_on_loop("plugin_call", R"({"method":")" + method + R"(","args":)" + args + "}", label);
    test_->shell.run_pending();
    return answer;
  }
  fs::path plugins() const { return data_.path() / "plugins"; }
  // Written, listed and, unless told otherwise, approved (which enables it).
  void plugin(const std::string& id, const std::string& extra, bool approve = true) {
    // The manifest is on disk before list_plugins runs, and the listing comes before the approval,
    // so that the registry knows the id by then.
    write_file(plugins() / id / "marlun-plugin.json", manifest(id, extra));
    // Every page named by the shared constants is written, whichever of them this manifest uses,
    // so one helper serves windows, services and inspectors.
    for (std::string page : {"index.html", "svc.html", "insp.html", "app/index.html"})
      write_file(plugins() / id / page, "<p>" + id + "</p>");
    ASSERT_EQ(call("list_plugins").substr(0, 3), "ok ");
    // Approving also enables the plugin, and for a service it opens the hidden window at once.
    // Tests about services rely on that.
    if (approve) {
      ASSERT_EQ(call("set_plugin_granted", R"({"id":")" + id + R"(","granted":true})"), "ok null");
    }
  }
  // Item 1 of the library: photos/a.jpg holding `bytes`.
  void add_photo(const std::string& bytes) {
    const fs::path photos = data_.path() / "photos";
    write_file(photos / "a.jpg", bytes);
    // The size column is taken from bytes, so the row agrees with the file. The folder path goes
    // into the SQL unescaped and must hold no single quote.
    auto made = lib_.db->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute_batch("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'" + photos.string() +
                          "','photos',0);\n"
                          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                          "VALUES(1,1,'a.jpg','a.jpg','jpg'," +
                          std::to_string(bytes.size()) + ",1,0);"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  plugin::PluginRegistry& registry() { return *test_->app.states().try_get<plugin::PluginRegistry>(); }
  app::PluginHostState& host() { return *test_->app.states().try_get<app::PluginHostState>(); }
  // Keeps the order in which the scripts were sent. Most tests compare the whole list, so a script
  // too many fails them as surely as a missing one. Scripts sent to a view that has since closed
  // are still listed.
  std::vector<std::string> scripts_to(std::string_view view) const {
    std::vector<std::string> out;
    for (const auto& e : windows_->evaluations)
      if (e.view == view) out.push_back(e.text);
    return out;
  }
  // Null when no view has this label. The pointer leads into the recorder's map, so fetch it again
  // after a command that may close or replace the view.
  RecordingWindows::View* view(std::string_view label) {
    auto it = windows_->views.find(label);
    return it == windows_->views.end() ? nullptr : &it->second;
  }

  // Members are destroyed in reverse order, so test_ must stay last: the app then goes away before
  // the windows, the data folder and the library it uses.
  TestLibrary lib_;
  TempDir data_;
  std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
  std::unique_ptr<TestApp> test_;
};

// Labels cannot carry the dot of an id, so my.tool becomes my_tool, and the prefix tells the kind
// of view. Addresses keep the id as it is, as their host.
TEST(PluginPages, LabelsAddressesAndTheOwnOriginGuard) {
  EXPECT_EQ(app::plugin_view_label(app::PluginView::Window, "my.tool"), "plugin:my_tool");
  EXPECT_EQ(app::plugin_view_label(app::PluginView::Service, "my.tool"), "plugin-svc:my_tool");
  EXPECT_EQ(app::plugin_view_label(app::PluginView::Inspector, "my.tool"), "plugin-insp:my_tool");
  // Leading slashes are dropped, one or two alike, so the address has exactly one slash after the
  // id.
  for (std::string entry : {"/index.html", "//index.html", "index.html"})
    EXPECT_EQ(app::plugin_page_address("my.tool", entry), "qplugin://my.tool/index.html") << entry;
  // A file name is written as an address the scheme handler reads back.
  struct Entry {
    // entry is the file name as the manifest writes it, path the same name percent-encoded. A name
    // is never taken as already encoded: "100%25.html" becomes "100%2525.html", which decodes back
    // to the name given. Slashes stay, as they separate folders.
    std::string entry, path;
  } entries[] = {
      {"my page.html", "my%20page.html"},
      {"a#b.html", "a%23b.html"},
      {"q?x=1&y.html", "q%3Fx%3D1%26y.html"},
      {"100%25.html", "100%2525.html"},
      {"ảnh/trang chủ.html", "%E1%BA%A3nh/trang%20ch%E1%BB%A7.html"},
      {"a+b(1)!'*,;=@$.html", "a%2Bb%281%29%21%27%2A%2C%3B%3D%40%24.html"},
      {"Az09-._~/x.html", "Az09-._~/x.html"},
  };
  // Checked in three steps: the address is written as expected, the parser of the scheme handler
  // gets the same id and name back, and the navigation guard accepts it. A failure in one of them
  // would leave such a page unopened or unserved.
  for (const Entry& e : entries) {
    const std::optional<std::string> address = app::plugin_page_address("my.tool", e.entry);
    EXPECT_EQ(address, "qplugin://my.tool/" + e.path) << e.entry;
    EXPECT_EQ(app::parse_plugin_file_url(address.value_or("")), (app::PluginFileUrl{"my.tool", e.entry})) << e.entry;
    EXPECT_TRUE(app::is_plugin_own_url("my.tool", address.value_or(""))) << e.entry;
  }

  // The scheme and the whole host must match the id exactly. "a.b-cd" and "a.b-c.evil" both begin
  // with the right id and are still refused, as are a port, a user part and other letter case.
  // Path, query and fragment are free.
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"qplugin://a.b-c/index.html", true},
      {"qplugin://a.b-c", true},
      {"qplugin://a.b-c/", true},
      {"qplugin://a.b-c/page.html?x=1#top", true},
      {"qplugin://a.b-cd/x.html", false},
      {"qplugin://a_b-c/x.html", false},
      {"qplugin://A.B-C/x.html", false},
      {"qplugin://a.b-c:8080/x.html", false},
      {"qplugin://user@a.b-c/x.html", false},
      {"qplugin://a.b-c@evil/x.html", false},
      {"qplugin://a.b-c.evil/x.html", false},
      {"https://a.b-c/x.html", false},
      {"http://qplugin.localhost/a.b-c/x.html", false},
      {"app://localhost/index.html", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::is_plugin_own_url("a.b-c", c.url), c.allowed) << c.url;
}

TEST(PluginPages, WindowTitlesKeepTwoHundredPrintableCharacters) {
  // Control characters are taken out, not replaced by spaces. The literal with \x7f is split in
  // two because a hex escape runs on through following hex digits, and the "e" would become part
  // of it.
  struct Case {
    std::string given, kept;
  } cases[] = {
      {"Plain", "Plain"},
      {"a\tb\nc\rd\x7f"
       "e",
       "abcde"},
      {"x\xc2\x85y\xc2\x9fz", "xyz"},  // U+0085 and U+009F
      {"Kho ảnh", "Kho ảnh"},
      {std::string(250, 'a'), std::string(200, 'a')},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::plugin_window_title(c.given), c.kept) << c.given;
  // This letter takes three bytes in UTF-8, so 210 of them are 630 bytes. The 200 kept are
  // characters, 600 bytes, which shows that the limit is not counted in bytes and cuts no letter
  // in half.
  std::string wide;
  for (int i = 0; i < 210; ++i) wide += "ả";
  EXPECT_EQ(utf8::char_count(app::plugin_window_title(wide)), 200u);
}

TEST(PluginPages, TheEventScriptIsExact) {
  // Written out in full once, so that the exact text does not rest on the helper event_script,
  // which the later expectations use. An empty json::Value is sent as null.
  EXPECT_EQ(app::plugin_page_event_script("selectionChanged", json::Value::array({1, 2})),
            R"(window.__quarnEvent&&window.__quarnEvent({"name":"selectionChanged","payload":[1,2]}))");
  EXPECT_EQ(app::plugin_page_event_script("beforeExit", json::Value()), event_script("beforeExit", "null"));
  EXPECT_EQ(app::plugin_page_event_script("inspectorItem", json::Value::object({{"ids", json::Value::array({})}})),
            event_script("inspectorItem", R"({"ids":[]})"));
}

// The WebRTC blocker is left out only when the plugin both asks for network and has been granted.
// The frame blocker comes first in all four cases.
TEST(PluginPages, BridgeAndBlockersAsEachViewGetsThem) {
  plugin::PluginInfo info;
  info.manifest.id = "a.b";
  info.manifest.permissions = {plugin::PluginPermission::network};
  // The blocker is joined on after a line break. Comparing the end of the script with this text
  // tells whether it was added.
  const std::string webrtc = "\n" + std::string(app::kWebrtcBlockerScript);
  struct Case {
    bool granted;
    bool network;
    bool blocked;
  } cases[] = {{true, true, false}, {true, false, true}, {false, true, true}, {false, false, true}};
  for (const Case& c : cases) {
    info.granted = c.granted;
    // info is reused for all the cases, so the permission of the case before has to go first.
    info.manifest.permissions.clear();
    if (c.network) info.manifest.permissions.push_back(plugin::PluginPermission::network);
    const std::string script = app::plugin_blocker_script(info);
    EXPECT_TRUE(script.starts_with(app::kFrameBlockerScript));
    EXPECT_EQ(script.ends_with(webrtc), c.blocked) << c.granted << c.network;
    const auto spec = app::plugin_view_spec(info, app::PluginView::Window, "qplugin://a.b/index.html");
    // The view's own switch must agree with the script: where the blocker is added, WebRTC is off
    // in the view as well.
    EXPECT_EQ(spec.switches.webrtc, !c.blocked);
  }
  const std::string window = app::plugin_bridge_script(false);
  const std::string inspector = app::plugin_bridge_script(true);
  // One script text serves both kinds of view and differs by this flag. The inspector's copy is
  // also searched for the false form, which would show a flag left unreplaced.
  EXPECT_NE(window.find("var INSPECTOR = false;"), std::string::npos);
  EXPECT_EQ(inspector.find("var INSPECTOR = false;"), std::string::npos);
  EXPECT_NE(inspector.find("var INSPECTOR = true;"), std::string::npos);
  EXPECT_EQ(window.find("__MARLUN__"), std::string::npos);
  // Both get the page's methods from the rows, in place of the empty list.
  const std::string methods = "var METHODS = " + plugin::page_method_list() + ";";
  for (const std::string* script : {&window, &inspector}) {
    EXPECT_NE(script->find(methods), std::string::npos);
    EXPECT_EQ(script->find("var METHODS = [];"), std::string::npos);
  }
}

TEST_F(PluginViews, RunOpensTheWindowAsTheManifestAsks) {
  plugin("my.tool",
         R"(, "window": {"entry": "app/index.html", "width": 640, "height": 480, "minWidth": 320, "minHeight": 200,)"
         R"( "resizable": false, "alwaysOnTop": true})");
  // Gives one of the two minimum sizes and no width or height, to show what the window falls back
  // to: no minimum at all, and 800 by 600.
  plugin("half.min", R"(, "window": {"entry": "index.html", "minWidth": 320})");
  EXPECT_EQ(call("run_plugin", R"({"id":"my.tool"})"), "ok null");
  EXPECT_EQ(call("run_plugin", R"({"id":"half.min"})"), "ok null");

  const auto& w = windows_->windows.at("plugin:my_tool");
  EXPECT_EQ(w.spec.title, "Tool my.tool");
  EXPECT_EQ(std::pair(w.spec.width, w.spec.height), std::pair(640, 480));
  EXPECT_EQ(std::pair(w.spec.min_width, w.spec.min_height), std::pair(320, 200));
  EXPECT_FALSE(w.spec.resizable);
  EXPECT_TRUE(w.spec.keep_above);
  EXPECT_TRUE(w.shown);
  const auto& half = windows_->windows.at("plugin:half_min").spec;
  EXPECT_EQ(std::pair(half.min_width, half.min_height), std::pair(0, 0));  // only with both
  EXPECT_EQ(std::pair(half.width, half.height), std::pair(800, 600));

  // The view is recorded apart from its window, under the same label: the window holds title and
  // size, the view holds the address, the scripts and the switches.
  const auto& spec = view("plugin:my_tool")->spec;
  EXPECT_EQ(spec.url, "qplugin://my.tool/app/index.html");
  EXPECT_EQ(spec.bridge, ViewBridge::Script);
  EXPECT_EQ(spec.bridge_script, app::plugin_bridge_script(false));
  // One script is injected, and into all frames, so that a frame inside the page gets it as well
  // as the page itself.
  ASSERT_EQ(spec.scripts.size(), 1u);
  EXPECT_EQ(spec.scripts[0].frames, ScriptFrames::All);
  EXPECT_TRUE(spec.scripts[0].world.empty());
  EXPECT_EQ(spec.store, platform::shell::ViewStore::App);
  EXPECT_FALSE(spec.switches.developer_extras);
  EXPECT_FALSE(spec.switches.scripts_open_windows);
  // my.tool asks for no network permission, so WebRTC stays off although the plugin is granted.
  EXPECT_FALSE(spec.switches.webrtc);
  // The page may move within its own plugin only, and opens no window.
  using platform::shell::NavigationDecision;
  // Puts a main frame navigation to the rule the view was opened with. A request for a new window
  // is refused even for the plugin's own address, which the first case allows in place.
  auto ask = [&](std::string url, bool new_window = false) {
    return windows_->decide("plugin:my_tool",
                            {std::move(url), platform::shell::NavigationFrame::Main, true, new_window});
  };
  EXPECT_EQ(ask("qplugin://my.tool/other.html"), NavigationDecision::Allow);
  EXPECT_EQ(ask("qplugin://half.min/index.html"), NavigationDecision::Refuse);
  EXPECT_EQ(ask("https://example.com/"), NavigationDecision::Refuse);
  EXPECT_EQ(ask("qplugin://my.tool:1/index.html"), NavigationDecision::Refuse);
  EXPECT_EQ(ask("qplugin://my.tool/other.html", true), NavigationDecision::Refuse);
  EXPECT_TRUE(windows_->evaluations.empty());  // no event to a new window
}

// The four refused plugins differ in cause: switched off, never approved, a manifest that does not
// parse, and no folder at all. The caller gets one message for all of them.
TEST_F(PluginViews, RunRefusesWhatIsNotActiveAndARerunBringsTheWindowForward) {
  plugin("p.off", kWindow);
  ASSERT_EQ(call("set_plugin_enabled", R"({"id":"p.off","enabled":false})"), "ok null");
  plugin("p.new", kWindow, false);
  plugin("p.insp", kInspector);
  plugin("p.run", kWindow);
  write_file(plugins() / "broken" / "marlun-plugin.json", "{");
  const std::string inactive = R"(err "Plugin chưa bật hoặc chưa được duyệt quyền")";
  for (std::string id : {"p.off", "p.new", "broken", "none.such"})
    EXPECT_EQ(call("run_plugin", R"({"id":")" + id + R"("})"), inactive) << id;
  // p.insp is active, so it passes the first check and fails on the missing window, with a message
  // of its own.
  EXPECT_EQ(call("run_plugin", R"({"id":"p.insp"})"), R"(err "plugin has no window")");
  EXPECT_EQ(call("run_plugin", "{}"),
            R"(err "invalid args `id` for command `run_plugin`: command run_plugin missing required key id")");

  ASSERT_EQ(call("run_plugin", R"({"id":"p.run"})"), "ok null");
  // Hidden first, so that the rerun has something to do: it must show this window again and tell
  // its page with pluginShow, without opening a second one.
  ASSERT_TRUE(windows_->hide("plugin:p_run"));
  windows_->evaluations.clear();
  EXPECT_EQ(call("run_plugin", R"({"id":"p.run"})"), "ok null");
  EXPECT_TRUE(windows_->windows.at("plugin:p_run").shown);
  EXPECT_EQ(scripts_to("plugin:p_run"), std::vector<std::string>{event_script("pluginShow", "null")});
  EXPECT_EQ(windows_->windows.size(), 2u);  // main and the one window

  // "multiple" changes nothing: one label, one window, brought forward.
  plugin("p.many", R"(, "window": {"entry": "index.html", "multiple": true})");
  // Makes sure the manifest's flag was really read. Otherwise the rest would pass for a plugin
  // that never asked for several windows.
  ASSERT_TRUE(registry().get_info("p.many")->manifest.window->multiple);
  ASSERT_EQ(call("run_plugin", R"({"id":"p.many"})"), "ok null");
  windows_->evaluations.clear();
  EXPECT_EQ(call("run_plugin", R"({"id":"p.many"})"), "ok null");
  EXPECT_EQ(scripts_to("plugin:p_many"), std::vector<std::string>{event_script("pluginShow", "null")});
  EXPECT_EQ(windows_->windows.size(), 3u);
}

// Calls the open function directly with an info made by hand, so the id check is tested without
// the registry in front of it. An id may have 64 characters but not 65, and "localhost" and
// capitals are refused.
TEST_F(PluginViews, PluginIdsAreCheckedBeforeAnyWindow) {
  plugin::PluginInfo info;
  info.manifest.window = plugin::WindowSpec{};
  info.manifest.window->entry = "index.html";
  info.granted = info.enabled = true;
  struct Case {
    std::string id;
    bool opens;
  } cases[] = {{"localhost", false}, {std::string(65, 'a'), false}, {std::string(64, 'a'), true}, {"Ab.c", false}};
  for (const Case& c : cases) {
    info.manifest.id = c.id;
    auto opened = app::open_plugin_window(*windows_, info);
    EXPECT_EQ(opened.has_value(), c.opens) << c.id;
    if (!c.opens) {
      EXPECT_EQ(opened.error(), "bad plugin id");
    }
  }
  // With a valid id the next check shows: a plugin without a window entry cannot be opened, and an
  // inspector entry does not stand in for one.
  info.manifest.id = "no.window";
  info.manifest.window.reset();
  EXPECT_EQ(app::open_plugin_window(*windows_, info).error(), "plugin has no window");
  info.manifest.inspector = plugin::InspectorSpec{};
  EXPECT_EQ(app::open_plugin_window(*windows_, info).error(), "plugin has no window");
  // An inspector is a child view of the main window, so with that window gone there is nowhere to
  // put it.
  windows_->windows.erase("main");
  EXPECT_EQ(app::open_plugin_inspector(*windows_, &host(), info, {0, 0, 10, 10}).error(), "main window not found");
}

TEST_F(PluginViews, AtMostThreeServicesRunAndTheyStartHidden) {
  // plugin() expects "ok null" for s.four too: an approval holds even when the service it would
  // start finds no free place.
  for (std::string id : {"s.one", "s.two", "s.three", "s.four"}) plugin(id, kService);
  // Approval opened the first three; the fourth was refused and only said so.
  for (std::string label : {"plugin-svc:s_one", "plugin-svc:s_two", "plugin-svc:s_three"}) {
    ASSERT_TRUE(windows_->windows.contains(label)) << label;
    EXPECT_FALSE(windows_->windows.at(label).shown);
    EXPECT_EQ(view(label)->spec.url.substr(0, 10), "qplugin://");
  }
  EXPECT_FALSE(windows_->windows.contains("plugin-svc:s_four"));
  // Asked for directly, the same limit is reported as an error to the caller.
  EXPECT_EQ(call("run_plugin", R"({"id":"s.four"})"), R"(err "at most 3 services can run at once")");
  windows_->evaluations.clear();
  // Three services are running, yet this succeeds: a service already open is found before the
  // limit is applied. Unlike a normal window it is neither shown nor sent pluginShow.
  EXPECT_EQ(call("run_plugin", R"({"id":"s.two"})"), "ok null");
  EXPECT_FALSE(windows_->windows.at("plugin-svc:s_two").shown);  // left as it is
  EXPECT_TRUE(windows_->evaluations.empty());
  // One stopped makes room.
  EXPECT_EQ(call("stop_plugin", R"({"id":"s.one"})"), "ok null");
  // The page is told before its window closes. The recorder keeps the script after the view is
  // gone, so it can still be read here.
  EXPECT_EQ(scripts_to("plugin-svc:s_one"), std::vector<std::string>{event_script("beforeExit", "null")});
  EXPECT_EQ(call("run_plugin", R"({"id":"s.four"})"), "ok null");
  // Stopping something that is not running is no error, so a caller need not check first.
  EXPECT_EQ(call("stop_plugin", R"({"id":"never.ran"})"), "ok null");
}

TEST_F(PluginViews, SetUpOpensTheServicesOfActivePluginsOnly) {
  plugin("s.on", kService);
  plugin("s.off", kService, false);
  plugin("w.on", kWindow);
  // Approval has already opened s.on. Dropping windows and views while the registry stays gives
  // the state of a fresh start, with the approvals in place and only the main window open.
  windows_->windows.clear();
  windows_->views.clear();
  windows_->add_app_window("main");
  app::start_plugin_pages(test_->app);
  test_->shell.run_pending();
  std::vector<std::string> open;
  // Label and visibility go into one text, so a single comparison shows that the service opened
  // hidden and that neither the unapproved service nor the normal window opened.
  for (const auto& [label, w] : windows_->windows) open.push_back(label + (w.shown ? " shown" : " hidden"));
  EXPECT_EQ(open, (std::vector<std::string>{"main shown", "plugin-svc:s_on hidden"}));
}

// The cases run in order on one window and its title carries over. The refused calls therefore
// expect the 200 letters set by the third case, which proves that they changed nothing.
TEST_F(PluginViews, WindowMethodsOfThePage) {
  plugin("p.win", kWindow + kInspector);
  ASSERT_EQ(call("run_plugin", R"({"id":"p.win"})"), "ok null");
  const std::string label = "plugin:p_win";
  struct Case {
    // script is the one event the page should hear, or empty for none; title is the window's title
    // after the call. In the second case the extra argument 5 is ignored, and the tab, the line
    // break and U+0085 are removed.
    std::string method, args, answer, script, title;
  } cases[] = {
      {"window.setTitle", R"(["New title"])", "ok null", "", "New title"},
      {"window.setTitle", R"(["a\tb\nc\u0085d", 5])", "ok null", "", "abcd"},
      {"window.setTitle", "[\"" + std::string(250, 'x') + "\"]", "ok null", "", std::string(200, 'x')},
      {"window.setTitle", "[]", R"j(err {"code":"invalid","message":"setTitle(title)"})j", "", std::string(200, 'x')},
      {"window.setTitle", "[7]", R"j(err {"code":"invalid","message":"setTitle(title)"})j", "", std::string(200, 'x')},
      {"window.setTitle", "null", R"j(err {"code":"invalid","message":"setTitle(title)"})j", "", std::string(200, 'x')},
      {"window.maximize", "[]", R"(err {"code":"invalid","message":"unknown window method"})", "",
       std::string(200, 'x')},
      {"window.hide", "[]", "ok null", event_script("pluginHide", "null"), std::string(200, 'x')},
      {"window.show", "[]", "ok null", event_script("pluginShow", "null"), std::string(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.args);
    // Opening the window and the earlier cases leave scripts behind; clearing them lets the
    // comparison see this call alone.
    windows_->evaluations.clear();
    EXPECT_EQ(plugin_call(label, c.method, c.args), c.answer);
    EXPECT_EQ(scripts_to(label), c.script.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.script});
    EXPECT_EQ(windows_->windows.at(label).spec.title, c.title);
  }
  EXPECT_TRUE(windows_->windows.at(label).shown);

  // The inspector view has no window methods; a service window does.
  EXPECT_EQ(plugin_call("plugin-insp:p_win", "window.show"),
            R"(err {"code":"permissionDenied","message":"window.show is not available in the Inspector"})");
  // The label names a service of p.win that was never opened. The call passes the check on the
  // kind of view and fails only because no such window exists.
  EXPECT_EQ(plugin_call("plugin-svc:p_win", "window.show"), R"(err {"code":"invalid","message":"window not found"})");

  windows_->evaluations.clear();
  // Closing from the page itself also sends beforeExit first. After that the label leads to no
  // window, and the page's later calls say so.
  EXPECT_EQ(plugin_call(label, "window.close"), "ok null");
  EXPECT_EQ(scripts_to(label), std::vector<std::string>{event_script("beforeExit", "null")});
  EXPECT_FALSE(windows_->windows.contains(label));
  EXPECT_EQ(plugin_call(label, "window.show"), R"(err {"code":"invalid","message":"window not found"})");
}

TEST_F(PluginViews, InspectorBoundsPlaceShowAndHideTheView) {
  plugin("p.insp", kInspector + R"(, "permissions": ["items.read"])");
  const std::string label = "plugin-insp:p_insp";
  // Numbers are passed as text so that a case can put null or a fraction into the JSON. y and h
  // stay at 20 and 120, within the limits.
  auto bounds = [](std::string x, std::string w, bool visible = true) {
    return R"({"pluginId":"p.insp","x":)" + x + R"(,"y":20,"w":)" + w + R"(,"h":120,"visible":)" +
           (visible ? "true" : "false") + "}";
  };
  // Nothing to hide yet: refused bounds make no view.
  EXPECT_EQ(call("set_inspector_plugin_bounds", bounds("10", "240", false)), "ok null");
  // A request with visible false on a view that does not exist succeeds without creating one.
  EXPECT_EQ(view(label), nullptr);

  ASSERT_EQ(call("set_inspector_plugin_bounds", bounds("10", "240")), "ok null");
  ASSERT_NE(view(label), nullptr);
  EXPECT_TRUE(view(label)->child);
  EXPECT_EQ(view(label)->bounds, (platform::ScreenRect{10, 20, 240, 120}));
  EXPECT_EQ(view(label)->spec.url, "qplugin://p.insp/insp.html");
  EXPECT_EQ(view(label)->spec.bridge_script, app::plugin_bridge_script(true));
  view(label)->spec.url = "kept";  // marks this very view: a move must not make a new one

  // The limits include their ends: a width from 1 to 10000 and an x from -100000 to 100000. Thus
  // 10000 is placed and 10001 is not. A null number is treated like one out of range, not as a
  // malformed call.
  struct Case {
    std::string x, w;
    bool placed;
  } cases[] = {
      {"10", "0.5", false},    {"10", "10001", false}, {"100001", "240", false}, {"null", "240", false},
      {"10", "null", false},   {"10", "1", true},      {"10", "10000", true},    {"-100000", "240", true},
      {"100000", "240", true}, {"30", "300", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x + " " + c.w);
    // The view is hidden before each case, so shown can become true only through the call under
    // test.
    ASSERT_TRUE(windows_->hide_webview(label));
    const platform::ScreenRect before = view(label)->bounds;
    // Bounds out of range are still answered with "ok null". What shows the refusal is the view
    // itself, which stays hidden at its earlier place.
    EXPECT_EQ(call("set_inspector_plugin_bounds", bounds(c.x, c.w)), "ok null");
    ASSERT_NE(view(label), nullptr);
    EXPECT_EQ(view(label)->spec.url, "kept");
    EXPECT_EQ(view(label)->shown, c.placed);
    if (c.placed)
      EXPECT_EQ(view(label)->bounds, (platform::ScreenRect{std::stod(c.x), 20, std::stod(c.w), 120}));
    else
      EXPECT_EQ(view(label)->bounds, before);
  }
  // Only the main window's page places it.
  EXPECT_EQ(call("set_inspector_plugin_bounds", bounds("10", "240"), "plugin:p_insp"), R"(err "not allowed")");
  EXPECT_EQ(call("set_inspector_plugin_bounds", R"({"pluginId":"localhost","x":0,"y":0,"w":9,"h":9,"visible":true})"),
            R"(err "bad plugin id")");
  // A missing key is an error in the arguments, while a null value is accepted and merely not
  // placed.
  EXPECT_TRUE(call("set_inspector_plugin_bounds", R"({"pluginId":"p.insp","x":0,"y":0,"w":9,"visible":true})")
                  .starts_with("err \"invalid args `h`"));

  // No longer active: the view is told and closed, and the call refused.
  ASSERT_EQ(call("set_plugin_enabled", R"({"id":"p.insp","enabled":false})"), "ok null");
  // Switching the plugin off through the command has already closed its inspector view, so the
  // lines below must add one by hand to reach the clean-up.
  EXPECT_EQ(view(label), nullptr);
  platform::shell::ViewSpec left;  // one the switch left behind
  left.label = label;
  ASSERT_TRUE(windows_->add_child_view(left, {}));
  windows_->evaluations.clear();
  // The refused call does more than answer: it finds the view still open for an inactive plugin,
  // sends it beforeExit and closes it.
  EXPECT_EQ(call("set_inspector_plugin_bounds", bounds("10", "240")),
            R"(err "Plugin chưa bật, chưa được duyệt hoặc không có khối Inspector")");
  EXPECT_EQ(scripts_to(label), std::vector<std::string>{event_script("beforeExit", "null")});
  EXPECT_EQ(view(label), nullptr);
}

// The two plugins have the same window and inspector and differ only in items.read, so a
// difference in what they hear comes from that permission.
TEST_F(PluginViews, TheSelectionReachesOnlyPluginsThatMayReadItems) {
  plugin("r.insp", kWindow + kInspector + R"(, "permissions": ["items.read"])");
  plugin("n.insp", kWindow + kInspector);
  for (std::string id : {"r.insp", "n.insp"}) {
    ASSERT_EQ(call("run_plugin", R"({"id":")" + id + R"("})"), "ok null");
    ASSERT_EQ(call("set_inspector_plugin_bounds",
                   R"({"pluginId":")" + id + R"(","x":0,"y":0,"w":100,"h":100,"visible":true})"),
              "ok null");
  }
  // A page load of the inspector hands it what it may see.
  windows_->evaluations.clear();
  // Nothing has been selected yet, so both inspectors get an empty list when their page loads.
  windows_->finish_load("plugin-insp:r_insp");
  windows_->finish_load("plugin-insp:n_insp");
  EXPECT_EQ(scripts_to("plugin-insp:r_insp"), std::vector<std::string>{event_script("inspectorItem", R"({"ids":[]})")});
  EXPECT_EQ(scripts_to("plugin-insp:n_insp"), std::vector<std::string>{event_script("inspectorItem", R"({"ids":[]})")});

  // Builds the ids 1 to 6000 as JSON text, and beside it the first 5000, which is as much of a
  // selection as is kept and sent on.
  std::string ids = "[";
  std::string first = "[";
  for (int i = 1; i <= 6000; ++i) {
    ids += (i > 1 ? "," : "") + std::to_string(i);
    if (i <= 5000) first += (i > 1 ? "," : "") + std::to_string(i);
  }
  ids += "]";
  first += "]";
  windows_->evaluations.clear();
  ASSERT_EQ(call("plugin_selection_changed", R"({"ids":)" + ids + "}"), "ok null");
  EXPECT_EQ(host().selection_copy().size(), 5000u);
  EXPECT_EQ(host().selection_copy().back(), 5000);
  EXPECT_EQ(scripts_to("plugin:r_insp"), std::vector<std::string>{event_script("selectionChanged", first)});
  // The inspector hears two events, selectionChanged before inspectorItem, while the plugin's
  // window hears only the first. Both carry the same shortened list.
  EXPECT_EQ(scripts_to("plugin-insp:r_insp"),
            (std::vector<std::string>{event_script("selectionChanged", first),
                                      event_script("inspectorItem", R"({"ids":)" + first + "}")}));
  EXPECT_TRUE(scripts_to("plugin:n_insp").empty());
  // Without the permission the inspector is still sent inspectorItem, but with no ids, so the page
  // learns nothing about the selection. Its window is sent nothing at all.
  EXPECT_EQ(scripts_to("plugin-insp:n_insp"), std::vector<std::string>{event_script("inspectorItem", R"({"ids":[]})")});
  EXPECT_TRUE(scripts_to("main").empty());

  // An empty selection clears and is still sent.
  windows_->evaluations.clear();
  ASSERT_EQ(call("plugin_selection_changed", R"({"ids":[]})"), "ok null");
  EXPECT_TRUE(host().selection_copy().empty());
  EXPECT_EQ(scripts_to("plugin:r_insp"), std::vector<std::string>{event_script("selectionChanged", "[]")});
  EXPECT_EQ(scripts_to("plugin-insp:r_insp").back(), event_script("inspectorItem", R"({"ids":[]})"));
  // Ids must be whole numbers. Only the start of the answer is compared, as the wording of the
  // error is not the point here.
  EXPECT_EQ(call("plugin_selection_changed", R"({"ids":[1.5]})").substr(0, 4), "err ");
}

TEST_F(PluginViews, LibraryChangesAndTheExitReachTheRightPages) {
  plugin("r.win", kWindow + R"(, "permissions": ["items.read"])");
  plugin("n.win", kWindow);
  plugin("o.win", kWindow);
  for (std::string id : {"r.win", "n.win", "o.win"})
    ASSERT_EQ(call("run_plugin", R"({"id":")" + id + R"("})"), "ok null");
  // Switched off behind the window's back: it stays open, but hears nothing.
  ASSERT_TRUE(registry().set_enabled("o.win", false));
  app::start_plugin_pages(test_->app);
  test_->shell.run_pending();

  // An edit and a switch to another library: each reaches the pages that
  // may read items once, under the one name they know.
  const std::pair<const char*, const char*> library_events[] = {
      {"library-changed", "null"},
      {"library-switched", R"({"key":"0123456789abcdef","name":"Other","path":"/tmp/other.sqlite"})"},
  };
  for (const auto& [event, payload] : library_events) {
    SCOPED_TRACE(event);
    windows_->evaluations.clear();
    ASSERT_TRUE(test_->shell.emit(event, payload));
    test_->shell.run_pending();
    // The page gets null in both cases: the key, name and path that come with a switch of library
    // are not passed on to plugins.
    EXPECT_EQ(scripts_to("plugin:r_win"), std::vector<std::string>{event_script("libraryChanged", "null")});
    EXPECT_TRUE(scripts_to("plugin:n_win").empty());
    EXPECT_TRUE(scripts_to("plugin:o_win").empty());
  }

  windows_->evaluations.clear();
  // The loop is not run between this call and the checks, so beforeExit must have gone out before
  // on_run_event returns. It needs no permission: n.win hears it too, while the switched off o.win
  // does not.
  app::on_run_event(test_->app, test_->app.states(), app::RunEvent::ExitRequested);
  EXPECT_EQ(scripts_to("plugin:r_win"), std::vector<std::string>{event_script("beforeExit", "null")});
  EXPECT_EQ(scripts_to("plugin:n_win"), std::vector<std::string>{event_script("beforeExit", "null")});
  EXPECT_TRUE(scripts_to("plugin:o_win").empty());
  EXPECT_TRUE(scripts_to("main").empty());
}

TEST_F(PluginViews, ABrokenManifestIsRefusedWithItsLoadErrorOnce) {
  // This is readable JSON with required members missing. Such a plugin is still listed, under the
  // name of its folder, and carries its load error.
  write_file(plugins() / "broken" / "marlun-plugin.json", R"({"manifestVersion": 1})");
  ASSERT_EQ(call("list_plugins").substr(0, 3), "ok ");
  const std::optional<plugin::PluginInfo> info = registry().get_info("broken");
  ASSERT_TRUE(info && info->error);
  ASSERT_TRUE(info->error->starts_with("invalid: ")) << *info->error;
  // The error goes through the JSON writer, so quotes inside the message are escaped just as in
  // the command's answer.
  const std::string want = "err " + json::to_text(json::Value(*info->error));
  EXPECT_EQ(call("set_plugin_enabled", R"({"id":"broken","enabled":true})"), want);
  EXPECT_EQ(call("set_plugin_granted", R"({"id":"broken","granted":true})"), want);
  // Withdrawing a grant is refused like giving one: the load error comes first, whatever change is
  // asked for.
  EXPECT_EQ(call("set_plugin_granted", R"({"id":"broken","granted":false})"), want);
  // The stored error already starts with "invalid: ", and the commands must pass it on without
  // adding that prefix again.
  EXPECT_EQ(want.find("invalid: invalid"), std::string::npos);
}

// Follows such a name all the way: from the manifest into the address of the view, and from that
// address back to the file on disk. A character left unencoded, such as # or ?, would cut the path
// short.
TEST_F(PluginViews, PagesWhoseNamesAreNoAddressesOpenAndAreServed) {
  struct Case {
    std::string id, entry, path;
  } cases[] = {
      {"e.space", "my page.html", "my%20page.html"},
      {"e.hash", "a#b.html", "a%23b.html"},
      {"e.query", "q?x.html", "q%3Fx.html"},
      {"e.percent", "100%.html", "100%25.html"},
      {"e.utf8", "ảnh/trang chủ.html", "%E1%BA%A3nh/trang%20ch%E1%BB%A7.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // plugin() writes only its fixed pages, so the oddly named one has to be written here, before
    // the plugin is listed and approved.
    write_file(plugins() / c.id / c.entry, "<p>" + c.entry + "</p>");
    const std::string entry = json::to_text(json::Value(c.entry));
    plugin(c.id, R"(, "window": {"entry": )" + entry + R"(}, "inspector": {"entry": )" + entry +
                     R"(, "extensions": ["jpg"]})");
    // A failed ASSERT inside plugin() leaves only that helper, so the approval is checked again
    // before the views are opened.
    ASSERT_TRUE(registry().get_info(c.id)->granted);
    EXPECT_EQ(call("run_plugin", R"({"id":")" + c.id + R"("})"), "ok null");
    EXPECT_EQ(call("set_inspector_plugin_bounds",
                   R"({"pluginId":")" + c.id + R"(","x":0,"y":0,"w":100,"h":100,"visible":true})"),
              "ok null");
    for (app::PluginView kind : {app::PluginView::Window, app::PluginView::Inspector}) {
      const std::string label = app::plugin_view_label(kind, c.id);
      ASSERT_NE(view(label), nullptr) << label;
      const std::string url = view(label)->spec.url;
      EXPECT_EQ(url, "qplugin://" + c.id + "/" + c.path);
      platform::shell::SchemeResponse got;
      // Uses the address the view was really opened with, not one built by the test. The answer is
      // read straight after the call, so the handler has to respond before it returns.
      app::serve_plugin_file_request(test_->app, label, platform::shell::SchemeRequest{url, "GET", {}},
                                     platform::shell::SchemeResponder([&](auto r) { got = std::move(r); }));
      EXPECT_EQ(got.status, 200) << url << " " << got.body;
      // The body holds the name of the page, so this shows that the right file was served and not
      // one of the default pages.
      EXPECT_EQ(got.body, "<p>" + c.entry + "</p>") << url;
    }
  }
}

// A .mqplugin file of the given entries.
void write_package(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    // libzip does not copy this buffer, and with 0 as the last argument it does not free it
    // either. The bytes are read only in zip_close, so entries must live until then; the loop
    // binds references, not copies, for that reason.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    // Once the entry is added, the archive owns the source, so it is not freed here.
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
  }
  // The archive is written to disk only now. Without a successful close there is no package to
  // install.
  ASSERT_EQ(zip_close(za), 0);
}

TEST_F(PluginViews, AnUpdateOfARunningServiceSaysGoodbyeClosesAndReopens) {
  plugin("s.upd", kService);
  ASSERT_TRUE(windows_->windows.contains("plugin-svc:s_upd"));
  // Marks the running view. If the update kept it instead of opening a new one, this address would
  // still be there at the end.
  view("plugin-svc:s_upd")->spec.url = "old";
  TempDir src;
  const fs::path pkg = src / "s-upd-2.mqplugin";
  std::string v2 = manifest("s.upd", kService);
  // The first "1.0.0" in the text is the plugin's version, as manifestVersion is a plain 1. The
  // replacement has the same five characters.
  v2.replace(v2.find("1.0.0"), 5, "2.0.0");
  // The files lie inside one top folder whose name, s-upd, is not the plugin's id; the id comes
  // from the manifest.
  write_package(pkg, {{"s-upd/marlun-plugin.json", v2}, {"s-upd/svc.html", "<p>2</p>"}});
  const std::string staged = call("stage_plugin_install", json::to_text(json::Value::object({{"path", pkg.string()}})));
  ASSERT_TRUE(staged.starts_with(R"(ok {"stagingId":")")) << staged;
  windows_->evaluations.clear();
  // The text before the id, from "ok " to the opening quote of its value, is 17 characters long,
  // and the id itself is 32. The ASSERT above has checked that beginning.
  ASSERT_EQ(
      call("commit_plugin_install", R"({"stagingId":")" + staged.substr(17, 32) + R"(","grant":true})").substr(0, 3),
      "ok ");
  EXPECT_EQ(scripts_to("plugin-svc:s_upd"), std::vector<std::string>{event_script("beforeExit", "null")});
  ASSERT_NE(view("plugin-svc:s_upd"), nullptr);
  EXPECT_EQ(view("plugin-svc:s_upd")->spec.url, "qplugin://s.upd/svc.html");  // a new view
  EXPECT_FALSE(windows_->windows.at("plugin-svc:s_upd").shown);
}

// The calls are made under the plugins' window labels although no window is opened: the label
// alone names the caller here.
TEST_F(PluginViews, FilesReadAnswersTheBytesThemselves) {
  // The photo holds ten bytes, the sixth of them zero. The length is given because the string
  // would otherwise end there, and the literal is split so that the digits after \0 are not read
  // as part of the escape. The macro stops the test if the helper fails.
  ASSERT_NO_FATAL_FAILURE(
      add_photo(std::string("01234\0"
                            "6789",
                            10)));
  plugin("f.read", kWindow + R"(, "permissions": ["files.read"])");
  plugin("f.none", kWindow + R"(, "permissions": ["items.read"])");
  // The raw string has its own delimiter, j, because the message itself contains a closing bracket
  // followed by a quote, which would end a plain one.
  const std::string bad = R"j(err {"code":"invalid","message":"files.read(id, offset, length)"})j";
  struct Case {
    // answer is the full expected text. Reading 100 bytes from offset 4 gives the six up to the
    // end of the file, the zero byte among them, and a length of 0 gives an empty answer rather
    // than an error.
    std::string label, args, answer;
  } cases[] = {
      {"plugin:f_read", "[1, 0, 4]", "ok " + app::binary_answer("0123")},
      {"plugin:f_read", "[1, 4, 100, \"more\"]",
       "ok " + app::binary_answer(std::string("4\0"
                                              "6789",
                                              6))},
      {"plugin:f_read", "[1, 0, 0]", "ok " + app::binary_answer("")},
      {"plugin:f_read", "[1, -1, 100]", bad},
      {"plugin:f_read", "[1, 0]", bad},
      {"plugin:f_read", "[1.5, 0, 4]", bad},
      {"plugin:f_read", "[\"1\", 0, 4]", bad},
      {"plugin:f_read", "{}", bad},
      {"plugin:f_none", "[1, 0, 4]", R"(err {"code":"permissionDenied","message":"files.read"})"},
      // The form of the request is judged before the permission.
      {"plugin:f_none", "[1, 0]", bad},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("plugin_call", R"({"method":"files.read","args":)" + c.args + "}", c.label), c.answer)
        << c.label << " " << c.args;
}

// One gate for every method, whatever it answers: the raw bytes of
// files.read count against the same fifty calls as any other method, the
// window's own methods against none, and a plugin no longer active is
// refused before any of them.
TEST_F(PluginViews, EveryCalledMethodCountsOnceAgainstTheOneLimitAndTheWindowsOwnNone) {
  ASSERT_NO_FATAL_FAILURE(add_photo("0123456789"));
  plugin("p.all", kWindow + R"(, "permissions": ["files.read"])");
  ASSERT_EQ(call("run_plugin", R"({"id":"p.all"})"), "ok null");
  const std::string label = "plugin:p_all";
  struct Case {
    // answer is only the beginning of the reply, since the content of app.info is not fixed by
    // this test.
    std::string method, args, answer;
  } counted[] = {
      {"files.read", "[1, 0, 4]", "ok " + app::binary_answer("0123")},
      {"app.info", "[]", "ok {"},
  };
  // Holds 49 of the 50 places, leaving one free. Each call below can run only if the one before it
  // gave that place back.
  for (int i = 0; i < 49; ++i) ASSERT_TRUE(registry().begin_call("p.all"));
  for (const Case& c : counted) {
    SCOPED_TRACE(c.method);
    EXPECT_TRUE(plugin_call(label, c.method, c.args).starts_with(c.answer));
    // Back at 49 after the reply: the call took its place and returned it, files.read with its raw
    // bytes included.
    EXPECT_EQ(registry().calls_in_flight("p.all"), 49);
  }

  // At the limit the called methods are refused, files.read's bytes alike;
  // the window's own methods run at once and hold no slot, so a plugin that
  // has run away can still be shown, renamed or closed.
  ASSERT_TRUE(registry().begin_call("p.all"));
  const std::string limit = R"(err {"code":"limit","message":"more than 50 calls pending"})";
  for (const Case& c : counted) EXPECT_EQ(plugin_call(label, c.method, c.args), limit) << c.method;
  EXPECT_EQ(plugin_call(label, "window.setTitle", R"(["At the limit"])"), "ok null");
  EXPECT_EQ(plugin_call(label, "window.show"), "ok null");
  EXPECT_TRUE(windows_->windows.at(label).shown);
  EXPECT_EQ(windows_->windows.at(label).spec.title, "At the limit");
  EXPECT_EQ(plugin_call(label, "window.hide"), "ok null");
  EXPECT_FALSE(windows_->windows.at(label).shown);
  // Still exactly 50: the refused calls gave back nothing they had not taken, and the window
  // methods took no place.
  EXPECT_EQ(registry().calls_in_flight("p.all"), 50);
  // Gives back all the places held by hand, so that the count of 0 at the end speaks for the
  // refused calls alone.
  for (int i = 0; i < 50; ++i) registry().end_call("p.all");

  // Switched off behind the window's back: every kind of call is refused
  // alike, and none is counted.
  ASSERT_TRUE(registry().set_enabled("p.all", false));
  const std::string off = R"(err {"code":"permissionDenied","message":"plugin is not enabled"})";
  for (const Case& c : counted) EXPECT_EQ(plugin_call(label, c.method, c.args), off) << c.method;
  EXPECT_EQ(plugin_call(label, "window.setTitle", R"(["Off"])"), off);
  EXPECT_EQ(plugin_call(label, "window.show"), off);
  // The window was hidden before the plugin was switched off, and its title is unchanged as well,
  // so the refused calls had no effect on it.
  EXPECT_FALSE(windows_->windows.at(label).shown);
  EXPECT_EQ(windows_->windows.at(label).spec.title, "At the limit");
  EXPECT_EQ(registry().calls_in_flight("p.all"), 0);
}

}  // namespace
}  // namespace marlun::testing
