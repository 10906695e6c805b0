// The plugin manager's commands through the real dispatcher: the list and its
// switches, the two-step install of packages the tests build, the uninstall
// and the plugins folder, with what each does to the plugin's web views and
// the one "plugins-changed" to the main window.

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_registry_setup.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "core/json/codec.hpp"
#include "platform/desktop/open.hpp"
#include "plugin/plugin_error.hpp"
#include "plugin/registry.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

// The quotes are part of the value: a refusal comes back as "err " followed by the error written
// as JSON text, so a test puts only "err " in front before comparing.
constexpr std::string_view kUnavailable = "\"Hệ plugin chưa mở được\"";
// told_before_exit() compares the whole script text, not just the event name, so a change in
// spacing or in the order of the JSON fields makes the views look as if they were never told.
const std::string kBeforeExit = R"(window.__quarnEvent&&window.__quarnEvent({"name":"beforeExit","payload":null}))";

// The extra text is spliced in right after the window object, so it has to bring its own leading
// comma, as in , "permissions": ["items.read"]. Neither id nor version is escaped, so both must be
// plain text.
std::string manifest_text(const std::string& id, const std::string& version, const std::string& extra = "") {
  return R"({"manifestVersion": 1, "id": ")" + id + R"(", "name": "N", "version": ")" + version +
         R"(", "window": {"entry": "index.html"})" + extra + "}";
}

// A .mqplugin file of the given entries.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE drops whatever an existing file at that path held, so the package has just the
  // entries given here.
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    // The last argument 0 leaves ownership of the bytes with the caller. libzip does not copy them
    // and reads them only in zip_close, so the entries must stay alive until then. The range loop
    // binds by reference for that reason: a copied pair would be gone before the close.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << zip_strerror(za);
  }
  // The file is written here, not by the adds above, so its result is what tells whether the
  // package exists on disk.
  ASSERT_EQ(zip_close(za), 0);
}

class PluginCommands : public ::testing::Test {
 protected:
  // The flag lets a derived fixture run the same SetUp without a plugin registry, so the commands
  // can be tried in an app where plugins never opened.
  explicit PluginCommands(bool with_registry = true) : with_registry_(with_registry) {}

  // Order matters here. The recorders go into the services before the app is built, and the state
  // with the data folder is registered before the registry loads, because load_plugin_registry is
  // handed nothing but the app.
  void SetUp() override {
    windows_->add_app_window("main");
    app::Services services;
    services.windows = windows_;
    services.opener = opener_;
    test_ = std::make_unique<TestApp>(std::move(services));
    test_->register_state(test_session(lib_.db), data_.path());
    if (with_registry_) app::load_plugin_registry(test_->app);
  }

  // Runs a command and then drains the main loop, so that closed views and sent events are already
  // recorded when the caller looks. The answer reads "ok " plus JSON, or "err " plus a JSON
  // string.
  std::string call(std::string_view name, std::string_view args = "{}") {
    std::string answer = test_->call(name, args);
    test_->shell.run_pending();  // the window work posted to the main loop
    return answer;
  }
  fs::path plugins() const { return data_.path() / "plugins"; }
  // Puts an unpacked plugin straight on disk without telling the registry. It becomes known at the
  // next rescan, which in these tests is mostly set off by list_plugins.
  void plugin(const std::string& id, const std::string& manifest) const {
    write_file(plugins() / id / "marlun-plugin.json", manifest);
    write_file(plugins() / id / "index.html", "<p>" + id + "</p>");
  }
  // Valid only after SetUp loaded the registry; without one try_get gives null and there is
  // nothing to dereference.
  plugin::PluginRegistry& registry() { return *test_->app.states().try_get<plugin::PluginRegistry>(); }
  // Opens the three views of a plugin, as a running one has them.
  void open_views(const std::string& id) {
    // The dot in an id becomes an underscore in the label: p.one gives "plugin:p_one" for the
    // window and "plugin-svc:p_one" for the service.
    for (auto kind : {app::PluginView::Window, app::PluginView::Service})
      windows_->add_app_window(app::plugin_view_label(kind, id), "qplugin://" + id + "/index.html");
    // The inspector is a child view, not a window of its own, so it goes through add_child_view.
    // Only the label is set, as that is what the checks go by.
    platform::shell::ViewSpec insp;
    insp.label = app::plugin_view_label(app::PluginView::Inspector, id);
    ASSERT_TRUE(windows_->add_child_view(insp, {}));
  }
  // Returns copies of the labels, which lets a caller erase from the views map while looping over
  // the result. The main window is left out, so an empty list means that no plugin view is open.
  std::vector<std::string> open_plugin_views() const {
    std::vector<std::string> out;
    for (const auto& [label, v] : windows_->views)
      if (label != "main") out.push_back(label);
    return out;
  }
  // The views that were sent "beforeExit", in order.
  std::vector<std::string> told_before_exit() const {
    // Repeats are kept, so a view told twice shows up twice and fails an exact comparison with the
    // expected list.
    std::vector<std::string> out;
    for (const auto& e : windows_->evaluations)
      if (e.text == kBeforeExit) out.push_back(e.view);
    return out;
  }
  int plugins_changed() const {
    int n = 0;
    // Each matching event adds 1 and others add 0. The count runs from the last time a test
    // cleared events, so some tests expect running totals.
    for (const auto& e : windows_->events) n += e.view == "main" && e.text == "plugins-changed" && e.payload == "null";
    return n;
  }

