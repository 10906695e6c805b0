// Each API method's arguments read in order and checked, as one table of
// (method, args) -> the call's first error; the rows' names, permissions,
// writes and reach, and the page's list and the inspector's rule made of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "plugin/api_methods.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun {
namespace {

// Goes through name lookup and argument reading and returns the first error met, or "ok". The
// method itself is not run and no permission is looked at, so "ok" says no more than that the
// arguments were taken.
std::string call(std::string_view method, std::string_view args_text) {
  auto m = plugin::plugin_method_from_name(method);
  if (!m) return plugin::format_plugin_call_error(m.error());
  // Kept in a named value because as_array() is called on it for the read below. The text must be
  // a JSON array, with arguments told apart by position.
  const json::Value args = testing::parse_json(args_text);
  auto r = (*m)->read(args.as_array());
  return r ? "ok" : plugin::format_plugin_call_error(r.error());
}

// Builds a list such as "[1,1,1]" for n = 3 and "[]" for 0. All ids are the same, so the limit
// rows show that entries are counted, not distinct ids.
std::string ids_text(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",1" : "1";
  return out + "]";
}

// An argument left out is read as null, which is why "[]" reports "invalid type: null" where a
// value is required and passes where it is optional; surplus arguments are ignored, as the
// app.info row shows. Limits differ by method: items.query takes 0..1000, items.events 1..1000.
// The refused rect has x 0.6 and w 0.5, which ends at 1.1, beyond the right edge.
TEST(PluginMethods, ArgumentsAreReadInOrderThenChecked) {
  // The largest accepted list and the smallest refused one, built once because several rows use
  // the longer one.
  const std::string ids5000 = ids_text(5000), ids5001 = ids_text(5001);
  struct Case {
    std::string method, args, outcome;
  } cases[] = {
      {"app.info", R"([1, "anything"])", "ok"},
      {"items.get", "[" + ids5000 + "]", "ok"},
      {"items.get", "[" + ids5001 + "]", "limit: at most 5000 items per call"},
      {"items.get", "[]", "invalid: argument ids: invalid type: null, expected a sequence"},
      // The limit comes before the rating check, and reading before both.
      {"items.setRating", "[" + ids5001 + ", 9]", "limit: at most 5000 items per call"},
      {"items.setRating", "[" + ids5001 + ", 256]",
       "invalid: argument rating: invalid value: integer `256`, expected u8"},
      {"items.setRating", "[[1], 6]", "invalid: rating must be 0..5"},
      {"items.setRating", "[[1], 5]", "ok"},
      {"items.setTitle", "[1]", "ok"},
      {"items.setTitle", "[1, \"" + std::string(1001, 't') + "\"]", "invalid: title is longer than 1000 characters"},
      {"items.setNote", "[1]", "invalid: argument note: invalid type: null, expected a string"},
      {"items.setUrl", R"([1, "  "])", "ok"},
      {"items.setUrl", R"([1, "ftp://a.example/"])", "invalid: url must be http(s), \u2264 4096 bytes"},
      {"items.setUrl", R"([1, "page.html"])", "invalid: url: relative URL without a base"},
      {"items.addTags", R"([[1], ["a", "b"]])", "ok"},
      {"items.removeTags", "[" + ids5001 + ", []]", "limit: at most 5000 items per call"},
      {"items.query", R"([{"scope": {"type": "all"}}])", "ok"},
      {"items.query", R"([{"scope": {"type": "all"}}, -5, 0])", "ok"},
      {"items.query", R"([{"scope": {"type": "all"}}, 0, 1001])", "limit: limit must be 0..1000"},
      {"items.query", R"([{"scope": {"type": "all"}}, 0, -1])", "limit: limit must be 0..1000"},
      {"items.query", R"([{}, 0, 5000])", "invalid: argument query: missing field `scope`"},
      {"items.count", "[]", "invalid: argument query: invalid type: null, expected struct ItemQuery"},
      {"items.events", "[1, 0]", "limit: limit must be 1..1000"},
      {"items.events", "[1]", "ok"},
      {"folders.createVirtual", R"([null, "New"])", "ok"},
      {"folders.createVirtual", "[null, \"" + std::string(1001, 'n') + "\"]",
       "invalid: name is longer than 1000 characters"},
      {"folders.addItems", "[1]", "invalid: argument ids: invalid type: null, expected a sequence"},
      {"comments.add", R"([1, "t", [0.6, 0, 0.5, 0.1]])", "invalid: rect must be [x,y,w,h] within 0..1"},
      {"comments.add", R"([1, "t"])", "ok"},
      {"comments.list", "[\"1\"]", "invalid: argument itemId: invalid type: string \"1\", expected i64"},
      {"storage.set", R"(["k"])", "ok"},
      {"storage.get", "[]", "invalid: argument key: invalid type: null, expected a string"},
      {"files.read", "[1, -1, 5]", "invalid: argument offset: invalid value: integer `-1`, expected u64"},
      {"files.read", "[1, 0, 16777217]", "ok"},  // the read itself refuses it, before any lookup
      {"ui.openExternal", R"(["http://a.example"])", "invalid: only https URLs can be opened"},
      {"ui.notify", R"([" "])", "invalid: empty notification"},
      {"window.close", "[]", "invalid: window.close is handled by the plugin window, not by plugin_call"},
      {"on", "[]", "invalid: on is handled by the plugin window, not by plugin_call"},
      {"items.delete", "[]", "invalid: unknown method \"items.delete\""},
  };
  // The arguments are cut to 60 characters in the failure text, since a list of 5001 ids would
  // fill over 10,000. substr accepts a shorter string and returns all of it.
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.args), c.outcome) << c.method << " " << c.args.substr(0, 60);
}

// The table above shows just whether arguments pass. Here the typed results are inspected, for
// values that differ from what the caller sent.
TEST(PluginMethods, ReadValuesCarryTheDefaultsAndTrims) {
  const json::Value args = testing::parse_json(R"([{"scope": {"type": "all"}}, null, null])");
  auto q = plugin::read_plugin_args<plugin::QueryArgs>(args.as_array());
  ASSERT_TRUE(q);
  // Explicit nulls for offset and limit give the same defaults as leaving them out would: start at
  // 0, take 100.
  EXPECT_EQ(q->page, (plugin::QueryPage{0, 100}));
  // In this raw string \n is a JSON escape, so the parsed text ends in a real newline, which must
  // be trimmed along with the blanks.
  const json::Value notify = testing::parse_json(R"(["  done \n"])");
  auto n = plugin::read_plugin_args<plugin::NotifyArgs>(notify.as_array());
  ASSERT_TRUE(n);
  EXPECT_EQ(n->text, "done");
  const json::Value external = testing::parse_json(R"(["https://Docs.example.com/a"])");
  auto e = plugin::read_plugin_args<plugin::ExternalArgs>(external.as_array());
  ASSERT_TRUE(e);
  // Only scheme and host remain, with the host in lower case; the path "/a" is not part of the
  // origin.
  EXPECT_EQ(e->origin, "https://docs.example.com");
  const json::Value url = testing::parse_json(R"([7, "  https://a.example/x "])");
  auto u = plugin::read_plugin_args<plugin::UrlArgs>(url.as_array());
  ASSERT_TRUE(u);
  // The surrounding blanks are gone, but the path stays, unlike in the origin above.
  EXPECT_EQ(u->kept, "https://a.example/x");
  const json::Value events = testing::parse_json("[7]");
  auto ev = plugin::read_plugin_args<plugin::EventsArgs>(events.as_array());
  ASSERT_TRUE(ev);
  // The limit was left out of the call, so this is its default; an explicit 0 is refused instead.
  EXPECT_EQ(ev->limit, 100);
}

TEST(PluginMethods, EveryNameRoundTripsAndNeedsItsPermission) {
  using plugin::PluginPermission;
  // Compares addresses, so the lookup must return the very row in the table and not an equal copy.
  // The loop variable has to be a reference for that. Two rows sharing a name would fail too, as
  // one lookup cannot return both.
  for (const plugin::PluginMethodRow& row : plugin::plugin_method_rows())
    EXPECT_EQ(plugin::find_plugin_method(row.name), &row) << row.name;
  // A namespace alone is no method, and the next check shows that names are not trimmed: both must
  // match in full.
  EXPECT_EQ(plugin::find_plugin_method("items"), nullptr);
  EXPECT_EQ(plugin::find_plugin_method("items.get "), nullptr);
  // nullopt stands for a method that needs no permission. The namespace does not settle the
  // answer: comments.list needs itemsRead but comments.add itemsWriteMeta, and ui.select needs
  // itemsRead while ui.notify needs notifications.
  const std::pair<std::string_view, std::optional<PluginPermission>> needs[] = {
      {"app.info", std::nullopt},
      {"storage.set", std::nullopt},
      {"storage.keys", std::nullopt},
      {"ui.select", PluginPermission::itemsRead},
      {"comments.list", PluginPermission::itemsRead},
      {"comments.add", PluginPermission::itemsWriteMeta},
      {"folders.smart", PluginPermission::foldersRead},
      {"folders.createVirtual", PluginPermission::foldersOrganize},
      {"tags.groups", PluginPermission::tagsRead},
      {"files.path", PluginPermission::filesPath},
      {"files.read", PluginPermission::filesRead},
      {"ui.openExternal", PluginPermission::openExternal},
      {"ui.notify", PluginPermission::notifications},
  };
  for (const auto& [name, permission] : needs) {
    const plugin::PluginMethodRow* row = plugin::find_plugin_method(name);
    // Ends the test when a name is unknown, because the row is dereferenced in the next check.
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(row->permission, permission) << name;
  }
}

// Exactly these eleven write, and each needs the permission of its namespace;
// the window's own methods run nowhere here.
TEST(PluginMethods, TheRowsThatWriteAndWhereEachRuns) {
  // Gathers the names in table order, to be compared with the full list after the loop. A method
  // newly marked as writing therefore fails here until it is added to that list.
  std::vector<std::string_view> writes;
  for (const plugin::PluginMethodRow& row : plugin::plugin_method_rows()) {
    // Adds the row's name to failures inside the loop body, which otherwise show bare true and
    // false values.
    SCOPED_TRACE(row.name);
    if (row.writes) {
      writes.push_back(row.name);
      EXPECT_EQ(row.permission, row.name.starts_with("folders.") ? plugin::PluginPermission::foldersOrganize
                                                                 : plugin::PluginPermission::itemsWriteMeta);
    }
    // Decided by the name's prefix, then held against the row's own fields: reach and the run
    // function must both agree with it. A window row has a null run, so calling it without looking
    // at reach first would be a call through a null pointer.
    const bool window = row.name.starts_with("window.");
    EXPECT_EQ(row.reach == plugin::MethodReach::window, window);
    EXPECT_EQ(row.run == nullptr, window);
    // Three kinds of row do without the library: window methods, storage methods and app.info. The
    // others must ask for it, including ui.notify, which touches no item.
    EXPECT_EQ(row.needs_library, !window && !row.name.starts_with("storage.") && row.name != "app.info");
  }
  // The expected list is alphabetical, so sorting keeps the check independent of the order of the
  // rows.
  std::ranges::sort(writes);
  EXPECT_EQ(writes,
            (std::vector<std::string_view>{"comments.add", "folders.addItems", "folders.createVirtual",
                                           "folders.removeItems", "items.addTags", "items.removeTags", "items.setLabel",
                                           "items.setNote", "items.setRating", "items.setTitle", "items.setUrl"}));
}

// The page's members and their methods in the page's order: storage.keys is
// answered but not offered, and the window's group is left to windows.
TEST(PluginMethods, ThePagesListIsTheRowsInThePagesOrder) {
  // Each entry holds a namespace, its members and a flag, which is false for "window" alone. The
  // string is compared whole, so moving a member within its group fails as surely as dropping it.
  EXPECT_EQ(plugin::page_method_list(),
            R"([["app",["info"],true],)"
            R"(["items",["getSelected","get","query","count","thumbnailUrl","previewUrl","events","setRating",)"
            R"("setLabel","setTitle","setNote","setUrl","addTags","removeTags"],true],)"
            R"(["comments",["list","add"],true],)"
            R"(["folders",["virtual","smart","sources","createVirtual","addItems","removeItems"],true],)"
            R"(["tags",["list","groups"],true],["files",["path","read"],true],)"
            R"(["ui",["select","open","notify","openExternal"],true],["storage",["get","set","remove"],true],)"
            R"(["window",["show","hide","close","setTitle"],false]])");
}

// The decision rests on the part before the dot and not on whether the method exists: "items.nope"
// and "ui." are allowed here, and an unknown name is left to the method lookup. Without a dot even
// a known namespace such as "app" is refused, and case matters, so "Items.get" is refused as well.
TEST(PluginMethods, AnInspectorCallsTheApisNamespacesOnly) {
  struct Case {
    std::string_view name;
    bool allowed;
  } cases[] = {
      {"app.info", true},   {"items.get", true},  {"comments.add", true}, {"folders.smart", true},
      {"tags.list", true},  {"files.read", true}, {"ui.notify", true},    {"storage.keys", true},
      {"items.nope", true}, {"ui.", true},        {"app", false},         {"window.show", false},
      {"window.", false},   {"on", false},        {"off", false},         {"", false},
      {"Items.get", false}, {"plugin.x", false},  {".items", false},
  };
  // The name is printed on a mismatch, as the compared values are plain booleans and would not
  // tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(plugin::inspector_may_call(c.name), c.allowed) << c.name;
}

}  // namespace
}  // namespace marlun
