// The gate every plugin API call passes: the plugin active now, the method's
// permission, the address rule, the argument list, the in-flight limit and
// the edit actor, then storage served through it end to end, and the change
// a writing call announces.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/editing/edit.hpp"
#include "plugin/dispatch.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using plugin::PluginCallError;

// The whole reply of app.info, compared as text. Locale and theme are what the host below returns;
// platform and version are expected as fixed words, so a change to either breaks the tests that
// compare with this constant.
constexpr std::string_view kInfo = R"({"locale":"vi","platform":"linux","theme":"dark","version":"0.1.0"})";

// Each test builds one Host, installs plugins into its temporary data folder and sends calls
// through run_plugin_call. Seen keeps a pointer back to its Host, so a Host must stay where it was
// built.
struct Host {
  testing::TempDir dir;
  testing::TestLibrary lib;
  bool with_library = true;
  std::unique_ptr<plugin::PluginRegistry> reg;
  // What app.info's host saw while the method ran, and each announced change.
  struct Seen final : plugin::PluginHost {
    Host* owner = nullptr;
    std::string actor;
    int in_flight = 0;
    std::vector<std::string> changes;
    std::vector<std::int64_t> selected_ids() override { return {}; }
    void select_items(std::vector<std::int64_t>) override {}
    void open_item(std::int64_t) override {}
    void notify(std::string_view, std::string_view) override {}
    void open_external(std::string_view) override {}
    // app.info asks for the language while it runs, which makes this the place to look at the
    // actor and the count from inside a method. The count is that of p.one, whichever plugin is
    // calling.
    std::string language() override {
      actor = current_edit_actor();
      in_flight = owner->reg->calls_in_flight("p.one");
      return "vi";
    }
    std::string theme() override { return "dark"; }
    std::string image_url(std::string_view, std::int64_t) override { return {}; }
    void library_changed() override {
      changes.push_back(current_edit_actor() + " " + std::to_string(owner->reg->calls_in_flight("p.one")));
    }
  } host;
  Host() { host.owner = this; }
  // Writes the plugin's folder directly, without stage and commit. asks is raw JSON, one or more
  // members without a leading comma; when it is empty the comma is left out too, as the manifest
  // would not parse with it.
  void install(const std::string& id, const std::string& asks, bool grant = true) {
    const fs::path folder = dir / "plugins" / id;
    testing::write_file(folder / "index.html", "<p>x</p>");
    testing::write_file(folder / "marlun-plugin.json",
                        R"({"manifestVersion": 1, "id": ")" + id +
                            R"(", "name": "N", "version": "1.0.0", "window": {"entry": "index.html"})" +
                            (asks.empty() ? "" : ", " + asks) + "}");
    // The registry first exists after the first install, so a test must install something before
    // it uses call or reg.
    if (!reg) reg = std::move(*plugin::PluginRegistry::load(dir.path()));
    // Picks up a folder written after the load. Plugins granted earlier stay granted across it,
    // which tests that install several rely on.
    reg->rescan();
    if (grant) {
      EXPECT_TRUE(reg->grant(id, true));
    }
  }
  // A result and an error both come back as JSON text, so a test compares either with one string.
  std::string call(const std::string& id, const std::string& method, const std::string& args = "[]") {
    auto r = plugin::run_plugin_call(with_library ? lib.db.get() : nullptr, *reg, host, id, method,
                                     testing::parse_json(args));
    if (!r) return json::to_text(plugin::plugin_error_to_json(r.error()));
    return json::to_text(r->value);
  }
};