  bool with_registry_;
  TestLibrary lib_;
  TempDir data_;
  std::shared_ptr<RecordingWindows> windows_ = std::make_shared<RecordingWindows>();
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  // Declared last and therefore destroyed first: the app goes away while the library, the data
  // folder and the recorders it was built on still exist.
  std::unique_ptr<TestApp> test_;
};

TEST_F(PluginCommands, TheListFollowsTheFolderAndWritesEachEntryInItsOwnForm) {
  EXPECT_EQ(call("list_plugins"), "ok []");
  plugin("b.tool", manifest_text("b.tool", "1.0.0"));
  plugin("a.tool", manifest_text("a.tool", "2.0.0", R"(, "permissions": ["items.read"])"));
  write_file(plugins() / "broken" / "marlun-plugin.json", "{");
  // The expected text is built from the registry's own entries after a rescan, so the test fixes
  // their order and form without repeating the JSON of plugin_info_json by hand.
  const std::vector<plugin::PluginInfo> infos = [&] {
    registry().rescan();
    return registry().list_infos();
  }();
  // The folder with the unreadable manifest counts too: it is listed as an entry, not dropped.
  ASSERT_EQ(infos.size(), 3u);
  std::string want = "ok [";
  // "ok [" is 4 characters long, so the first entry finds size 4 and gets no comma, while later
  // ones find a longer text and do.
  for (const auto& info : infos) want += (want.size() > 4 ? "," : "") + plugin::plugin_info_json(info);
  EXPECT_EQ(call("list_plugins"), want + "]");
  EXPECT_NE(want.find(R"("error":null)"), std::string::npos);
  // The folder goes away behind the registry's back and no rescan is called, so the next answer
  // can only be right if list_plugins looks at the disk itself.
  fs::remove_all(plugins() / "b.tool");
  const std::string after = call("list_plugins");
  EXPECT_EQ(after.find("b.tool"), std::string::npos);
  EXPECT_NE(after.find("a.tool"), std::string::npos);
  // Listing changed what the registry knows, yet it is a query and must not send the main window
  // an event.
  EXPECT_EQ(plugins_changed(), 0);
}

