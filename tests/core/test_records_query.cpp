/*
 * Checks how JSON text becomes an item query with its scope, filter, sort field and direction, and
 * the smaller text, colour and range conditions inside a filter. Good input is compared with a
 * record built in C++, and bad input with the exact failure message. A query reader passes each
 * part to that part's own reader, so an inner message comes out unchanged, without a path to where
 * it arose. Keyed objects are read in sorted key order and arrays in declared order, which decides
 * the failure reported when several members are bad.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/records/filter_conditions.hpp"
#include "core/records/item_filter.hpp"
#include "core/records/item_query.hpp"
#include "tests/support/json_cases.hpp"

namespace json = marlun::json;
using namespace marlun::records;
using marlun::testing::accepted;
using marlun::testing::expect_failures;
using marlun::testing::parse_json;

namespace {

// Tail of the message for an unknown scope type, kept in one place because two rows use it. The
// names and their order must match the reader's list exactly, so a new scope variant has to be
// added here too.
const std::string kScopeNamesText =
    "one of `all`, `uncategorized`, `untagged`, `recentlyUsed`, `random`, `trash`, `folder`, `vFolder`, `tag`, "
    "`smartFolder`";

// Runs the query argument reader on a whole set of command arguments and turns the result into a
// string. Success gives "accepted", so one EXPECT_EQ covers both outcomes and a surprise shows the
// actual message. The command name is a parameter because it is part of that message.
std::string query_failure(std::string_view args_text, std::string_view command = "query_items") {
  json::Value args = parse_json(args_text);
  auto r = deserialize_item_query_arg(json::CommandArgs(args), command);
  return r ? "accepted" : r.error();
}

}  // namespace

// ---- ItemQuery and Scope ----

TEST(ItemQueryRecord, DefaultsAndTheArrayForm) {
  // Only scope is required. The other three members fall back to an empty filter, dateAdded and
  // descending order.
  ItemQuery q = accepted(deserialize_item_query, R"({"scope":{"type":"all"}})");
  EXPECT_EQ(q.scope, Scope{Scope::All{}});
  EXPECT_EQ(q.filter, ItemFilter{});
  EXPECT_EQ(q.sort, SortField::dateAdded);
  EXPECT_FALSE(q.asc);
  // In an array, trailing members may simply be left off, so one element holding the scope equals
  // the keyed form above.
  EXPECT_EQ(accepted(deserialize_item_query, R"([{"type":"all"}])"), q);
  // Keys that the record does not know, such as paging values sent along with the query, are
  // ignored.
  EXPECT_EQ(accepted(deserialize_item_query, R"({"scope":{"type":"all"},"limit":5,"offset":0})"), q);

  // Sets every member to something other than its default, so that a member which was dropped
  // would show.
  ItemQuery full = accepted(deserialize_item_query,
                            R"({"scope":{"type":"tag","name":"x"},"filter":{"tags":["a"]},"sort":"title","asc":true})");
  EXPECT_EQ(full.scope, Scope{Scope::Tag{"x"}});
  EXPECT_EQ(full.filter.tags, std::vector<std::string>{"a"});
  EXPECT_EQ(full.sort, SortField::title);
  EXPECT_TRUE(full.asc);
  // The array order is scope, filter, sort, asc. The parts inside may still be keyed objects, and
  // the sort field is given here as a map with a null value.
  EXPECT_EQ(accepted(deserialize_item_query, R"([{"type":"tag","name":"x"},{"tags":["a"]},{"title":null},true])"),
            full);
}

TEST(ItemQueryRecord, ScopeVariants) {
  // Pairs an input with the scope it must give. The rows brace the variant, as in
  // {Scope::Trash{}}, to build the Scope around it.
  struct Case {
    const char* text;
    Scope scope;
  };
  // An absent and a null subPath both give nullopt, but "" stays an empty string, so the two can
  // mean different things to a query. Members of other variants are ignored, such as a seed on
  // `all`. `type` may stand last, ids may be negative, and 4294967295 is the largest seed. In an
  // array the scope type comes first, and folder needs its null written out.
  const Case cases[] = {
      {R"({"type":"uncategorized"})", {Scope::Uncategorized{}}},
      {R"({"type":"untagged"})", {Scope::Untagged{}}},
      {R"({"type":"recentlyUsed"})", {Scope::RecentlyUsed{}}},
      {R"({"type":"trash","id":1})", {Scope::Trash{}}},
      {R"({"type":"all","seed":5,"x":1})", {Scope::All{}}},
      {R"({"type":"random","seed":4294967295})", {Scope::Random{4294967295u}}},
      {R"({"type":"folder","folderId":3})", {Scope::Folder{3, std::nullopt}}},
      {R"({"type":"folder","folderId":3,"subPath":null})", {Scope::Folder{3, std::nullopt}}},
      {R"({"type":"folder","folderId":3,"subPath":""})", {Scope::Folder{3, std::string()}}},
      {R"({"subPath":"a/b","folderId":-7,"type":"folder"})", {Scope::Folder{-7, "a/b"}}},
      {R"({"type":"vFolder","id":5})", {Scope::VFolder{5}}},
      {R"({"type":"smartFolder","id":3})", {Scope::SmartFolder{3}}},
      {R"(["folder",7,null])", {Scope::Folder{7, std::nullopt}}},
      {R"(["tag","t"])", {Scope::Tag{"t"}}},
      {R"(["trash"])", {Scope::Trash{}}},
  };
  // Prints the input, since all rows fail at this same line.
  for (const auto& c : cases) EXPECT_EQ(accepted(deserialize_scope, c.text), c.scope) << c.text;
}

TEST(ItemQueryRecord, WrittenQueriesReadBackEqual) {
  EXPECT_EQ(json::to_json(Scope{Scope::All{}}), R"({"type":"all"})");
  // An empty subPath is written as null and not left out, so the keyed text always shows both
  // folder members.
  EXPECT_EQ(json::to_json(Scope{Scope::Folder{3, std::nullopt}}), R"({"type":"folder","folderId":3,"subPath":null})");
  EXPECT_EQ(json::to_json(Scope{Scope::Random{7}}), R"({"type":"random","seed":7})");
  // Covers all ten scope variants, with folder once with an empty subPath and once without any,
  // because the writer must keep these apart. The two filters carry the same risk: an empty
  // onlyIds list must not come back as null. A ratio of 0.5 is exact as a float.
  const char* texts[] = {
      R"({"scope":{"type":"all"}})",
      R"({"scope":{"type":"uncategorized"},"sort":"name"})",
      R"({"scope":{"type":"untagged"},"asc":true})",
      R"({"scope":{"type":"recentlyUsed"}})",
      R"({"scope":{"type":"random","seed":7},"sort":"random","asc":true})",
      R"({"scope":{"type":"trash"}})",
      R"({"scope":{"type":"folder","folderId":3,"subPath":""}})",
      R"({"scope":{"type":"folder","folderId":3}})",
      R"({"scope":{"type":"vFolder","id":2}})",
      R"({"scope":{"type":"tag","name":"x"},"filter":{"search":"","tags":["a"],"shapes":["portrait"],"tagsAny":true,
          "colors":[{"rgb":[1,2,3],"tolerance":4,"minRatio":0.5}],"width":{"min":1},"note":{"op":"isEmpty"},
          "onlyIds":[]}})",
      R"({"scope":{"type":"smartFolder","id":9},"filter":{"excludeShapes":["panoramaV"],"ratings":[0,5],
          "comment":{"op":"notContains","value":"v"},"dateAdded":{"max":-4},"notIds":[1]}})",
  };
  // Reads, writes and reads again, then compares records. Comparing texts would fail for these
  // inputs, as they leave out members that have defaults.
  for (const char* text : texts) {
    const ItemQuery q = accepted(deserialize_item_query, text);
    const std::string written = json::to_json(q);
    EXPECT_EQ(accepted(deserialize_item_query, written), q) << written;
  }
}

TEST(ItemQueryRecord, ScopeFailures) {
  // The + expressions make temporary strings, and c_str() points into them. They live until the
  // end of this full statement, so the pointers are valid during the call; moving the table into a
  // variable of its own would leave them dangling. Type names are case-sensitive. The numbers sit
  // one past the limits: 4294967296 for u32 and 9223372036854775808 for i64. Array lengths leave
  // out the leading type, so ["folder",7] is length 1 and lacks subPath, which only the keyed form
  // may omit.
  expect_failures(
      deserialize_scope,
      {
          {"null", "invalid type: null, expected internally tagged enum Scope"},
          {"\"all\"", "invalid type: string \"all\", expected internally tagged enum Scope"},
          {"5", "invalid type: integer `5`, expected internally tagged enum Scope"},
          {"{}", "missing field `type`"},
          {"[]", "missing field `type`"},
          {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
          {R"({"type":"Folder"})", ("unknown variant `Folder`, expected " + kScopeNamesText).c_str()},
          {R"({"type":"x"})", ("unknown variant `x`, expected " + kScopeNamesText).c_str()},
          {R"({"type":"random"})", "missing field `seed`"},
          {R"({"type":"random","seed":4294967296})", "invalid value: integer `4294967296`, expected u32"},
          {R"({"type":"random","seed":-1})", "invalid value: integer `-1`, expected u32"},
          {R"({"type":"random","seed":1.0})", "invalid type: floating point `1.0`, expected u32"},
          {R"({"type":"random","seed":"1"})", "invalid type: string \"1\", expected u32"},
          {R"({"type":"folder"})", "missing field `folderId`"},
          {R"({"type":"folder","folderId":true})", "invalid type: boolean `true`, expected i64"},
          {R"({"type":"folder","folderId":1.5})", "invalid type: floating point `1.5`, expected i64"},
          {R"({"type":"folder","folderId":9223372036854775808})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"type":"folder","folderId":1,"subPath":5})", "invalid type: integer `5`, expected a string"},
          {R"({"type":"vFolder"})", "missing field `id`"},
          {R"({"type":"tag"})", "missing field `name`"},
          {R"({"type":"tag","name":7})", "invalid type: integer `7`, expected a string"},
          {R"({"type":"smartFolder","id":null})", "invalid type: null, expected i64"},
          {R"(["folder",7])", "invalid length 1, expected struct variant Scope::Folder with 2 elements"},
          {R"(["all",1])", "invalid length 1, expected 0 elements in sequence"},
          {R"(["random",1,2])", "invalid length 2, expected 1 element in sequence"},
          {R"(["folder",1,null,2])", "invalid length 3, expected 2 elements in sequence"},
          {R"(["random"])", "invalid length 0, expected struct variant Scope::Random with 1 element"},
          {R"(["vFolder"])", "invalid length 0, expected struct variant Scope::VFolder with 1 element"},
          {R"(["tag"])", "invalid length 0, expected struct variant Scope::Tag with 1 element"},
          {R"(["smartFolder"])", "invalid length 0, expected struct variant Scope::SmartFolder with 1 element"},
          {R"([0])", "invalid type: integer `0`, expected variant identifier"},
      });
}

TEST(ItemQueryRecord, QueryFailures) {
  // Used by two rows below, one for a wrong letter case and one for a name that does not exist.
  const std::string sort_names =
      "one of `name`, `dateAdded`, `dateModified`, `dateCreated`, `size`, `rating`, `extension`, `dimensions`, "
      "`title`, `duration`, `random`";
  // A default applies only when a member is absent: an explicit null for filter, sort or asc is an
  // error. In arrays the elements are read before surplus ones are counted, so a 1 in the place of
  // asc is reported ahead of the length of 5. The last row shows an inner failure: an empty scope
  // array gives the scope reader's own message about `type`.
  expect_failures(
      deserialize_item_query,
      {
          {"5", "invalid type: integer `5`, expected struct ItemQuery"},
          {"null", "invalid type: null, expected struct ItemQuery"},
          {"[]", "invalid length 0, expected struct ItemQuery with 4 elements"},
          {R"([{"type":"all"},{},"name",true,1])", "invalid length 5, expected fewer elements in array"},
          {R"([{"type":"all"},{},"name",1,1])", "invalid type: integer `1`, expected a boolean"},
          {"{}", "missing field `scope`"},
          {R"({"scope":null})", "invalid type: null, expected internally tagged enum Scope"},
          {R"({"scope":{"type":"all"},"asc":1})", "invalid type: integer `1`, expected a boolean"},
          {R"({"scope":{"type":"all"},"asc":null})", "invalid type: null, expected a boolean"},
          {R"({"scope":{"type":"all"},"filter":null})", "invalid type: null, expected struct ItemFilter"},
          {R"({"scope":{"type":"all"},"sort":null})", "invalid type: null, expected string or map"},
          {R"({"scope":{"type":"all"},"sort":{}})", "invalid value: map, expected map with a single key"},
          {R"({"scope":{"type":"all"},"sort":{"title":true}})", "invalid type: boolean `true`, expected unit"},
          {R"({"scope":{"type":"all"},"sort":"Title"})", ("unknown variant `Title`, expected " + sort_names).c_str()},
          // members are examined in key order; the missing scope is noticed last
          {R"({"asc":"x","scope":5})", "invalid type: string \"x\", expected a boolean"},
          {R"({"sort":"bogus"})", ("unknown variant `bogus`, expected " + sort_names).c_str()},
          {R"({"filter":{"tags":5},"scope":{"type":"x"}})", "invalid type: integer `5`, expected a sequence"},
          {R"({"scope":[]})", "missing field `type`"},
      });
}

TEST(ItemQueryRecord, SortAndFacetNames) {
  // These two readers take an enum name either as a plain string or as a map with one key and a
  // null value.
  EXPECT_EQ(accepted(visit_sort_field, R"({"title":null})"), SortField::title);
  EXPECT_EQ(accepted(visit_sort_field, "\"random\""), SortField::random);
  EXPECT_EQ(accepted(visit_facet_kind, "\"clientMark\""), FacetKind::clientMark);
  EXPECT_EQ(accepted(visit_facet_kind, R"({"vFolder":null})"), FacetKind::vFolder);
  // The list in the message is the full set of facets in declared order, so adding a facet changes
  // this text and the one in the command test below.
  expect_failures(visit_facet_kind,
                  {{"\"color\"",
                    "unknown variant `color`, expected one of `rating`, `label`, `ext`, `shape`, `tag`, `vFolder`, "
                    "`camera`, `lens`, `clientMark`"},
                   {"[]", "invalid type: sequence, expected string or map"}});
}

TEST(ItemQueryRecord, RejectionStringsOfTheCommands) {
  // An absent query is an error that the argument lookup reports; the unrelated `lib` key has no
  // effect.
  EXPECT_EQ(query_failure(R"({"lib":"x"})"),
            "invalid args `query` for command `query_items`: command query_items missing required key query");
  EXPECT_EQ(query_failure(R"({"query":5})"),
            "invalid args `query` for command `query_items`: invalid type: integer `5`, expected struct ItemQuery");
  // The reason comes from deep inside the filter, yet the message names just the argument and the
  // command, not `tags`.
  EXPECT_EQ(query_failure(R"({"query":{"scope":{"type":"all"},"filter":{"tags":null}}})", "count_query"),
            "invalid args `query` for command `count_query`: invalid type: null, expected a sequence");
  // Only the `query` key is examined here. A bad offset next to it does not matter to this reader.
  EXPECT_EQ(query_failure(R"({"query":{"scope":{"type":"all"}},"offset":"x"})"), "accepted");

  json::Value args = parse_json(R"({"query":{"scope":{"type":"all"}},"facet":"color"})");
  // read_arg takes the value reader as a template argument and adds the same prefix as the named
  // argument readers do. The key is passed separately and must be the one used in the arguments.
  auto facet = json::read_arg<visit_facet_kind>(json::CommandArgs(args), "filter_counts", "facet");
  EXPECT_EQ(facet.error(),
            "invalid args `facet` for command `filter_counts`: unknown variant `color`, expected one of `rating`, "
            "`label`, `ext`, `shape`, `tag`, `vFolder`, `camera`, `lens`, `clientMark`");
}

// ---- ItemFilter ----

TEST(ItemFilterRecord, EmptyFormsGiveTheDefaultRecord) {
  // No filter member is required, so an empty object and an empty array both give the default
  // record.
  EXPECT_EQ(accepted(deserialize_item_filter, "{}"), ItemFilter{});
  EXPECT_EQ(accepted(deserialize_item_filter, "[]"), ItemFilter{});
  // The one element belongs to search, which is optional and therefore accepts null.
  EXPECT_EQ(accepted(deserialize_item_filter, "[null]"), ItemFilter{});
  // Keys must match exactly: `Tags` and `colour` are unknown keys and are skipped without an
  // error, whatever they hold.
  EXPECT_EQ(accepted(deserialize_item_filter, R"({"Tags":["a"],"colour":{"x":1}})"), ItemFilter{});
  // Checks some defaults directly. The comparisons above use ItemFilter{} on both sides of the
  // matter and would still pass if a default in the struct changed.
  ItemFilter d;
  EXPECT_FALSE(d.search.has_value());
  EXPECT_FALSE(d.only_ids.has_value());
  EXPECT_FALSE(d.tags_any);
  EXPECT_EQ(d.width, RangeI64{});
}

TEST(ItemFilterRecord, EveryMemberByItsKey) {
  // Uses all 34 keys, in declared order, and mixes the forms a nested part may take: keyed ranges,
  // a range as [1,2], a shape as a map, and a text condition as an array.
  ItemFilter f = accepted(deserialize_item_filter, R"({
    "search":"", "searchFields":["name"], "ratings":[0,255], "labels":["red"], "tags":["a","b"], "exts":["jpg"],
    "shapes":["square",{"panoramaH":null}], "excludeTags":["x"], "excludeExts":["png"], "excludeRatings":[1],
    "excludeLabels":["blue"], "excludeShapes":["portrait"], "colors":[{"rgb":[255,0,0]}], "vfolders":[1],
    "excludeVfolders":[-2], "width":{"min":10}, "height":{"max":20}, "durationMs":[1,2], "size":{},
    "note":{"op":"contains","value":"n"}, "url":null, "comment":["isEmpty"], "dateAdded":{"min":null,"max":5},
    "dateModified":{"min":5,"max":1}, "cameras":["c"], "excludeCameras":["d"], "lenses":["l"],
    "excludeLenses":["m"], "iso":{"min":100}, "focalMm":{"max":50}, "tagsAny":true, "clientMarks":["regions"],
    "onlyIds":[], "notIds":[9223372036854775807]})");
  // An empty search text counts as present. It must not turn into nullopt, which stands for no
  // search member at all.
  EXPECT_EQ(f.search, std::string());
  EXPECT_EQ(f.search_fields, std::vector<std::string>{"name"});
  // Ratings are read as u8 and not limited further, so 255 passes.
  EXPECT_EQ(f.ratings, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(f.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.shapes, (std::vector<Shape>{Shape::square, Shape::panoramaH}));
  EXPECT_EQ(f.exclude_shapes, std::vector<Shape>{Shape::portrait});
  // Only rgb was given, so the tolerance of 20 and the minimum ratio of 0 are the defaults.
  EXPECT_EQ(f.colors, (std::vector<ColorCond>{{{255, 0, 0}, 20, 0.0f}}));
  EXPECT_EQ(f.exclude_vfolders, std::vector<std::int64_t>{-2});
  EXPECT_EQ(f.width, (RangeI64{10, std::nullopt}));
  EXPECT_EQ(f.height, (RangeI64{std::nullopt, 20}));
  // The positional form of a range is min, then max.
  EXPECT_EQ(f.duration_ms, (RangeI64{1, 2}));
  EXPECT_EQ(f.note, (TextCond{TextOp::contains, "n"}));
  EXPECT_EQ(f.url, std::nullopt);
  // The array held just the operator, so the value falls back to an empty string.
  EXPECT_EQ(f.comment, (TextCond{TextOp::isEmpty, ""}));
  // The minimum is above the maximum on purpose. The reader keeps both ends as given and neither
  // swaps nor rejects them.
  EXPECT_EQ(f.date_modified, (RangeI64{5, 1}));
  EXPECT_EQ(f.focal_mm, (RangeI64{std::nullopt, 50}));
  EXPECT_TRUE(f.tags_any);
  // only_ids is optional, and this comparison is true only if it holds an empty list; nullopt
  // would not be equal.
  EXPECT_EQ(f.only_ids, std::vector<std::int64_t>{});
  EXPECT_EQ(f.not_ids, std::vector<std::int64_t>{INT64_MAX});
}

TEST(ItemFilterRecord, PositionalForm) {
  // Two elements fill the first two members, search and searchFields; the rest keep their
  // defaults.
  ItemFilter f = accepted(deserialize_item_filter, R"(["x",["name"]])");
  ItemFilter expected;
  expected.search = "x";
  expected.search_fields = {"name"};
  EXPECT_EQ(f, expected);

  // one element per member, in declared order
  const std::string all =
      R"([null,[],[],[],[],[],[],[],[],[],[],[],[],[],[],{},{},{},{},null,null,null,{},{},[],[],[],[],{},)"
      R"([null,3],true,[],[],[4])";
  // The text above has 34 elements and no closing bracket, so each use can end it differently. The
  // values checked here sit near the end, so an element skipped or read twice earlier on would
  // push them into members of another type or value.
  ItemFilter full = accepted(deserialize_item_filter, all + "]");
  EXPECT_EQ(full.focal_mm, (RangeI64{std::nullopt, 3}));
  EXPECT_TRUE(full.tags_any);
  EXPECT_EQ(full.only_ids, std::vector<std::int64_t>{});
  EXPECT_EQ(full.not_ids, std::vector<std::int64_t>{4});
  // One element too many. The message gives the full length of the array, which is why the next
  // case, with two extra elements, says 36 and not 35.
  EXPECT_EQ(marlun::testing::failure_of(deserialize_item_filter, all + ",[]]"),
            "invalid length 35, expected fewer elements in array");
  EXPECT_EQ(marlun::testing::failure_of(deserialize_item_filter, all + ",[],[]]"),
            "invalid length 36, expected fewer elements in array");
}

TEST(ItemFilterRecord, NullRulesAndOptionalMembers) {
  // Null is accepted for these because they are optional. For a list, a flag or a range, which
  // have a default but are not optional, null is an error, as the failure table shows.
  EXPECT_EQ(accepted(deserialize_item_filter, R"({"search":null,"onlyIds":null,"note":null})"), ItemFilter{});
  EXPECT_EQ(accepted(deserialize_item_filter, R"({"onlyIds":[]})").only_ids, std::vector<std::int64_t>{});
  // When a key occurs twice the last value replaces the first; the lists are not joined.
  EXPECT_EQ(accepted(deserialize_item_filter, R"({"tags":["a"],"tags":["b"]})").tags, std::vector<std::string>{"b"});
}

TEST(ItemFilterRecord, Failures) {
  // A plain pointer, so the row using it wraps the text before it in std::string: two char
  // pointers cannot be joined with +.
  const char* shape_names = "one of `square`, `portrait`, `landscape`, `panoramaH`, `panoramaV`";
  // One bad element fails the whole list, as with 256 after a valid 5. Numbers with a fraction or
  // an exponent count as floating point even when whole, so 1e3 is refused for an i64 and shown as
  // 1000.0. A shape map must have exactly one key, so both none and two fail. In the last row the
  // first null is fine for search, and the second fails because searchFields needs a list.
  expect_failures(
      deserialize_item_filter,
      {
          {"null", "invalid type: null, expected struct ItemFilter"},
          {"3", "invalid type: integer `3`, expected struct ItemFilter"},
          {R"({"tags":null})", "invalid type: null, expected a sequence"},
          {R"({"tagsAny":null})", "invalid type: null, expected a boolean"},
          {R"({"width":null})", "invalid type: null, expected struct RangeI64"},
          {R"({"search":5})", "invalid type: integer `5`, expected a string"},
          {R"({"labels":[1]})", "invalid type: integer `1`, expected a string"},
          {R"({"ratings":[5,256]})", "invalid value: integer `256`, expected u8"},
          {R"({"ratings":[-1]})", "invalid value: integer `-1`, expected u8"},
          {R"({"ratings":[4.0]})", "invalid type: floating point `4.0`, expected u8"},
          {R"({"ratings":["4"]})", "invalid type: string \"4\", expected u8"},
          {R"({"notIds":[9223372036854775808]})", "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"vfolders":[1e3]})", "invalid type: floating point `1000.0`, expected i64"},
          {R"({"onlyIds":{}})", "invalid type: map, expected a sequence"},
          {R"({"shapes":["Square"]})", (std::string("unknown variant `Square`, expected ") + shape_names).c_str()},
          {R"({"shapes":[{"square":1}]})", "invalid type: integer `1`, expected unit"},
          {R"({"shapes":[{}]})", "invalid value: map, expected map with a single key"},
          {R"({"shapes":[{"square":null,"portrait":null}]})", "invalid value: map, expected map with a single key"},
          {R"({"shapes":[2]})", "invalid type: integer `2`, expected string or map"},
          {R"({"colors":{}})", "invalid type: map, expected a sequence"},
          {R"({"note":5})", "invalid type: integer `5`, expected struct TextCond"},
          // of several invalid members, the one whose key sorts first is reported
          {R"({"tags":5,"exts":true})", "invalid type: boolean `true`, expected a sequence"},
          {R"([null,null])", "invalid type: null, expected a sequence"},
      });
}

// ---- TextCond, ColorCond, RangeI64 ----

TEST(FilterConditions, TextConditions) {
  // This reader gives an optional condition, so null means no condition and is not a failure.
  EXPECT_EQ(accepted(deserialize_text_cond, "null"), std::nullopt);
  // The value may be left out and becomes an empty string, which suits operators that compare with
  // nothing.
  EXPECT_EQ(accepted(deserialize_text_cond, R"({"op":"isEmpty"})"), (TextCond{TextOp::isEmpty, ""}));
  // The spaces around the text are kept, as they are part of what is compared.
  EXPECT_EQ(accepted(deserialize_text_cond, R"({"op":{"notContains":null},"value":" a "})"),
            (TextCond{TextOp::notContains, " a "}));
  EXPECT_EQ(accepted(deserialize_text_cond, R"(["isEmpty"])"), (TextCond{TextOp::isEmpty, ""}));
  EXPECT_EQ(accepted(deserialize_text_cond, R"(["contains","x"])"), (TextCond{TextOp::contains, "x"}));
  // value may be absent but not null, and op must be there in both forms. The reader does not tie
  // the two together, so no row here expects an error for an operator that lacks its value.
  expect_failures(
      deserialize_text_cond,
      {
          {R"({"op":"contains","value":null})", "invalid type: null, expected a string"},
          {R"({"value":"x"})", "missing field `op`"},
          {R"({"op":"Contains"})",
           "unknown variant `Contains`, expected one of `contains`, `notContains`, `isEmpty`, `isNotEmpty`"},
          {R"({"op":{"notContains":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"op":2})", "invalid type: integer `2`, expected string or map"},
          {"[]", "invalid length 0, expected struct TextCond with 2 elements"},
          {R"(["contains","x","y"])", "invalid length 3, expected fewer elements in array"},
          {"5", "invalid type: integer `5`, expected struct TextCond"},
      });
}

TEST(FilterConditions, ColourConditions) {
  // The full record for a condition that gives only a colour: tolerance 20 and minimum ratio 0 are
  // filled in by the reader.
  std::vector<ColorCond> red{{{255, 0, 0}, 20, 0.0f}};
  // The reader takes a list of conditions, not a single one, so even one condition needs the outer
  // brackets.
  EXPECT_EQ(accepted(deserialize_color_cond, R"([{"rgb":[255,0,0]}])"), red);
  // The three levels of brackets are the list, one condition by position, and its rgb triple.
  EXPECT_EQ(accepted(deserialize_color_cond, R"([[[255,0,0]]])"), red);
  // Keyed and positional conditions may be mixed within one list. A tolerance of 0 is kept and
  // does not fall back to 20.
  EXPECT_EQ(accepted(deserialize_color_cond, R"([{"rgb":[1,2,3],"tolerance":0,"minRatio":1}, [[4,5,6],7,0.5]])"),
            (std::vector<ColorCond>{{{1, 2, 3}, 0, 1.0f}, {{4, 5, 6}, 7, 0.5f}}));
  // rgb takes exactly three numbers, and the two ways to miss that have different messages: too
  // few names the expected length of 3, too many asks for fewer elements. A bad second condition
  // fails the whole list, even after a valid first one.
  expect_failures(deserialize_color_cond,
                  {
                      {R"([{"rgb":[1,2,3],"tolerance":300}])", "invalid value: integer `300`, expected u8"},
                      {R"([{"rgb":[255,0]}])", "invalid length 2, expected an array of length 3"},
                      {R"([{"rgb":[1,2,3,4]}])", "invalid length 4, expected fewer elements in array"},
                      {R"([{"rgb":{}}])", "invalid type: map, expected an array of length 3"},
                      {R"([{"rgb":[1,2,3],"minRatio":null}])", "invalid type: null, expected f32"},
                      {R"([{"tolerance":5}])", "missing field `rgb`"},
                      // an invalid member is met before the missing one is noticed
                      {R"([{"tolerance":"x"}])", "invalid type: string \"x\", expected u8"},
                      {"{}", "invalid type: map, expected a sequence"},
                      {"null", "invalid type: null, expected a sequence"},
                      {"[true]", "invalid type: boolean `true`, expected struct ColorCond"},
                      {"[[]]", "invalid length 0, expected struct ColorCond with 3 elements"},
                      {R"([[[1,2,3],1,1,1]])", "invalid length 4, expected fewer elements in array"},
                      {R"([{"rgb":[1,2,3]},5])", "invalid type: integer `5`, expected struct ColorCond"},
                  });
}

TEST(FilterConditions, Ranges) {
  // Both ends are optional, so an empty range is valid and limits nothing by itself.
  EXPECT_EQ(accepted(deserialize_range_i64, "{}"), RangeI64{});
  EXPECT_EQ(accepted(deserialize_range_i64, "[]"), RangeI64{});
  // A single element is the minimum, because arrays follow declared order, min before max. Objects
  // are read in key order instead, which the last failure row relies on.
  EXPECT_EQ(accepted(deserialize_range_i64, "[7]"), (RangeI64{7, std::nullopt}));
  EXPECT_EQ(accepted(deserialize_range_i64, R"({"min":null,"max":100})"), (RangeI64{std::nullopt, 100}));
  // Reversed ends are accepted here, so code that uses a range must be ready for a minimum above
  // the maximum.
  EXPECT_EQ(accepted(deserialize_range_i64, R"({"min":5,"max":1})"), (RangeI64{5, 1}));
  // The range itself cannot be null, although either end can. Whole numbers only: 1.5 is a type
  // error, and 9223372036854775808 is one more than an i64 can hold.
  expect_failures(deserialize_range_i64,
                  {
                      {R"({"min":1.5})", "invalid type: floating point `1.5`, expected i64"},
                      {R"({"max":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
                      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
                      {"null", "invalid type: null, expected struct RangeI64"},
                      {"\"1-2\"", "invalid type: string \"1-2\", expected struct RangeI64"},
                      // `max` sorts before `min` and is read first
                      {R"({"min":true,"max":1.5})", "invalid type: floating point `1.5`, expected i64"},
                  });
}