TEST(PluginDispatch, EachMethodNeedsItsPermission) {
  Host h;
  h.install("p.read", R"("permissions": ["items.read"])");
  h.install("p.none", "");
  h.install("p.net", R"("permissions": ["items.read", "network", "openExternal"], "network": ["https://ok.example"])");
  h.install("p.open", R"("permissions": ["openExternal"])");
  h.install("p.new", "", false);
  const std::string info(kInfo);
  // The message is mostly the name of the permission asked for, but the same code also answers for
  // a plugin nobody has approved and for an address outside the plugin's network list.
  auto denied = [](std::string p) { return R"({"code":"permissionDenied","message":")" + p + R"("})"; };
  // The p.net and p.open rows show the order of the checks. p.net can read items, so its address
  // is held against its network list first: an object in place of the list, or a 5 in place of the
  // address, is already refused as "network". p.open reads nothing from the library and gets as
  // far as the argument check. null passes as an empty list, an object does not.
  struct Case {
    std::string id, method, args, reply;
  } cases[] = {
      {"p.none", "app.info", "[]", info},
      {"p.none", "items.get", "[]", denied("items.read")},
      {"p.read", "items.get", "[[1]]", "[]"},
      {"p.read", "items.setRating", "[]", denied("items.writeMeta")},
      {"p.read", "folders.addItems", "[]", denied("folders.organize")},
      {"p.read", "tags.list", "[]", denied("tags.read")},
      {"p.read", "files.read", "[]", denied("files.read")},
      {"p.read", "ui.notify", "[]", denied("notifications")},
      {"p.read", "window.close", "[]",
       R"({"code":"invalid","message":"window.close is handled by the plugin window, not by plugin_call"})"},
      {"p.read", "items.nope", "[]", R"({"code":"invalid","message":"unknown method \"items.nope\""})"},
      {"p.read", "app.info", "{}", R"({"code":"invalid","message":"args must be a JSON array"})"},
      {"p.read", "app.info", "null", info},
      {"p.open", "ui.openExternal", R"(["https://any.example/x"])", "null"},
      {"p.net", "ui.openExternal", R"(["https://ok.example/page?q=1"])", "null"},
      {"p.net", "ui.openExternal", R"(["https://other.example/"])", denied("network")},
      {"p.net", "ui.openExternal", R"(["https://user@ok.example/"])", denied("network")},
      {"p.net", "ui.openExternal", R"([5])", denied("network")},
      {"p.net", "ui.openExternal", R"({"url": "https://ok.example/"})", denied("network")},
      {"p.open", "ui.openExternal", R"({"url": "https://ok.example/"})",
       R"({"code":"invalid","message":"args must be a JSON array"})"},
      {"p.new", "app.info", "[]", denied("plugin permissions are not approved")},
      {"no.such", "app.info", "[]", R"({"code":"notFound"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.call(c.id, c.method, c.args), c.reply) << c.id << " " << c.method;
}

TEST(PluginDispatch, FiftyCallsInFlightAndNotOneMore) {
  Host h;
  h.install("p.one", "");
  h.install("p.two", "");
  // Forty-nine slots are taken by hand, so the call below takes the fiftieth and app.info sees 50
  // from inside. That slot is given back, so one more begin_call is needed to reach the limit.
  for (int i = 0; i < 49; ++i) ASSERT_TRUE(h.reg->begin_call("p.one"));
  EXPECT_EQ(h.call("p.one", "app.info"), kInfo);
  EXPECT_EQ(h.host.in_flight, 50);
  ASSERT_TRUE(h.reg->begin_call("p.one"));
  EXPECT_EQ(h.call("p.one", "app.info"), R"({"code":"limit","message":"more than 50 calls pending"})");
  // The limit counts per plugin: p.one being full costs p.two nothing.
  EXPECT_EQ(h.call("p.two", "app.info"), kInfo);
  for (int i = 0; i < 50; ++i) h.reg->end_call("p.one");
  EXPECT_EQ(h.reg->calls_in_flight("p.one"), 0);
  // Failing calls, before or after the slot, leave nothing counted.
  for (int i = 0; i < 30; ++i) h.call("p.one", "app.info", "{}");
  for (int i = 0; i < 30; ++i) h.call("p.one", "storage.get", R"([""])");
  EXPECT_EQ(h.reg->calls_in_flight("p.one"), 0);
  // One release too many stays at 0. A count of -1 would let a fifty-first call in.
  h.reg->end_call("p.one");
  EXPECT_EQ(h.reg->calls_in_flight("p.one"), 0);
}

TEST(PluginDispatch, TheMethodRunsAsThePluginAndTheActorComesBack) {
  Host h;
  h.install("p.one", "");
  ASSERT_EQ(current_edit_actor(), "local");
  EXPECT_EQ(h.call("p.one", "app.info"), kInfo);
  EXPECT_EQ(h.host.actor, "plugin:p.one");
  EXPECT_EQ(current_edit_actor(), "local");
}

TEST(PluginDispatch, StorageIsThePluginsOwnAndNeedsNoLibrary) {
  Host h;
  h.with_library = false;
  h.install("p.one", "");
  h.install("p.two", "");
  EXPECT_EQ(h.call("p.one", "storage.set", R"(["k", {"a": 1}])"), "null");
  // A missing value is stored as null. The key is then listed, although storage.get answers null
  // for a key that was never set as well.
  EXPECT_EQ(h.call("p.one", "storage.set", R"(["n"])"), "null");
  EXPECT_EQ(h.call("p.one", "storage.get", R"(["k"])"), R"({"a":1})");
  EXPECT_EQ(h.call("p.two", "storage.get", R"(["k"])"), "null");
  EXPECT_EQ(h.call("p.one", "storage.keys"), R"(["k","n"])");
  EXPECT_EQ(h.call("p.one", "storage.remove", R"(["k"])"), "null");
  EXPECT_EQ(h.call("p.one", "storage.get", R"([""])"),
            R"({"code":"invalid","message":"storage key must be 1..256 bytes"})");
  EXPECT_EQ(testing::read_file(h.dir / "plugin-data" / "p.one" / "kv.json"), R"({"n":null})");
  EXPECT_EQ(h.call("p.one", "app.info"), kInfo);
  h.install("p.read", R"("permissions": ["items.read"])");
  // The permission is there, so the call gets as far as needing the library and fails on that
  // alone.
  EXPECT_EQ(h.call("p.read", "items.get", "[[1]]"), R"({"code":"invalid","message":"library unavailable"})");
}

// The host hears of a change once per writing call that succeeded, after the
// actor and the slot are given back; never of a read or a failed write.
TEST(PluginDispatch, AWriteThatSucceedsIsAnnouncedOnce) {
  Host h;
  h.install("p.one", R"("permissions": ["items.read", "items.writeMeta", "folders.organize"])");
  // An empty id list changes no item, yet the call succeeds with 0 and is announced.
  EXPECT_EQ(h.call("p.one", "items.setRating", "[[], 3]"), "0");
  EXPECT_EQ(h.call("p.one", "items.setRating", "[[1], 9]"), R"({"code":"invalid","message":"rating must be 0..5"})");
  EXPECT_EQ(h.call("p.one", "items.get", "[[1]]"), "[]");
  EXPECT_EQ(h.call("p.one", "storage.set", R"(["k", 1])"), "null");
  // An error is an object too and would also start with a brace; that this call succeeded shows in
  // the second entry of changes below.
  EXPECT_EQ(h.call("p.one", "folders.createVirtual", R"([null, "New"])").substr(0, 1), "{");
  EXPECT_EQ(h.call("p.one", "items.setTitle", "[99, \"t\"]"), R"({"code":"notFound"})");
  // The two entries are the rating of no items and the new folder. The storage write is not among
  // them, as it changes nothing in the library.
  EXPECT_EQ(h.host.changes, (std::vector<std::string>{"local 0", "local 0"}));
}

// The window's own methods take the same gate: counted while they run on the
// calling window, refused by the plugin window's rule where there is none.
TEST(PluginDispatch, TheWindowsOwnMethodsRunOnTheCallingWindowHoldingNoSlot) {
  Host h;
  h.install("p.win", "");
  struct Window final : plugin::PluginWindow {
    plugin::PluginRegistry* reg = nullptr;
    // When set, op still records the request and then fails with this text, so a test sees both
    // sides.
    std::optional<std::string> fail;
    std::vector<std::string> seen;
    std::expected<void, std::string> op(const std::string& what) {
      seen.push_back(what + " while " + std::to_string(reg->calls_in_flight("p.win")) + " in flight");
      if (fail) return std::unexpected(*fail);
      return {};
    }
    std::expected<void, std::string> show() override { return op("show"); }
    std::expected<void, std::string> hide() override { return op("hide"); }
    std::expected<void, std::string> close() override { return op("close"); }
    std::expected<void, std::string> set_title(std::string_view t) override { return op("title " + std::string(t)); }
    void tell_page(std::string_view event) override { seen.push_back("page " + std::string(event)); }
  } window;
  window.reg = h.reg.get();
  struct OnWindow final : plugin::PluginHost {
    Window* window = nullptr;
    std::vector<std::int64_t> selected_ids() override { return {}; }
    void select_items(std::vector<std::int64_t>) override {}
    void open_item(std::int64_t) override {}
    void notify(std::string_view, std::string_view) override {}
    void open_external(std::string_view) override {}
    std::string language() override { return "vi"; }
    std::string theme() override { return "dark"; }
    std::string image_url(std::string_view, std::int64_t) override { return {}; }
    void library_changed() override {}
    // No value means that there is no window to work on, and the gate then answers for itself.
    // Otherwise the work runs at once and its result is the reply.
    std::optional<plugin::ApiResult<json::Value>> on_window(plugin::WindowWork work) override {
      if (window == nullptr) return std::nullopt;
      return work(*window);
    }
  } host;
  host.window = &window;
  auto call = [&](const std::string& method, const std::string& args) {
    window.seen.clear();
    auto r = plugin::run_plugin_call(nullptr, *h.reg, host, "p.win", method, testing::parse_json(args));
    return json::to_text(r ? r->value : plugin::plugin_error_to_json(r.error()));
  };
  using Seen = std::vector<std::string>;
  // An object is accepted as arguments here, unlike for app.info. The page is told after the
  // window is shown.
  EXPECT_EQ(call("window.show", "{}"), "null");
  EXPECT_EQ(window.seen, (Seen{"show while 0 in flight", "page pluginShow"}));
  // The tab and U+0085 are control characters and are dropped from the title, which leaves "abc";
  // the extra 5 is ignored.
  EXPECT_EQ(call("window.setTitle", R"(["a\tb\u0085c", 5])"), "null");
  EXPECT_EQ(window.seen, (Seen{"title abc while 0 in flight"}));
  // The raw string needs its own delimiter j, because the message holds a parenthesis followed by
  // a quote, which would end a plain one. The call fails before it reaches the window.
  EXPECT_EQ(call("window.setTitle", "{}"), R"j({"code":"invalid","message":"setTitle(title)"})j");
  EXPECT_TRUE(window.seen.empty());
  EXPECT_EQ(call("window.maximize", "[]"), R"({"code":"invalid","message":"unknown window method"})");
  window.fail = "window gone";
  EXPECT_EQ(call("window.hide", "[]"), R"({"code":"invalid","message":"window gone"})");
  EXPECT_EQ(window.seen, (Seen{"hide while 0 in flight"}));
  // The page is told before the window is asked to close, so beforeExit is sent even when the
  // close then fails.
  EXPECT_EQ(call("window.close", "[]"), R"({"code":"invalid","message":"window gone"})");
  EXPECT_EQ(window.seen, (Seen{"page beforeExit", "close while 0 in flight"}));
  host.window = nullptr;
  EXPECT_EQ(call("window.maximize", "[]"),
            R"({"code":"invalid","message":"window.maximize is handled by the plugin window, not by plugin_call"})");
  EXPECT_EQ(h.reg->calls_in_flight("p.win"), 0);
}

}  // namespace
}  // namespace marlun
