// The plugin API as a plugin's page reaches it, through marlun-invoke
// --plugin-window: the same permission check the windowed shell makes of
// its pages, then the real dispatcher, the registry and the library.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::lines_of;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

// One line of the tool's input and the line expected back. Replies are compared as text, so the
// member order and spacing of the JSON in want count too.
struct Call {
  std::string line;
  std::string want;  // the whole reply line
};

class PluginWindowInvoke : public ::testing::Test {
 protected:
  // Builds the state on disk that the later runs start from: a library, three plugin folders, then
  // their approvals. The approvals are made in a run of their own, so the tests also rely on them
  // being saved and read back by the next run.
  void SetUp() override {
    fs::create_directories(tmp_ / "home");
    auto db = open_library(data() / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      // The one item makes items.count over scope "all" answer 1, and gives items.setRating an id
      // 1 to rate.
      TRY(
          c.execute_batch("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0);\n"
                          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                          "VALUES(1,1,'a.jpg','a.jpg','jpg',10,1,0);"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
    // Three states to compare: a.tool is approved and stays on, d.tool is approved and then
    // switched off, and n.tool is approved while asking for no permission.
    plugin("a.tool", R"(["items.read", "items.writeMeta"])");
    plugin("d.tool", R"(["items.read"])");
    plugin("n.tool", R"([])");
    // Approved through the manager's own commands, as the user does.
    run({}, {{R"({"cmd":"list_plugins"})", ""},
             {R"({"cmd":"set_plugin_granted","args":{"id":"a.tool","granted":true}})", R"({"ok":null})"},
             {R"({"cmd":"set_plugin_granted","args":{"id":"d.tool","granted":true}})", R"({"ok":null})"},
             {R"({"cmd":"set_plugin_enabled","args":{"id":"d.tool","enabled":false}})", R"({"ok":null})"},
             {R"({"cmd":"set_plugin_granted","args":{"id":"n.tool","granted":true}})", R"({"ok":null})"}});
  }
  fs::path data() const { return tmp_ / "data"; }
  // Both arguments go into the manifest unescaped: id must need no JSON escaping, and permissions
  // is the text of a JSON array, brackets included.
  void plugin(const std::string& id, const std::string& permissions) {
    write_file(data() / "plugins" / id / "marlun-plugin.json",
               R"({"manifestVersion": 1, "id": ")" + id + R"(", "name": "T", "version": "1.0.0", "permissions": )" +
                   permissions + R"(, "window": {"entry": "index.html"}})");
    write_file(data() / "plugins" / id / "index.html", "<p></p>");
  }

  // Every call in one run of the tool, each reply checked (an empty want
  // checks nothing).
  void run(const std::vector<std::string>& flags, const std::vector<Call>& calls, int want_code = 0) {
    // The tool reads one command per line, so a request must hold no line break of its own.
    std::string in;
    for (const Call& c : calls) in += c.line + "\n";
    write_file(tmp_ / "in", in);
    std::vector<std::string> all{"--no-servers"};
    all.insert(all.end(), flags.begin(), flags.end());
    const int code = marlun::testing::run_invoke(MARLUN_INVOKE, tmp_ / "home", data(), tmp_ / "in", tmp_ / "out", all);
    // A run that is meant to fail is judged by its exit code alone, and the output file is not
    // read.
    ASSERT_EQ(code, want_code);
    if (want_code != 0) return;
    const auto replies = lines_of(read_file(tmp_ / "out"));
    // Replies are matched to calls by position. The counts must agree first, or the loop below
    // could index past the end of replies.
    ASSERT_EQ(replies.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
      if (!calls[i].want.empty()) {
        EXPECT_EQ(replies[i], calls[i].want) << calls[i].line;
      }
  }
  // args is pasted in as JSON text. With the default, plugin_call("app.info") gives
  // {"cmd":"plugin_call","args":{"method":"app.info","args":[]}}.
  std::string plugin_call(const std::string& method, const std::string& args = "[]") const {
    return R"({"cmd":"plugin_call","args":{"method":")" + method + R"(","args":)" + args + "}}";
  }

  TempDir tmp_;
};

TEST_F(PluginWindowInvoke, ThePluginsWindowReachesItsApiAndNothingElse) {
  run({"--plugin-window", "a.tool"},
      {
          {plugin_call("items.count", R"([{"scope": {"type": "all"}}])"), R"({"ok":1})"},
          {plugin_call("items.setRating", "[[1], 4]"), ""},
          {plugin_call("storage.set", R"(["k", {"v": 1}])"), R"({"ok":null})"},
          {plugin_call("storage.get", R"(["k"])"), R"({"ok":{"v":1}})"},
          {plugin_call("folders.virtual"), R"({"err":{"code":"permissionDenied","message":"folders.read"}})"},
          {plugin_call("no.such"), R"({"err":{"code":"invalid","message":"unknown method \"no.such\""}})"},
          // A plugin window without a shell to show it in.
          {plugin_call("window.show"), R"({"err":{"code":"invalid","message":"window not found"}})"},
          // Any command but plugin_call stops at the permission check.
          {R"({"cmd":"list_libraries"})", R"({"err":"Command list_libraries not allowed by ACL"})"},
          {R"({"cmd":"set_plugin_granted","args":{"id":"a.tool","granted":true}})",
           R"({"err":"Command set_plugin_granted not allowed by ACL"})"},
          {R"({"cmd":"plugin_call_frame","args":{"pluginId":"a.tool","method":"app.info","args":[]}})",
           R"({"err":"Command plugin_call_frame not allowed by ACL"})"},
      });
}

// The caller is fixed by the flags of a run, so each case starts the tool anew. A plugin that was
// switched off and one that was never installed get the same answer, and an approved plugin still
// needs the permission its method asks for.
TEST_F(PluginWindowInvoke, EachCallerGetsItsOwnOutcome) {
  struct Case {
    std::vector<std::string> flags;
    std::string method, want;
  } cases[] = {
      {{}, "app.info", R"({"err":{"code":"invalid","message":"not a plugin window"}})"},
      {{"--plugin-window", "d.tool"},
       "app.info",
       R"({"err":{"code":"permissionDenied","message":"plugin is not enabled"}})"},
      {{"--plugin-window", "gone.tool"},
       "app.info",
       R"({"err":{"code":"permissionDenied","message":"plugin is not enabled"}})"},
      {{"--plugin-window", "n.tool"},
       "items.getSelected",
       R"({"err":{"code":"permissionDenied","message":"items.read"}})"},
  };
  for (const Case& c : cases) {
    // Flags are either empty or hold exactly the switch and the plugin id, which makes index 1
    // valid here.
    SCOPED_TRACE(c.flags.empty() ? "main" : c.flags[1]);
    run(c.flags, {{plugin_call(c.method), c.want}});
  }
  // An id that cannot belong to a plugin ends the tool with code 2. Capitals are refused, and so
  // is the reserved word localhost, although it has the form of an id.
  run({"--plugin-window", "Not.An.Id"}, {}, 2);
  run({"--plugin-window", "localhost"}, {}, 2);
}

#endif

}  // namespace
}  // namespace marlun::app
