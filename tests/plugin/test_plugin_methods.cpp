// Each API method's arguments read in order and checked, as one table of
// (method, args) -> the call's first error, and the names and permissions.

#include <gtest/gtest.h>

#include "plugin/api_methods.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun {
namespace {

using plugin::PluginMethod;

std::string call(std::string_view method, std::string_view args_text) {
  auto m = plugin::plugin_method_from_name(method);
  if (!m) return plugin::format_plugin_call_error(m.error());
  const json::Value args = testing::parse_json(args_text);
  auto r = plugin::read_method_args(*m, args.as_array());
  return r ? "ok" : plugin::format_plugin_call_error(r.error());
}

std::string ids_text(std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",1" : "1";
  return out + "]";
}

TEST(PluginMethods, ArgumentsAreReadInOrderThenChecked) {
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
  for (const auto& c : cases) EXPECT_EQ(call(c.method, c.args), c.outcome) << c.method << " " << c.args.substr(0, 60);
}

TEST(PluginMethods, ReadValuesCarryTheDefaultsAndTrims) {
  const json::Value args = testing::parse_json(R"([{"scope": {"type": "all"}}, null, null])");
  auto q = plugin::read_method_args(PluginMethod::itemsQuery, args.as_array());
  ASSERT_TRUE(q);
  EXPECT_EQ(std::get<plugin::QueryArgs>(*q).page, (plugin::QueryPage{0, 100}));
  const json::Value notify = testing::parse_json(R"(["  done \n"])");
  auto n = plugin::read_method_args(PluginMethod::uiNotify, notify.as_array());
  ASSERT_TRUE(n);
  EXPECT_EQ(std::get<plugin::NotifyArgs>(*n).text, "done");
  const json::Value external = testing::parse_json(R"(["https://Docs.example.com/a"])");
  auto e = plugin::read_method_args(PluginMethod::uiOpenExternal, external.as_array());
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<plugin::ExternalArgs>(*e).origin, "https://docs.example.com");
}

TEST(PluginMethods, EveryNameRoundTripsAndNeedsItsPermission) {
  using plugin::PluginPermission;
  for (std::size_t i = 0; i < plugin::kPluginMethodNames.size(); ++i) {
    auto m = plugin::plugin_method_from_name(plugin::kPluginMethodNames[i]);
    ASSERT_TRUE(m) << plugin::kPluginMethodNames[i];
    EXPECT_EQ(static_cast<std::size_t>(*m), i);
  }
  EXPECT_EQ(plugin::method_permission(PluginMethod::appInfo), std::nullopt);
  EXPECT_EQ(plugin::method_permission(PluginMethod::storageSet), std::nullopt);
  EXPECT_EQ(plugin::method_permission(PluginMethod::uiSelect), PluginPermission::itemsRead);
  EXPECT_EQ(plugin::method_permission(PluginMethod::commentsList), PluginPermission::itemsRead);
  EXPECT_EQ(plugin::method_permission(PluginMethod::commentsAdd), PluginPermission::itemsWriteMeta);
  EXPECT_EQ(plugin::method_permission(PluginMethod::foldersSmart), PluginPermission::foldersRead);
  EXPECT_EQ(plugin::method_permission(PluginMethod::foldersCreateVirtual), PluginPermission::foldersOrganize);
  EXPECT_EQ(plugin::method_permission(PluginMethod::tagsGroups), PluginPermission::tagsRead);
  EXPECT_EQ(plugin::method_permission(PluginMethod::filesRead), PluginPermission::filesRead);
  EXPECT_EQ(plugin::method_permission(PluginMethod::uiOpenExternal), PluginPermission::openExternal);
  EXPECT_EQ(plugin::method_permission(PluginMethod::uiNotify), PluginPermission::notifications);
}

}  // namespace
}  // namespace marlun
