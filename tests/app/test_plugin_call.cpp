// plugin_call through the real dispatcher: who is calling comes from the
// view's label alone, each refusal is the coded object, and a successful
// change is announced once.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_registry_setup.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

// Writes a plugin that has both a window and an Inspector page, so one id can call under either
// label. The permissions are pasted into the manifest as they are and have to be a JSON array
// already, such as ["items.read"].
void plugin(const std::filesystem::path& data, const std::string& id, const std::string& permissions) {
  write_file(data / "plugins" / id / "marlun-plugin.json",
             R"({"manifestVersion": 1, "id": ")" + id + R"(", "name": "N", "version": "1.0.0",)" +
                 R"( "window": {"entry": "index.html"}, "inspector": {"entry": "index.html", "extensions": ["jpg"]},)" +
                 R"( "permissions": )" + permissions + "}");
  write_file(data / "plugins" / id / "index.html", "<p></p>");
}

// Covers the refusals in turn: a label that is no plugin's, a plugin that is off or unknown, a
// method the Inspector lacks, and a permission not declared.
TEST(PluginCall, TheCallerAndTheMethodDecideTheOutcome) {
  TestLibrary lib;
  TempDir data;
  plugin(data.path(), "p.one", R"(["items.read"])");
  plugin(data.path(), "p.off", R"(["items.read"])");
  TestApp test;
  test.register_state(test_session(lib.db), data.path());
  app::load_plugin_registry(test.app);
  auto* registry = test.app.states().try_get<plugin::PluginRegistry>();
  ASSERT_TRUE(registry->grant("p.one", true));
  ASSERT_TRUE(registry->grant("p.off", true));
  // p.off is granted like p.one and then switched off, so its refusal can only come from being
  // disabled. The unknown p_two gets the same answer.
  ASSERT_TRUE(registry->set_enabled("p.off", false));
  struct Case {
    // Only the start is compared, so "ok {" accepts app.info whatever its fields hold. The
    // tags.list row fails because p.one declares items.read and nothing else.
    std::string label, method, want;  // want: the answer's start
  } cases[] = {
      {"main", "app.info", R"(err {"code":"invalid","message":"not a plugin window"})"},
      {"item-3", "app.info", R"(err {"code":"invalid","message":"not a plugin window"})"},
      {"plugin:p_off", "app.info", R"(err {"code":"permissionDenied","message":"plugin is not enabled"})"},
      {"plugin:p_two", "app.info", R"(err {"code":"permissionDenied","message":"plugin is not enabled"})"},
      {"plugin-insp:p_one", "window.show",
       R"(err {"code":"permissionDenied","message":"window.show is not available in the Inspector"})"},
      {"plugin:p_one", "app.info", "ok {"},
      {"plugin-svc:p_one", "app.info", "ok {"},
      {"plugin-insp:p_one", "app.info", "ok {"},
      {"plugin:p_one", "items.getSelected", "ok []"},
      {"plugin:p_one", "tags.list", R"(err {"code":"permissionDenied")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.method);
    const std::string answer = test.call("plugin_call", R"({"method":")" + c.method + R"(","args":[]})", c.label);
    EXPECT_TRUE(answer.starts_with(c.want)) << answer;
  }
  // Refused although p.one is granted and enabled and the method is one it may call elsewhere.
  EXPECT_EQ(test.call("plugin_call_frame", R"({"pluginId":"p.one","method":"app.info","args":[]})"),
            R"(err {"code":"inspectorDisabled","message":"plugin inspector blocks are disabled in this version"})");
  // None of the calls above changed the library, so neither the answered reads nor the refusals
  // may announce a change.
  for (const auto& e : test.events()) EXPECT_NE(e.name, "library-changed");
}

// A suite name of its own is needed, since GoogleTest does not allow TEST and TEST_F to share one.
class PluginCallWrites : public ItemAppTest {};

TEST_F(PluginCallWrites, OneLibraryChangedPerSuccessfulWriteAndNoneOnFailure) {
  start();
  const std::int64_t id = add_item({"a.jpg", "jpg"});
  // Written under the data folder before the registry loads, since the grant below needs the
  // plugin to be known.
  plugin(tmp_ / "data", "p.one", R"(["items.read", "items.writeMeta"])");
  app::load_plugin_registry(app_->app);
  ASSERT_TRUE(app_->app.states().try_get<plugin::PluginRegistry>()->grant("p.one", true));
  auto changed = [&] {
    int n = 0;
    for (const auto& e : app_->events()) n += e.name == "library-changed";
    return n;
  };
  // The first argument is itself a list of ids, so for id 1 the arguments read [[1],4].
  const std::string ok_args = R"({"method":"items.setRating","args":[[)" + std::to_string(id) + "],4]}";
  EXPECT_EQ(app_->call("plugin_call", ok_args, "plugin:p_one"), "ok 1");
  EXPECT_EQ(changed(), 1);
  // Read back from the database, so the answer "ok 1" and the event are not taken as proof of the
  // write.
  EXPECT_EQ(scalar<std::int64_t>("SELECT rating FROM items WHERE id=" + std::to_string(id)), 4);
  // "x" stands where the list of ids belongs, so the call fails as invalid before it changes
  // anything.
  EXPECT_TRUE(app_->call("plugin_call", R"({"method":"items.setRating","args":["x",4]})", "plugin:p_one")
                  .starts_with(R"(err {"code":"invalid")"));
  EXPECT_EQ(app_->call("plugin_call", R"({"method":"items.getSelected","args":[]})", "plugin:p_one"), "ok []");
  // Still the one event of the first call: this covers both the failed write and the read after
  // it.
  EXPECT_EQ(changed(), 1);
}

// The session is registered but load_plugin_registry is not called. The answer must be a coded
// error that says so, distinct from the "not enabled" a loaded registry gives for an unknown
// plugin.
TEST(PluginCall, WithoutTheHostStatePluginsAreUnavailable) {
  TestLibrary lib;
  TempDir data;
  TestApp test;
  test.register_state(test_session(lib.db), data.path());
  EXPECT_EQ(test.call("plugin_call", R"({"method":"app.info"})", "plugin:p_one"),
            R"(err {"code":"invalid","message":"plugins unavailable"})");
}

}  // namespace
}  // namespace marlun::testing