TEST_F(PluginCommands, SwitchesChangeTheEntryTheViewsAndTellTheMainWindow) {
  plugin("p.one", manifest_text("p.one", "1.0.0", R"(, "permissions": ["items.read"])"));
  write_file(plugins() / "broken" / "marlun-plugin.json", "{");
  (void)call("list_plugins");
  // The steps share one registry, so each row starts from the entry the row before it left.
  // Approving switches the plugin on, switching it off keeps the approval, and withdrawing the
  // approval switches it off again: "on granted pinned" becomes "off granted pinned", later "off
  // pinned". Moving a row changes what the ones after it must expect.
  struct Step {
    std::string command, args, answer;
    // A repeated enable of a running plugin still counts 1, though it closes no view.
    int events;                     // "plugins-changed" sent by the step
    std::vector<std::string> told;  // views sent "beforeExit", in order
    std::string entry;              // what the entry reads afterwards
  } steps[] = {
      {"set_plugin_enabled",
       R"({"id":"p.one","enabled":true})",
       R"(err "permission denied: approve the plugin permissions first")",
       0,
       {},
       "off"},
      {"set_plugin_pinned", R"({"id":"broken","pinned":true})", "ok null", 1, {}, "off"},
      {"set_plugin_pinned", R"({"id":"p.one","pinned":true})", "ok null", 1, {}, "off pinned"},
      {"set_plugin_granted",
       R"({"id":"p.one","granted":true})",
       "ok null",
       1,
       {"plugin:p_one", "plugin-svc:p_one", "plugin-insp:p_one"},
       "on granted pinned"},
      {"set_plugin_enabled", R"({"id":"p.one","enabled":true})", "ok null", 1, {}, "on granted pinned"},
      {"set_plugin_enabled",
       R"({"id":"p.one","enabled":false})",
       "ok null",
       1,
       {"plugin:p_one", "plugin-svc:p_one", "plugin-insp:p_one"},
       "off granted pinned"},
      {"set_plugin_enabled", R"({"id":"p.one","enabled":true})", "ok null", 1, {}, "on granted pinned"},
      {"set_plugin_granted",
       R"({"id":"p.one","granted":false})",
       "ok null",
       1,
       {"plugin:p_one", "plugin-svc:p_one", "plugin-insp:p_one"},
       "off pinned"},
      {"set_plugin_granted", R"({"id":"broken","granted":true})", "", 0, {}, "off pinned"},
      {"set_plugin_enabled", R"({"id":"broken","enabled":true})", "", 0, {}, "off pinned"},
      {"set_plugin_pinned", R"({"id":"none.such","pinned":true})", R"(err "not found")", 0, {}, "off pinned"},
      {"set_plugin_granted", R"({"id":"none.such","granted":true})", R"(err "not found")", 0, {}, "off pinned"},
      {"set_plugin_enabled", R"({"id":"p.one"})", "", 0, {}, "off pinned"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command + " " + s.args);
    // Clearing both records makes the counts below belong to this step alone.
    windows_->evaluations.clear();
    windows_->events.clear();
    // The views are open before refused steps as well, so an empty told list means they were left
    // alone and not that there were none.
    open_views("p.one");
    const std::string answer = call(s.command, s.args);
    // An empty expected answer stands for an error whose exact words belong to another layer; only
    // its form is checked.
    if (s.answer.empty())
      EXPECT_TRUE(answer.starts_with("err \"")) << answer;  // the load error or the argument layer's text
    else
      EXPECT_EQ(answer, s.answer);
    EXPECT_EQ(plugins_changed(), s.events);
    EXPECT_EQ(told_before_exit(), s.told);
    if (!s.told.empty()) {
      EXPECT_TRUE(open_plugin_views().empty());
    }
    // Read for p.one even when the step names another id, which shows that a command for "broken"
    // or "none.such" does not touch its neighbour.
    auto info = registry().get_info("p.one");
    ASSERT_TRUE(info);
    std::string entry = info->enabled ? "on" : "off";
    if (info->granted) entry += " granted";
    if (info->pinned) entry += " pinned";
    EXPECT_EQ(entry, s.entry);
    EXPECT_FALSE(info->needs_review);
    // Labels are kept in both maps, so both are cleared before the next step opens the same views
    // again. The comma joins the two erases into one loop body; with a semicolon the second would
    // fall outside the loop.
    for (const auto& label : open_plugin_views()) windows_->views.erase(label), windows_->windows.erase(label);
  }
}

