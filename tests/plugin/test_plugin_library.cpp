// The plugin API's library methods through the whole gate, on a generated
// library with a closed folder lock: what the lock hides is never read,
// written or told apart from a missing item, every edit is logged as the
// plugin, and the query argument fails with its exact messages.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/threads.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/item_comments.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/json/writer.hpp"
#include "plugin/dispatch.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;

// Answers the plugin from its fields and writes down each action it is asked for, so a test can
// compare the whole sequence. An action that is refused on the way leaves no entry.
struct FakeHost final : plugin::PluginHost {
  // Guards seen only. selection, lang and look are read without it, so a test sets them before it
  // makes calls.
  std::mutex mutex;
  std::vector<std::int64_t> selection;
  std::vector<std::string> seen;
  void record(std::string what) {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(what));
  }
  std::vector<std::int64_t> selected_ids() override { return selection; }
  void select_items(std::vector<std::int64_t> ids) override {
    std::string text = "select:";
    for (auto id : ids) text += std::to_string(id) + ",";
    record(text);
  }
  void open_item(std::int64_t id) override { record("open:" + std::to_string(id)); }
  void notify(std::string_view id, std::string_view text) override {
    record("notify:" + std::string(id) + ":" + std::string(text));
  }
  void open_external(std::string_view url) override { record("external:" + std::string(url)); }
  std::string lang = "vi", look = "dark";
  std::string language() override { return lang; }
  std::string theme() override { return look; }
  std::string image_url(std::string_view kind, std::int64_t id) override {
    return std::string(kind) + ":" + std::to_string(id);
  }
  void library_changed() override { record("changed"); }
};

// A fragment of the manifest, not a whole object: install puts it behind the window member. The
// network list in it is what ui.openExternal is held against for p.lib.
constexpr std::string_view kAllPermissions =
    R"("permissions": ["items.read", "folders.read", "tags.read", "items.writeMeta", "folders.organize",
       "files.path", "files.read", "network", "openExternal", "notifications"], "network": ["https://ok.example"])";

// Items 1..5 with files; item 2 in the locked folder 1 (with folder 3 below
// it), item 3 in the open folder 2; tag "t" on items 1 and 2, a comment on 2.
struct LockedLibrary {
  testing::TestLibrary lib;
  testing::TempDir data;
  std::unique_ptr<plugin::PluginRegistry> reg;
  FakeHost host;
  // The highest event id once the library is set up, or 0 for an empty log. Queries for greater
  // ids see only what a test did, not the set-up's own edits.
  std::int64_t events_before = 0;

  LockedLibrary() {
    lib.plain_items(5, lib.dir.path().string());
    // Ten bytes each, every digit equal to its offset, so a partial read can be checked by its
    // text: offset 2 and length 3 give "234".
    for (int i = 1; i <= 5; ++i) testing::write_file(lib.dir / (std::to_string(i) + ".jpg"), "0123456789");
    LibraryDb& db = *lib.db;
    // The three folders get the ids 1, 2 and 3 in this order, and the lines below and the tests
    // use those numbers directly. Another folder put in before them would shift them all.
    EXPECT_TRUE(insert_vfolder(db, std::nullopt, "private"));
    EXPECT_TRUE(insert_vfolder(db, std::nullopt, "open"));
    EXPECT_TRUE(insert_vfolder(db, 1, "inner"));
    const std::int64_t two[] = {2}, three[] = {3}, one_two[] = {1, 2};
    EXPECT_TRUE(set_vfolder_membership(db, 1, two, true));
    EXPECT_TRUE(set_vfolder_membership(db, 2, three, true));
    const std::string t[] = {"t"};
    EXPECT_TRUE(add_tags_to_items(db, one_two, t));
    EXPECT_TRUE(insert_comment(db, 2, "secret", std::nullopt));
    // Closes folder 1, and with it item 2 and folder 3. No test enters a password; the lock stays
    // closed until open_all_folder_locks opens it for the session.
    EXPECT_TRUE(set_folder_lock(db, 1, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", ""));
    events_before = lib.scalar<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM events");

    // p.lib holds all the permissions used here, so its refusals come from the lock, the arguments
    // or the network list. p.open opens addresses without reading the library, and p.read reads
    // without writing.
    install("p.lib", std::string(kAllPermissions));
    install("p.open", R"("permissions": ["openExternal"])");
    install("p.read", R"("permissions": ["items.read"])");
  }
  // asks must not be empty here: the comma before it is always written.
  void install(const std::string& id, const std::string& asks) {
    const fs::path folder = data / "plugins" / id;
    testing::write_file(folder / "index.html", "<p>x</p>");
    testing::write_file(folder / "marlun-plugin.json",
                        R"({"manifestVersion": 1, "id": ")" + id +
                            R"(", "name": "N", "version": "1.0.0", "window": {"entry": "index.html"}, )" + asks + "}");
    if (!reg) reg = std::move(*plugin::PluginRegistry::load(data.path()));
    reg->rescan();
    EXPECT_TRUE(reg->grant(id, true)) << id;
  }
  std::string call(const std::string& id, const std::string& method, const std::string& args) {
    auto r = plugin::run_plugin_call(lib.db.get(), *reg, host, id, method, testing::parse_json(args));
    return json::to_text(r ? r->value : plugin::plugin_error_to_json(r.error()));
  }
};