TEST_F(PluginCommands, UninstallRemovesFoldersStateAndPageDataAndAReinstallStartsEmpty) {
  plugin("p.one", manifest_text("p.one", "1.0.0", R"(, "permissions": ["notifications"])"));
  (void)call("list_plugins");
  // Approval gives the plugin a stored state, so the later checks on the state map and on
  // state.json have something to lose.
  ASSERT_EQ(call("set_plugin_granted", R"({"id":"p.one","granted":true})"), "ok null");
  ASSERT_TRUE(plugin::plugin_storage_set(registry().kv_for("p.one"), "k", json::Value("v")));
  // Proves that the storage folder was there, without which its absence after the uninstall would
  // say nothing.
  ASSERT_TRUE(fs::exists(data_.path() / "plugin-data" / "p.one"));
  open_views("p.one");
  // The approval above already sent one "plugins-changed"; dropping it lets the count after the
  // uninstall be exactly 1.
  windows_->events.clear();

  EXPECT_EQ(call("uninstall_plugin", R"({"id":"p.one"})"), "ok null");
  EXPECT_EQ(told_before_exit(), (std::vector<std::string>{"plugin:p_one", "plugin-svc:p_one", "plugin-insp:p_one"}));
  EXPECT_TRUE(open_plugin_views().empty());
  EXPECT_FALSE(fs::exists(plugins() / "p.one"));
  EXPECT_FALSE(fs::exists(data_.path() / "plugin-data" / "p.one"));
  EXPECT_FALSE(registry().states_for_test().contains("p.one"));
  // The file is searched as text as well as the map in memory, since a leftover on disk would
  // bring the old approval back at the next load.
  EXPECT_EQ(read_file(plugins() / "state.json").find("p.one"), std::string::npos);
  // The web view's data is kept per origin, and the plugin's origin is its id as host. It must be
  // forgotten once, and no other origin with it.
  EXPECT_EQ(windows_->forgotten_origins, std::vector<std::string>{"qplugin://p.one"});
  EXPECT_EQ(plugins_changed(), 1);
  EXPECT_EQ(call("list_plugins"), "ok []");

  // Never stored anything: the missing storage folder is skipped.
  plugin("p.one", manifest_text("p.one", "1.0.0", R"(, "permissions": ["notifications"])"));
  const std::string listed = call("list_plugins");
  // The same id installed again must start switched off and unapproved; inheriting the earlier
  // approval would let new code run without asking the user.
  EXPECT_NE(listed.find(R"("enabled":false,"pinned":false,"granted":false)"), std::string::npos) << listed;
  // The key held "v" before the uninstall and now reads as a null value, not as an error.
  EXPECT_EQ(plugin::plugin_storage_get(registry().kv_for("p.one"), "k").value(), json::Value());
  EXPECT_EQ(call("uninstall_plugin", R"({"id":"p.one"})"), "ok null");
}

TEST_F(PluginCommands, UninstallRefusalsStillCloseTheViewsOfAWellFormedId) {
  // The quotes in a bad id are escaped twice. The id a"b is first quoted inside the message as
  // "a\"b", and the message is then written as JSON text, which turns each backslash and quote
  // into an escaped one: \"a\\\"b\".
  struct Case {
    std::string args, answer;
    std::vector<std::string> told;
  } cases[] = {
      {R"({"id":"p.gone"})", R"(err "not found")", {"plugin:p_gone", "plugin-svc:p_gone", "plugin-insp:p_gone"}},
      {R"({"id":"AB"})", R"(err "invalid: bad plugin id \"AB\"")", {}},
      {R"({"id":"a\"b"})", R"(err "invalid: bad plugin id \"a\\\"b\"")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    windows_->evaluations.clear();
    windows_->events.clear();
    // Opened for the malformed ids too, to show that such an id reaches no view at all.
    open_views("p.gone");
    EXPECT_EQ(call("uninstall_plugin", c.args), c.answer);
    EXPECT_EQ(told_before_exit(), c.told);
    // This record is not cleared between cases, so zero here covers the earlier ones as well.
    EXPECT_EQ(windows_->forgotten_origins.size(), 0u);
    EXPECT_EQ(plugins_changed(), 0);
    for (const auto& label : open_plugin_views()) windows_->views.erase(label), windows_->windows.erase(label);
  }
}