// The ids of a list of records, "ids:" and each followed by ","; other answers unchanged.
std::string ids_of(const std::string& text) {
  const json::Value v = testing::parse_json(text);
  // Errors are objects and an empty list has no ids; both go back as they are, so one expected
  // string serves every kind of answer.
  if (!v.is_array() || v.as_array().empty()) return text;
  std::string out = "ids:";
  for (const json::Value& e : v.as_array()) {
    // One entry without an id is enough to return the whole text, as with tags.list, whose records
    // have none.
    if (!e.is_object() || e.find("id") == nullptr) return text;
    out += std::to_string(*e.find("id")->to_i64()) + ",";
  }
  return out;
}

// A plugin adding items to a folder below a closed one (a child, a
// grandchild) hears what it hears of a folder that does not exist, and the
// item joins nothing; an open folder takes it.
TEST(PluginLibrary, AFolderBelowAClosedOneIsNotFoundAsAnUnknownOne) {
  LockedLibrary l;
  auto deep = l.lib.db->write([](db::Connection& c) -> Result<std::int64_t> {
    TRY(c.execute("INSERT INTO vfolders(parent_id,name,created_ms) VALUES(3,'deep',0)"));
    return c.last_insert_rowid();
  });
  ASSERT_TRUE(deep) << deep.error().display();
  // The answer for an id that no folder has is the measure for the two hidden ones: any difference
  // would tell a plugin that they exist.
  const std::string unknown = l.call("p.lib", "folders.addItems", "[999, [1]]");
  EXPECT_EQ(unknown, R"({"code":"notFound"})");
  for (const std::int64_t folder : {std::int64_t{3}, *deep})
    EXPECT_EQ(l.call("p.lib", "folders.addItems", fmt::format("[{}, [1]]", folder)), unknown) << folder;
  // Checked in the table itself, since an answer of notFound does not prove that nothing was
  // written.
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_items WHERE item_id=1"), 0);
  EXPECT_EQ(l.call("p.lib", "folders.addItems", "[2, [1]]"), "1");
}

TEST(PluginLibrary, WhatALockHidesIsNeverReadNorWritten) {
  LockedLibrary l;
  const std::string not_found = R"({"code":"notFound"})";
  // The rows run in order on one library, and the checks after the loop read what they left, so a
  // new write row can shift those numbers. Items 1, 3, 4 and 5 can be seen: with a page of 2,
  // offset 0 gives 1,3 and offset 2 gives 4,5, while an offset of -5 counts as 0. Lists skip the
  // hidden item and count the rest, so rating [1, 2] answers 1; a call on item 2 alone by its id
  // answers notFound. Reading 4 bytes at offset 8 of a 10 byte file gives the last 2.
  struct Case {
    std::string method, args, expect;
  } cases[] = {
      {"app.info", "[]", R"({"locale":"vi","platform":"linux","theme":"dark","version":"0.1.0"})"},
      {"items.get", "[[1, 2, 99, 3, 1]]", "ids:1,3,1,"},
      {"items.get", "[[]]", "[]"},
      // Full pages: the hidden item takes no place in them.
      {"items.query", R"([{"scope": {"type": "all"}, "sort": "name", "asc": true}, 0, 2])", "ids:1,3,"},
      {"items.query", R"([{"scope": {"type": "all"}, "sort": "name", "asc": true}, 2, 2])", "ids:4,5,"},
      {"items.query", R"([{"scope": {"type": "all"}, "sort": "name", "asc": true}, -5])", "ids:1,3,4,5,"},
      {"items.query", R"([{"scope": {"type": "all"}}, 0, 0])", "[]"},
      {"items.query", R"([{"scope": {"type": "all"}}, 0, 1001])",
       R"({"code":"limit","message":"limit must be 0..1000"})"},
      {"items.query", R"([{"scope": {"type": "all"}}, 0, -1])",
       R"({"code":"limit","message":"limit must be 0..1000"})"},
      {"items.count", R"([{"scope": {"type": "all"}}])", "4"},
      {"items.count", R"([{"scope": {"type": "vFolder", "id": 1}}])", "0"},
      {"items.count", R"([{"scope": {"type": "all"}, "filter": {"tags": ["t"]}}])", "1"},
      {"comments.list", "[2]", not_found},
      {"comments.list", "[99]", not_found},
      {"items.events", "[2]", not_found},
      {"items.events", "[1, 0]", R"({"code":"limit","message":"limit must be 1..1000"})"},
      {"items.thumbnailUrl", "[2]", not_found},
      {"items.thumbnailUrl", "[1]", R"("thumb:1")"},
      {"items.previewUrl", "[1]", R"("preview:1")"},
      {"files.path", "[2]", not_found},
      {"files.read", "[2, 0, 4]", not_found},
      {"files.read", "[1, 0, 0]", R"({"base64":"","length":0})"},
      {"files.read", "[1, 8, 4]", R"({"base64":"ODk=","length":2})"},
      {"tags.list", "[]", R"([{"count":1,"groupIds":[],"name":"t","starred":false}])"},
      // Written as nothing changed: the folder under the lock is missing.
      {"folders.addItems", "[1, [1]]", not_found},
      {"folders.removeItems", "[1, [2]]", not_found},
      {"folders.createVirtual", "[1, \"x\"]", not_found},
      {"folders.createVirtual", "[3, \"x\"]", not_found},
      {"folders.addItems", "[2, [1, 2]]", "1"},
      {"items.setRating", "[[1, 2], 4]", "1"},
      {"items.setRating", "[[1], 6]", R"({"code":"invalid","message":"rating must be 0..5"})"},
      {"items.setLabel", "[[2, 1], \"red\"]", "1"},
      {"items.addTags", "[[1, 2], [\"u\"]]", "1"},
      {"items.removeTags", "[[2], [\"t\"]]", "0"},
      {"items.setNote", "[2, \"x\"]", not_found},
      {"items.setNote", "[1, \"n\"]", "null"},
      {"items.setTitle", "[2, \"x\"]", not_found},
      {"items.setTitle", "[1, \"T\"]", "null"},
      {"items.setUrl", "[2, \"https://a.example/\"]", not_found},
      {"items.setUrl", "[1, \"  https://a.example/p  \"]", "null"},
      {"comments.add", "[2, \"c\"]", not_found},
      {"comments.add", "[1, \"c\", [0.5, 0.5, 0.5, 0.5]]", "2"},
      {"comments.add", "[1, \"c\", [0.6, 0, 0.5, 0.1]]",
       R"({"code":"invalid","message":"rect must be [x,y,w,h] within 0..1"})"},
      {"folders.smart", "[]", "[]"},
      {"tags.groups", "[]", "[]"},
      {"files.path", "[99]", not_found},
      {"ui.select", "[[2, 3, 1]]", "null"},
      {"ui.open", "[2]", not_found},
      {"ui.open", "[1]", "null"},
      {"ui.notify", "[\"  hi  \"]", "null"},
      // The address rule of a plugin that reads the library, then the method's own checks.
      {"ui.openExternal", "[\"https://ok.example/x?y=1\"]", "null"},
      {"ui.openExternal", "[\"https://other.example/\"]", R"({"code":"permissionDenied","message":"network"})"},
      {"ui.openExternal", "[\"not a url\"]", R"({"code":"permissionDenied","message":"network"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ids_of(l.call("p.lib", c.method, c.args)), c.expect) << c.method << c.args;

  // The source folder counts only what can be seen.
  const json::Value sources = testing::parse_json(l.call("p.lib", "folders.sources", "[]"));
  ASSERT_EQ(sources.as_array().size(), 1u);
  EXPECT_EQ(*sources.as_array()[0].find("itemCount")->to_i64(), 4);
  EXPECT_EQ(l.call("p.lib", "files.path", "[1]"), json::to_text(json::Value((l.lib.dir / "1.jpg").string())));
  const json::Value events = testing::parse_json(l.call("p.lib", "items.events", "[1, 1]"));
  ASSERT_EQ(events.as_array().size(), 1u);
  EXPECT_EQ(events.as_array()[0].find("actor")->as_string(), "plugin:p.lib");

  // The folder tree shows the closed folder without what lies below it.
  const json::Value tree = testing::parse_json(l.call("p.lib", "folders.virtual", "[]"));
  std::string names;
  for (const json::Value& f : tree.as_array()) names += f.find("name")->as_string() + ",";
  // "inner" is left out: a name from below the lock would already tell something of what it hides.
  EXPECT_EQ(names, "private,open,");

  // From here the database is read directly, since the API would hide a change to item 2 just as
  // it hides the item. The rating and label rows named item 2 next to item 1, and it must still
  // have its starting values.
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id = 2"), 0);
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id = 1"), 4);
  EXPECT_EQ(l.lib.text("SELECT COALESCE(label, '') FROM items WHERE id = 2"), "");
  EXPECT_EQ(l.lib.text("SELECT note FROM items WHERE id = 2"), "");
  // The spaces around the address in the setUrl row were cut off.
  EXPECT_EQ(l.lib.text("SELECT url FROM items WHERE id = 1"), "https://a.example/p");
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_items WHERE vfolder_id = 2 AND item_id = 2"), 0);
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT COUNT(*) FROM vfolders WHERE name = 'x'"), 0);
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT COUNT(*) FROM comments WHERE item_id = 2"), 1);
  // Every edit is in the log as the plugin, and none touched the hidden item.
  const std::string after = " FROM events WHERE id > " + std::to_string(l.events_before);
  EXPECT_EQ(l.lib.text("SELECT group_concat(DISTINCT actor)" + after), "plugin:p.lib");
  // Item 1 alone had seven edits: rating, label, tag, note, title, address and comment. This is a
  // lower bound, so further events do not break it.
  EXPECT_GE(l.lib.scalar<std::int64_t>("SELECT COUNT(*)" + after), 7);
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT COUNT(*)" + after + " AND item_id = 2"), 0);
  // The thread's own edits are its own again.
  const std::int64_t one[] = {1};
  // Made on the thread that ran the calls: if a call did not give the actor back, this edit would
  // be logged as the plugin's.
  ASSERT_TRUE(set_items_rating(*l.lib.db, one, 2));
  EXPECT_EQ(l.lib.text("SELECT actor FROM events ORDER BY id DESC LIMIT 1"), "local");

  // Each write that succeeded was announced, whatever it changed; the refused ones were not.
  std::vector<std::string> seen(9, "changed");
  // Nine writes succeeded, among them removeTags on the hidden item, which changed 0. They come
  // first because their rows stand before the ui ones. Item 2 was dropped from the selection, and
  // the notification's text was trimmed.
  for (const char* e : {"select:3,1,", "open:1", "notify:p.lib:hi", "external:https://ok.example/x?y=1"})
    seen.push_back(e);
  EXPECT_EQ(l.host.seen, seen);
  // Opening the lock for the session shows the item again.
  testing::open_all_folder_locks(*l.lib.db);
  // All five items count again, which shows that the 4 before was the lock's doing and not a lost
  // item.
  EXPECT_EQ(l.call("p.lib", "items.count", R"([{"scope": {"type": "all"}}])"), "5");
}

TEST(PluginLibrary, APluginsEditsAndALocalEditAtOnceKeepTheirOwnActors) {
  LockedLibrary l;
  Threads threads;
  {
    // The two workers edit different items of one library at the same time, one through the gate
    // and one directly. An actor kept for the whole process instead of for each thread would put
    // wrong names in the log.
    WorkerGroup group(threads);
    group.start("plugin-calls", [&] {
      // The rating goes 1, 2, 1, 2 and so on from a starting 0, so each of the 40 calls changes
      // the item. The local edits do the same, which makes the 80 events counted below.
      for (int i = 0; i < 40; ++i)
        EXPECT_EQ(l.call("p.lib", "items.setRating", "[[1], " + std::to_string(i % 2 + 1) + "]"), "1");
    });
    group.start("local-edits", [&] {
      const std::int64_t four[] = {4};
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(set_items_rating(*l.lib.db, four, static_cast<std::uint8_t>(i % 2 + 1)));
    });
    group.wait();
  }
  const std::string after = " FROM events WHERE id > " + std::to_string(l.events_before);
  // Item 1 is touched only by the plugin and item 4 only by the local edits, so the item tells
  // which actor should stand in the log.
  EXPECT_EQ(l.lib.text("SELECT group_concat(DISTINCT actor)" + after + " AND item_id = 1"), "plugin:p.lib");
  EXPECT_EQ(l.lib.text("SELECT group_concat(DISTINCT actor)" + after + " AND item_id = 4"), "local");
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT COUNT(*)" + after), 80);
  EXPECT_EQ(l.reg->calls_in_flight("p.lib"), 0);
}

TEST(PluginLibrary, TheSelectionIsCutAndFilteredNotRefused) {
  LockedLibrary l;
  EXPECT_EQ(l.call("p.read", "items.getSelected", "[]"), "[]");
  // The host's order is kept, and the hidden item 2 falls out without an error.
  l.host.selection = {3, 2, 1};
  EXPECT_EQ(ids_of(l.call("p.read", "items.getSelected", "[]")), "ids:3,1,");
  // The same id 6000 times: the list is cut to the limit, and repeats are not merged, as the
  // result has exactly kMaxIdsPerCall entries.
  l.host.selection.assign(6000, 1);
  const json::Value all = testing::parse_json(l.call("p.read", "items.getSelected", "[]"));
  EXPECT_EQ(all.as_array().size(), plugin::kMaxIdsPerCall);
  // A plugin that only reads gets none of the writes.
  EXPECT_EQ(l.call("p.read", "items.setRating", "[[1], 3]"),
            R"({"code":"permissionDenied","message":"items.writeMeta"})");
  EXPECT_EQ(l.call("p.read", "folders.createVirtual", "[null, \"x\"]"),
            R"({"code":"permissionDenied","message":"folders.organize"})");
  EXPECT_EQ(l.lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id = 1"), 0);
}

// What the window's host says of its selection, language and theme is what
// the plugin reads, as the host said it.
TEST(PluginLibrary, TheHostsSelectionLanguageAndThemeReachThePlugin) {
  LockedLibrary l;
  l.host.selection = {3, 1};
  // Other values than the defaults of FakeHost, so a fixed answer in the method would fail here.
  l.host.lang = "en";
  l.host.look = "light";
  EXPECT_EQ(ids_of(l.call("p.read", "items.getSelected", "[]")), "ids:3,1,");
  EXPECT_EQ(l.call("p.read", "app.info", "[]"),
            R"({"locale":"en","platform":"linux","theme":"light","version":"0.1.0"})");
}

TEST(PluginLibrary, OutsideAddressesWithoutLibraryReadsFollowTheMethodsOwnRules) {
  LockedLibrary l;
  // p.open has no items.read, so no network list stands in the way and other hosts can be opened
  // too. A user name in the address gets the same message as http. The long address has 8 + 4090 +
  // 9 = 4107 characters.
  struct Case {
    std::string url, expect;
  } cases[] = {
      {"http://any.example/", R"({"code":"invalid","message":"only https URLs can be opened"})"},
      {"https://user@any.example/", R"({"code":"invalid","message":"only https URLs can be opened"})"},
      {"https://u:p@any.example/", R"({"code":"invalid","message":"only https URLs can be opened"})"},
      {"https://" + std::string(4090, 'a') + ".example/", R"({"code":"invalid","message":"URL too long"})"},
      {"https://Any.Example:8443/a", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(l.call("p.open", "ui.openExternal", "[\"" + c.url + "\"]"), c.expect) << c.url;
  // An IP host fails the origin rule with its reason.
  const std::string ip = l.call("p.open", "ui.openExternal", R"(["https://127.0.0.1/"])");
  EXPECT_NE(ip.find(R"("code":"invalid")"), std::string::npos) << ip;
  EXPECT_NE(ip.find("network origin"), std::string::npos) << ip;
  // Only the accepted address reached the host, with its host name in lower case and the port
  // kept.
  EXPECT_EQ(l.host.seen, (std::vector<std::string>{"external:https://any.example:8443/a"}));
}

TEST(PluginLibrary, TheQueryArgumentFailsWithItsExactMessages) {
  LockedLibrary l;
  // The message stands inside JSON text, so a quote within it has to be written escaped, as the
  // row with a string for the scope does.
  auto bad = [](std::string m) { return R"({"code":"invalid","message":"argument query: )" + m + R"("})"; };
  // A query may be an object or a list with its fields by position, at most four: scope, filter,
  // sort, asc. The answer "4" is the number of visible items and marks an accepted query. A wrong
  // value is reported before a missing field: a sort of 5 is named although the scope is missing
  // too. In the list form of a scope the type's name is not counted, so "folder" with 12 has
  // length 1. Unknown members are ignored. Numbers must fit their type: seed 4294967295 is the
  // last u32, and a rating of 9 fits u8 but matches nothing.
  struct Case {
    std::string query, expect;
  } cases[] = {
      {"", bad("invalid type: null, expected struct ItemQuery")},
      {"null", bad("invalid type: null, expected struct ItemQuery")},
      {"{}", bad("missing field `scope`")},
      {R"({"sort": 5})", bad("invalid type: integer `5`, expected string or map")},
      {R"({"scope": "all"})", bad(R"(invalid type: string \"all\", expected internally tagged enum Scope)")},
      {R"({"scope": {"type": "all"}})", "4"},
      {R"([["all"]])", "4"},
      {R"({"scope": {"type": "folder", "folderId": 12}})", "0"},
      {R"({"scope": ["folder", 12]})", bad("invalid length 1, expected struct variant Scope::Folder with 2 elements")},
      {R"({"scope": ["folder", 12, null]})", "0"},
      {R"({"scope": ["all", 1]})", bad("invalid length 1, expected 0 elements in sequence")},
      {R"({"scope": {"type": "all", "folderId": 3}})", "4"},
      {R"({"scope": {"type": "random", "seed": -1}})", bad("invalid value: integer `-1`, expected u32")},
      {R"({"scope": {"type": "random", "seed": 4294967295}})", "4"},
      {R"({"scope": {"type": "random", "seed": 4294967296}})",
       bad("invalid value: integer `4294967296`, expected u32")},
      {R"({"scope": {"type": "all"}, "sort": {"name": null}})", "4"},
      {R"({"scope": {"type": "all"}, "sort": {"name": 1}})", bad("invalid type: integer `1`, expected unit")},
      {R"({"scope": {"type": "all"}, "sort": {}})", bad("invalid value: map, expected map with a single key")},
      {R"({"scope": {"type": "all"}, "sort": "Name"})",
       bad("unknown variant `Name`, expected one of `name`, `dateAdded`, `dateModified`, `dateCreated`, `size`, "
           "`rating`, `extension`, `dimensions`, `title`, `duration`, `random`")},
      {R"({"scope": {"type": "all"}, "filter": {"search": null}})", "4"},
      {R"({"scope": {"type": "all"}, "filter": {"tags": null}})", bad("invalid type: null, expected a sequence")},
      {R"({"scope": {"type": "all"}, "filter": {"ratings": [9]}})", "0"},
      {R"({"scope": {"type": "all"}, "filter": {"ratings": [256]}})", bad("invalid value: integer `256`, expected u8")},
      {R"({"scope": {"type": "all"}, "filter": {"width": {"min": 1.5}}})",
       bad("invalid type: floating point `1.5`, expected i64")},
      {R"({"scope": {"type": "all"}, "filter": {"width": {}}})", "4"},
      {R"({"scope": {"type": "all"}, "filter": {"width": null}})", bad("invalid type: null, expected struct RangeI64")},
      {R"({"scope": {"type": "all"}, "filter": {"note": {"op": "has"}}})",
       bad("unknown variant `has`, expected one of `contains`, `notContains`, `isEmpty`, `isNotEmpty`")},
      {R"({"scope": {"type": "all"}, "filter": {"colors": [{"rgb": [255, 0]}]}})",
       bad("invalid length 2, expected an array of length 3")},
      {R"([["all"], {}, "name", true, 1])", bad("invalid length 5, expected fewer elements in array")},
      {R"({"scope": {"type": "all"}, "limit": 5})", "4"},
  };
  for (const Case& c : cases) {
    // An empty query stands for a call without the argument, which gets the same message as an
    // explicit null.
    const std::string args = c.query.empty() ? "[]" : "[" + c.query + "]";
    EXPECT_EQ(l.call("p.lib", "items.count", args), c.expect) << c.query;
  }
  // The query is judged before the page.
  EXPECT_EQ(l.call("p.lib", "items.query", "[{}, 0, 5000]"), bad("missing field `scope`"));
}

TEST(PluginLibrary, RawFileReadsPassTheGateWithoutAnActor) {
  LockedLibrary l;
  auto read = [&](const std::string& id, std::int64_t item, std::uint64_t offset, std::uint64_t length) {
    const json::Value args(json::Array{json::Value(item), json::Value(offset), json::Value(length)});
    auto r = plugin::run_plugin_call(l.lib.db.get(), *l.reg, l.host, id, "files.read", args, {nullptr, true});
    if (!r) return plugin::format_plugin_call_error(r.error());
    // The prefix tells the two kinds of reply apart: an answer in base64 would begin with "json:"
    // and fail the checks below.
    return r->bytes ? "bytes:" + *r->bytes : "json:" + json::to_text(r->value);
  };
  EXPECT_EQ(read("p.lib", 1, 2, 3), "bytes:234");
  // An offset past the ten bytes is no error and gives an empty reply.
  EXPECT_EQ(read("p.lib", 1, 20, 3), "bytes:");
  EXPECT_EQ(read("p.lib", 2, 0, 3), "not found");
  // The limit is held against the length asked for, not against what the file has: one byte too
  // many is refused although the file holds only ten.
  EXPECT_EQ(read("p.lib", 1, 0, plugin::kMaxReadBytes + 1), "limit: files.read reads at most 16 MB per call");
  EXPECT_EQ(read("p.read", 1, 0, 3), "permission denied: files.read");
  EXPECT_EQ(read("p.gone", 1, 0, 3), "not found");
  // Being disabled is refused with its own message, different from that of a plugin that is not
  // approved.
  ASSERT_TRUE(l.reg->set_enabled("p.lib", false));
  EXPECT_EQ(read("p.lib", 1, 0, 3), "permission denied: plugin is disabled");
  EXPECT_EQ(l.reg->calls_in_flight("p.lib"), 0);
}

TEST(PluginLibrary, Base64IsTheStandardPaddedForm) {
  // One, two and three bytes give two, one and no padding signs. The bytes above 0x7f catch an
  // encoder that takes char as signed and lets the sign spread into the other bits.
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const Case& c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
}

}  // namespace
}  // namespace marlun