TEST_F(PluginCommands, StageCommitAndCancelOfGeneratedPackages) {
  TempDir src;
  const fs::path v1 = src / "p-one-1.0.0.mqplugin";
  // The package keeps its files in a top folder "p-one", which differs from the id "p.one".
  // Staging keeps the folder's name, while the installed folder is named after the id.
  write_zip(v1, {{"p-one/marlun-plugin.json", manifest_text("p.one", "1.0.0", R"(, "permissions": ["items.read"])")},
                 {"p-one/index.html", "<p>1</p>"}});
  // The path goes through the JSON writer and not through string joining, so characters that need
  // escaping cannot break the arguments.
  const std::string staged = call("stage_plugin_install", json::to_text(json::Value::object({{"path", v1.string()}})));
  ASSERT_TRUE(staged.starts_with(R"(ok {"stagingId":")")) << staged;
  // The text before the id, ok {"stagingId":", is 3 + 1 + 11 + 1 + 1 = 17 characters long, and the
  // id itself takes 32.
  const std::string id = staged.substr(17, 32);
  // The expected answer is put together from the manifest found in the staging folder, so it also
  // proves that the package was unpacked there. Nothing is installed under this id yet, hence the
  // null version.
  const auto& preview = [&] {
    plugin::PluginManifest m = plugin::read_plugin_manifest(plugins() / ".staging" / id / "p-one").value();
    return R"(ok {"stagingId":")" + id + R"(","manifest":)" + plugin::serialize_plugin_manifest(m) +
           R"(,"replacesVersion":null})";
  }();
  EXPECT_EQ(staged, preview);
  EXPECT_EQ(plugins_changed(), 0);

  const std::string commit_args = R"({"stagingId":")" + id + R"(","grant":true})";
  const std::string committed = call("commit_plugin_install", commit_args);
  EXPECT_EQ(committed, "ok " + plugin::plugin_info_json(*registry().get_info("p.one")));
  EXPECT_NE(committed.find(R"("enabled":true,"pinned":false,"granted":true,"needsReview":false)"), std::string::npos);
  EXPECT_EQ(plugins_changed(), 1);
  // A staging id works once. The repeat finds nothing, and the event count stays at 1.
  EXPECT_EQ(call("commit_plugin_install", commit_args), R"(err "not found")");
  EXPECT_EQ(plugins_changed(), 1);

  // An update of the running plugin: its views get "beforeExit" and close.
  const fs::path v2 = src / "v2";
  // The update is staged from a plain folder with the manifest at its top, so both forms of source
  // are covered.
  write_file(v2 / "marlun-plugin.json", manifest_text("p.one", "1.1.0", R"(, "permissions": ["items.read"])"));
  write_file(v2 / "index.html", "<p>2</p>");
  const std::string update = call("stage_plugin_install", json::to_text(json::Value::object({{"path", v2.string()}})));
  EXPECT_TRUE(update.ends_with(R"(,"replacesVersion":"1.0.0"})")) << update;
  open_views("p.one");
  // Only the evaluations are cleared. The events keep adding up through the test: 1 after the
  // install, 2 after this update, 3 at the end.
  windows_->evaluations.clear();
  EXPECT_TRUE(call("commit_plugin_install", R"({"stagingId":")" + update.substr(17, 32) + R"(","grant":true})")
                  .starts_with("ok {"));
  EXPECT_EQ(told_before_exit(), (std::vector<std::string>{"plugin:p_one", "plugin-svc:p_one", "plugin-insp:p_one"}));
  EXPECT_TRUE(open_plugin_views().empty());
  EXPECT_EQ(read_file(plugins() / "p.one" / "index.html"), "<p>2</p>");
  EXPECT_EQ(plugins_changed(), 2);

  // Cancelled, then committed: gone. A new plugin committed without the grant stays off.
  const fs::path other = src / "other";
  write_file(other / "marlun-plugin.json", manifest_text("q.two", "0.1.0"));
  write_file(other / "index.html", "<p>q</p>");
  const std::string other_args = json::to_text(json::Value::object({{"path", other.string()}}));
  std::string q = call("stage_plugin_install", other_args);
  ASSERT_TRUE(q.starts_with("ok {")) << q;
  const std::string cancel_args = R"({"stagingId":")" + q.substr(17, 32) + R"("})";
  EXPECT_EQ(call("cancel_plugin_install", cancel_args), "ok null");
  // Cancelling again is no error, so a caller may cancel without knowing whether the package is
  // still staged.
  EXPECT_EQ(call("cancel_plugin_install", cancel_args), "ok null");
  EXPECT_EQ(call("commit_plugin_install", R"({"stagingId":")" + q.substr(17, 32) + R"(","grant":true})"),
            R"(err "not found")");
  // Staging leaves its source folder in place, so the same path can be staged again after the
  // cancel.
  q = call("stage_plugin_install", other_args);
  EXPECT_NE(call("commit_plugin_install", R"({"stagingId":")" + q.substr(17, 32) + R"(","grant":false})")
                .find(R"("enabled":false,"pinned":false,"granted":false)"),
            std::string::npos);
  EXPECT_EQ(plugins_changed(), 3);
  EXPECT_EQ(call("cancel_plugin_install", R"({"stagingId":"nothing-staged"})"), "ok null");
}

TEST_F(PluginCommands, StageRefusals) {
  TempDir src;
  const fs::path big = src / "big.mqplugin";
  write_file(big, "");
  // 60 MiB is above the limit whether a megabyte is counted as 1000 or 1024 kilobytes.
  ASSERT_EQ(::truncate(big.c_str(), 60 * 1024 * 1024), 0);  // sparse: no disk taken
  const fs::path broken = src / "broken.mqplugin";
  // The archive itself is sound and only its manifest cannot be parsed, so the refusal comes after
  // the package was opened.
  write_zip(broken, {{"p/marlun-plugin.json", "{"}});
  auto path_args = [](const fs::path& p) { return json::to_text(json::Value::object({{"path", p.string()}})); };
  struct Case {
    std::string args;
    std::string answer;  // empty: any refusal of the argument layer
  } cases[] = {
      {path_args(src / "missing.mqplugin"), R"(err "not found")"},
      {path_args(big), R"(err "limit: package is larger than 50 MB")"},
      {R"({"path":"relative/p.mqplugin"})", ""},
      {R"({})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string answer = call("stage_plugin_install", c.args);
    if (c.answer.empty())
      EXPECT_TRUE(answer.starts_with("err \"")) << answer;
    else
      EXPECT_EQ(answer, c.answer);
  }
  // Only the start is compared, because the rest carries the parser's own words.
  EXPECT_TRUE(call("stage_plugin_install", path_args(broken)).starts_with("err \"invalid: "));
  std::error_code ec;
  // With ec given, is_empty answers false for a missing folder and does not throw; the second half
  // then accepts that a refusal never made the folder.
  EXPECT_TRUE(fs::is_empty(plugins() / ".staging", ec) || !fs::exists(plugins() / ".staging"));
  EXPECT_EQ(plugins_changed(), 0);
}

TEST_F(PluginCommands, RevealPluginsDirMakesTheFolderAndOpensItItself) {
  // Removed first, so the folder found afterwards must have been made by the command.
  fs::remove_all(plugins());
  EXPECT_EQ(call("reveal_plugins_dir"), "ok null");
  EXPECT_TRUE(fs::is_directory(plugins()));
  ASSERT_EQ(opener_->requests.size(), 1u);
  EXPECT_EQ(opener_->requests[0], (platform::RecordingOpener::Request{"open", plugins().string()}));

  fs::remove_all(plugins());
  // A file under the folder's name makes creation fail for real. The command must report the
  // system's error, leave the file as it is and open nothing, so the request count stays at 1.
  write_file(plugins(), "a file where the folder goes");
  const std::string answer = call("reveal_plugins_dir");
  EXPECT_TRUE(answer.starts_with("err \"")) << answer;
  EXPECT_NE(answer.find("(os error "), std::string::npos) << answer;
  EXPECT_EQ(read_file(plugins()), "a file where the folder goes");
  EXPECT_EQ(opener_->requests.size(), 1u);
}

TEST_F(PluginCommands, OnlyAnActivePluginAskingForItemsReadMayReadItems) {
  plugin("p.read", manifest_text("p.read", "1.0.0", R"(, "permissions": ["items.read"])"));
  plugin("p.blind", manifest_text("p.blind", "1.0.0", R"(, "permissions": ["tags.read"])"));
  (void)call("list_plugins");
  auto may = [&](const std::string& label) { return app::plugin_window_may_read_items(test_->app, label); };
  EXPECT_FALSE(may("plugin:p_read"));  // not approved yet
  ASSERT_EQ(call("set_plugin_granted", R"({"id":"p.read","granted":true})"), "ok null");
  ASSERT_EQ(call("set_plugin_granted", R"({"id":"p.blind","granted":true})"), "ok null");
  // Both plugins are approved by now, so p.blind is refused for lacking items.read alone. The
  // other refusals are a plugin that is not installed, the main window and a label with no id.
  struct Case {
    std::string label;
    bool may;
  } cases[] = {
      {"plugin:p_read", true},   {"plugin-svc:p_read", true}, {"plugin-insp:p_read", true},
      {"plugin:p_blind", false}, {"plugin:p_none", false},    {"main", false},
      {"plugin:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may(c.label), c.may) << c.label;
  // The approval stays in place, which shows that being approved is not enough while the plugin is
  // off.
  ASSERT_EQ(call("set_plugin_enabled", R"({"id":"p.read","enabled":false})"), "ok null");
  EXPECT_FALSE(may("plugin:p_read"));
}

class PluginCommandsWithoutRegistry : public PluginCommands {
 protected:
  // TEST_F builds the fixture without arguments, so the choice has to be made in a default
  // constructor.
  PluginCommandsWithoutRegistry() : PluginCommands(false) {}
};

TEST_F(PluginCommandsWithoutRegistry, EveryCommandAnswersThatPluginsAreNotOpen) {
  // The arguments are well formed, so the refusal cannot come from the argument checks.
  const std::pair<std::string, std::string> calls[] = {
      {"list_plugins", "{}"},
      {"set_plugin_pinned", R"({"id":"p.one","pinned":true})"},
      {"set_plugin_enabled", R"({"id":"p.one","enabled":true})"},
      {"set_plugin_granted", R"({"id":"p.one","granted":true})"},
      {"uninstall_plugin", R"({"id":"p.one"})"},
      {"stage_plugin_install", R"({"path":"/nowhere.mqplugin"})"},
      {"commit_plugin_install", R"({"stagingId":"x","grant":true})"},
      {"cancel_plugin_install", R"({"stagingId":"x"})"},
  };
  // Opened once before all eight calls, so the three names expected below are the total for the
  // run: the uninstall of a well-formed id closes the views even with no registry.
  open_views("p.one");
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), "err " + std::string(kUnavailable)) << name;
  EXPECT_FALSE(app::plugin_window_may_read_items(test_->app, "plugin:p_one"));
  EXPECT_EQ(told_before_exit(), (std::vector<std::string>{"plugin:p_one", "plugin-svc:p_one", "plugin-insp:p_one"}));
  EXPECT_EQ(plugins_changed(), 0);
}

// A plugins folder that cannot be made (a file stands in its place): one line
// with the start-up prefix and the error, nothing managed, and the commands
// answer that plugins are not open.
TEST_F(PluginCommandsWithoutRegistry, ARegistryThatCannotLoadSaysSoInOnePluginLine) {
  write_file(plugins(), "not a folder");
  // Loads by hand first to get the error that the app's line is compared with; both attempts meet
  // the same file.
  auto direct = plugin::PluginRegistry::load(data_.path());
  ASSERT_FALSE(direct);
  // Must exist before the load, since it captures what is written to stderr from then on.
  marlun::testing::DiagLines lines;
  app::load_plugin_registry(test_->app);
  const std::string said = lines.stderr_text();
  // Equality, not a search, rules out a second line.
  EXPECT_EQ(said, "[plugin] " + plugin::format_plugin_call_error(direct.error()) + "\n");
  // The line names the folder that could not be made.
  EXPECT_TRUE(said.starts_with("[plugin] core: io: " + plugins().string() + ": ")) << said;
  EXPECT_EQ(test_->app.states().try_get<plugin::PluginRegistry>(), nullptr);
  EXPECT_EQ(test_->app.states().try_get<app::PluginHostState>(), nullptr);
  EXPECT_EQ(call("list_plugins"), "err " + std::string(kUnavailable));
}

}  // namespace
}  // namespace marlun::testing
