// The filter and manifest sub-record readers, the result records as golden
// JSON, the error texts and codes, and the file slices of files.read.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "core/json/codec.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_results.hpp"
#include "plugin/manifest.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

// A template, as each reader returns its own result type. "accepted" says nothing about the values
// read, so those are compared separately on the reader's result.
template <class Read>
std::string reason_of(Read read, std::string_view text) {
  auto r = read(testing::parse_json(text));
  return r ? "accepted" : r.error().reason;
}

// The filter reads from an object by member name or from an array by member position. Missing
// members take defaults in both, and names are case-sensitive, so "Tags" is skipped as unknown.
// Reasons are compared whole, so a change of wording fails here.
TEST(PluginFilter, ReadsTheSharedFilterWithItsExactReasons) {
  auto filter = [](const json::Value& v) { return plugin::value_to_item_filter(v); };
  // Every member valid by position, then one element too many.
  std::string array35 = "[null";
  // Fills positions 1 to 33, which with the opening null makes 34 elements: null at 19, 20, 21 and
  // 32, false at 30, an empty list elsewhere. The conditional binds more loosely than ||, so both
  // null tests belong to its first condition.
  for (int i = 1; i < 34; ++i) array35 += (i >= 19 && i <= 21) || i == 32 ? ",null" : i == 30 ? ",false" : ",[]";
  // The 0 is element 35. A later row cuts these three characters off again to show that the 34
  // elements alone are accepted.
  array35 += ",0]";
  // A number is judged by how it is written before its range: 5.0 and 1e3 are floating point and
  // refused as a type, 256 and -1 are integers and refused as a value. null is fine for onlyIds
  // but an error for ratings or width. A variant may be a string or a map with that one key and
  // null.
  struct Case {
    std::string text, reason;
  } cases[] = {
      {"{}", "accepted"},
      {"[]", "accepted"},
      {R"({"Tags": 5})", "accepted"},
      {R"({"ratings": null})", "invalid type: null, expected a sequence"},
      {R"({"onlyIds": null})", "accepted"},
      {R"({"ratings": [5.0]})", "invalid type: floating point `5.0`, expected u8"},
      {R"({"ratings": [256]})", "invalid value: integer `256`, expected u8"},
      {R"({"excludeRatings": [-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"ratings": [255]})", "accepted"},
      {R"({"notIds": [9223372036854775808]})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"vfolders": [1e3]})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"shapes": ["square", {"panoramaH": null}]})", "accepted"},
      {R"({"shapes": [{"square": 1}]})", "invalid type: integer `1`, expected unit"},
      {R"({"shapes": [{}]})", "invalid value: map, expected map with a single key"},
      {R"({"shapes": [7]})", "invalid type: integer `7`, expected string or map"},
      {R"({"shapes": ["Square"]})",
       "unknown variant `Square`, expected one of `square`, `portrait`, `landscape`, `panoramaH`, `panoramaV`"},
      {R"({"note": {"op": "isEmpty"}})", "accepted"},
      {R"({"note": ["contains"]})", "accepted"},
      {R"({"note": []})", "invalid length 0, expected struct TextCond with 2 elements"},
      {R"({"note": ["contains", "a", 1]})", "invalid length 3, expected fewer elements in array"},
      {R"({"note": {"value": "x"}})", "missing field `op`"},
      {R"({"note": {"op": "contains", "value": null}})", "invalid type: null, expected a string"},
      {R"({"note": "x"})", "invalid type: string \"x\", expected struct TextCond"},
      {R"({"url": {"op": "has"}})",
       "unknown variant `has`, expected one of `contains`, `notContains`, `isEmpty`, `isNotEmpty`"},
      {R"({"colors": [{"rgb": [1, 2]}]})", "invalid length 2, expected an array of length 3"},
      {R"({"colors": [{"rgb": [1, 2, 3, 4]}]})", "invalid length 4, expected fewer elements in array"},
      {R"({"colors": [{"rgb": 1}]})", "invalid type: integer `1`, expected an array of length 3"},
      {R"({"colors": [{"tolerance": 5}]})", "missing field `rgb`"},
      {R"({"colors": [[]]})", "invalid length 0, expected struct ColorCond with 3 elements"},
      {R"({"colors": [[[1, 2, 3], 5, 0.5, 1]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"colors": [{"rgb": [1, 2, 3], "minRatio": "x"}]})", "invalid type: string \"x\", expected f32"},
      {R"({"colors": ["red"]})", "invalid type: string \"red\", expected struct ColorCond"},
      {R"({"width": [1, 2, 3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"width": {"min": 1.5}})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"width": null})", "invalid type: null, expected struct RangeI64"},
      {R"({"tagsAny": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"search": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"tags": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      // The first bad member in byte order, not in table order.
      {R"({"width": "x", "ratings": "y"})", "invalid type: string \"y\", expected a sequence"},
      {array35, "invalid length 35, expected fewer elements in array"},
      {array35.substr(0, array35.size() - 3) + "]", "accepted"},
      {R"("tags")", "invalid type: string \"tags\", expected struct ItemFilter"},
      {"7", "invalid type: integer `7`, expected struct ItemFilter"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(filter, c.text), c.reason) << c.text;

  // A failed read is reported and then replaced by a default filter, so the comparisons that
  // follow do not dereference an error. ASSERT_TRUE cannot stand here, as it needs a function
  // returning void.
  auto read = [](std::string_view text) {
    auto r = plugin::value_to_item_filter(testing::parse_json(text));
    EXPECT_TRUE(r) << text;
    return r ? *r : records::ItemFilter{};
  };
  // An empty list and no list are different filters, so the reader must not fold [] into nullopt.
  EXPECT_EQ(read(R"({"onlyIds": []})").only_ids, std::vector<std::int64_t>{});
  EXPECT_EQ(read(R"({"onlyIds": null})").only_ids, std::nullopt);
  EXPECT_EQ(read(R"({"note": {"op": "isEmpty"}})").note, (records::TextCond{records::TextOp::isEmpty, ""}));
  // rgb is the one required member of a colour; left out, tolerance is 20 and minRatio is 0.
  EXPECT_EQ(read(R"({"colors": [{"rgb": [255, 0, 0]}]})").colors,
            (std::vector<records::ColorCond>{{{255, 0, 0}, 20, 0.0f}}));
  EXPECT_EQ(read(R"({"colors": [[[1, 2, 3], 5]]})").colors, (std::vector<records::ColorCond>{{{1, 2, 3}, 5, 0.0f}}));
  EXPECT_EQ(read(R"({"width": [100]})").width, (records::RangeI64{100, std::nullopt}));
  EXPECT_EQ(read(R"({"width": {"max": 4000, "x": 1}})").width, (records::RangeI64{std::nullopt, 4000}));
  EXPECT_EQ(read(R"({"shapes": ["square", {"panoramaH": null}]})").shapes,
            (std::vector<records::Shape>{records::Shape::square, records::Shape::panoramaH}));
  // tags is the fifth member, so "x" at index 4 lands there. The array may stop early because the
  // members after it have defaults.
  EXPECT_EQ(read(R"([null, [], [5], [], ["x"]])").tags, std::vector<std::string>{"x"});
  // parse_value keeps the last of a repeated key, as the call's arguments arrive.
  EXPECT_EQ(read(R"({"tags": ["a"], "tags": ["b"]})").tags, std::vector<std::string>{"b"});

  EXPECT_EQ(reason_of([](const json::Value& v) { return plugin::value_to_text_op(v); }, "null"),
            "invalid type: null, expected string or map");
  // The map is refused for its two keys before either name is looked up; otherwise the reason
  // would be an unknown variant.
  EXPECT_EQ(reason_of([](const json::Value& v) { return plugin::value_to_sort_field(v); }, R"({"a": null, "b": null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(reason_of([](const json::Value& v) { return plugin::value_to_range_i64(v); }, "true"),
            "invalid type: boolean `true`, expected struct RangeI64");
  // The value is 2^64 - 1, an integer past the i64 range, so it is reported as a bad value and not
  // as a bad type.
  EXPECT_EQ(reason_of([](const json::Value& v) { return plugin::value_to_opt_i64(v); }, "18446744073709551615"),
            "invalid value: integer `18446744073709551615`, expected i64");
}

// Each part of the manifest reads from an object or from an array in member order. Some members
// have no default: entry for a window, entry and extensions for an inspector, extensions for a
// preview.
TEST(PluginManifestRecords, SubRecordsAndPermissionsInBothForms) {
  auto window = [](const json::Value& v) { return plugin::value_to_window_spec(v); };
  auto inspector = [](const json::Value& v) { return plugin::value_to_inspector_spec(v); };
  auto preview = [](const json::Value& v) { return plugin::value_to_preview_spec(v); };
  auto perms = [](const json::Value& v) { return plugin::value_to_permission_list(v); };
  auto u32 = [](const json::Value& v) { return plugin::value_to_u32(v); };
  // The message lists the names in this order, so adding, renaming or reordering a permission
  // changes the expected text.
  const std::string ten_names =
      "`items.read`, `folders.read`, `tags.read`, `items.writeMeta`, `folders.organize`, `files.path`, "
      "`files.read`, `network`, `openExternal`, `notifications`";
  EXPECT_EQ(reason_of(window, R"({"entry": "index.html", "width": 800.0})"),
            "invalid type: floating point `800.0`, expected u32");
  EXPECT_EQ(reason_of(window, R"({"entry": "index.html", "width": -1})"), "invalid value: integer `-1`, expected u32");
  // 2^32 is one past the largest u32; it has to be refused, not wrapped round to 0.
  EXPECT_EQ(reason_of(window, R"({"entry": "index.html", "width": 4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
  // A null that is present is not a missing member: it does not fall back to the default.
  EXPECT_EQ(reason_of(window, R"({"entry": "index.html", "resizable": null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(reason_of(window, "[]"), "invalid length 0, expected struct WindowSpec with 9 elements");
  // Nine valid members and then a tenth element, so the length is the one fault. The nulls at
  // index 3 and 4 belong to the two optional members.
  EXPECT_EQ(reason_of(window, R"(["i.html", 1, 2, null, null, true, false, false, false, 0])"),
            "invalid length 10, expected fewer elements in array");
  EXPECT_EQ(reason_of(window, R"("index.html")"), "invalid type: string \"index.html\", expected struct WindowSpec");
  EXPECT_EQ(reason_of(window, R"({"entry": 1})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(reason_of(inspector, R"({"entry": "index.html"})"), "missing field `extensions`");
  EXPECT_EQ(reason_of(inspector, R"({"extensions": []})"), "missing field `entry`");
  EXPECT_EQ(reason_of(inspector, R"(["index.html"])"),
            "invalid length 1, expected struct InspectorSpec with 4 elements");
  EXPECT_EQ(reason_of(preview, "[]"), "invalid length 0, expected struct PreviewSpec with 3 elements");
  EXPECT_EQ(reason_of(preview, "5"), "invalid type: integer `5`, expected struct PreviewSpec");
  EXPECT_EQ(reason_of(preview, R"({"extensions": "psd"})"), "invalid type: string \"psd\", expected a sequence");
  // In the map form the value beside the name has to be null; even true is refused.
  EXPECT_EQ(reason_of(perms, R"([{"network": true}])"), "invalid type: boolean `true`, expected unit");
  EXPECT_EQ(reason_of(perms, "[{}]"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(reason_of(perms, R"([{"network": null, "items.read": null}])"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(reason_of(perms, "[7]"), "invalid type: integer `7`, expected string or map");
  EXPECT_EQ(reason_of(perms, R"(["ITEMS.READ"])"), "unknown variant `ITEMS.READ`, expected one of " + ten_names);
  EXPECT_EQ(reason_of(perms, "null"), "invalid type: null, expected a sequence");
  EXPECT_EQ(reason_of(u32, "null"), "invalid type: null, expected u32");
  EXPECT_EQ(reason_of(u32, "true"), "invalid type: boolean `true`, expected u32");

  using plugin::PluginPermission;
  EXPECT_EQ(*plugin::value_to_permission_list(testing::parse_json(R"(["items.read", {"network": null}])")),
            (std::vector<PluginPermission>{PluginPermission::itemsRead, PluginPermission::network}));
  // Repeats are kept as they stand, so code that needs each permission once cannot rely on this
  // reader for it.
  EXPECT_EQ(*plugin::value_to_permission_list(testing::parse_json(R"(["network", "network"])")),
            (std::vector<PluginPermission>{PluginPermission::network, PluginPermission::network}));
  // A default-constructed json::Value is JSON null, the value that goes with a name in the map
  // form. nullptr stands for the plain string form, which has no value.
  const json::Value null_value;
  EXPECT_EQ(*plugin::permission_from_name("notifications", &null_value), PluginPermission::notifications);
  EXPECT_EQ(*plugin::permission_from_name("files.read", nullptr), PluginPermission::filesRead);

  // "Width" with a capital is an unknown name and is skipped, so the width stays 800. The star
  // unwraps the reader's result; what remains is an optional window, empty when the manifest says
  // null.
  const auto defaults = *plugin::value_to_window_spec(testing::parse_json(R"({"entry": "index.html", "Width": 900})"));
  EXPECT_EQ(defaults,
            (plugin::WindowSpec{"index.html", 800, 600, std::nullopt, std::nullopt, true, false, false, false}));
  const auto positional = *plugin::value_to_window_spec(testing::parse_json(R"(["index.html", 1024])"));
  EXPECT_EQ(positional->width, 1024u);
  EXPECT_EQ(positional->height, 600u);
  EXPECT_EQ(*plugin::value_to_window_spec(testing::parse_json("null")), std::nullopt);
  const auto inspector_read =
      *plugin::value_to_inspector_spec(testing::parse_json(R"({"entry": "index.html", "extensions": ["jpg"]})"));
  EXPECT_EQ(inspector_read, (plugin::InspectorSpec{"index.html", {"jpg"}, 120, false}));
  EXPECT_EQ(*plugin::value_to_preview_spec(testing::parse_json(R"({"extensions": ["psd"]})")),
            (plugin::PreviewSpec{{"psd"}, std::nullopt, std::nullopt}));
}

// The output is compact with keys in alphabetical order, so the golden strings have to be written
// that way.
std::string text_of(const json::Value& v) { return json::to_json(v); }

TEST(PluginResults, RecordsAsTheirGoldenJson) {
  // hash, width, height, title, label and durationMs are left unset and come out as null, while
  // the empty url and note stay "".
  plugin::PluginItem item;
  item.id = 5;
  item.file_id = "";
  item.folder_id = 2;
  item.name = "a.jpg";
  item.ext = "jpg";
  item.size = 10;
  item.mtime_ms = 11;
  item.rating = 3;
  item.note = "";
  item.tags = {"Alpha", "beta"};
  item.added_at_ms = 12;
  item.trashed = true;
  EXPECT_EQ(text_of(plugin::items_to_json({item, item})),
            std::string("[") +
                R"({"addedAtMs":12,"durationMs":null,"ext":"jpg","fileId":"","folderId":2,"hash":null,"height":null,)"
                R"("id":5,"label":null,"missing":false,"mtimeMs":11,"name":"a.jpg","note":"","rating":3,"size":10,)"
                R"("tags":["Alpha","beta"],"title":null,"trashed":true,"url":"","width":null},)" +
                R"({"addedAtMs":12,"durationMs":null,"ext":"jpg","fileId":"","folderId":2,"hash":null,"height":null,)"
                R"("id":5,"label":null,"missing":false,"mtimeMs":11,"name":"a.jpg","note":"","rating":3,"size":10,)"
                R"("tags":["Alpha","beta"],"title":null,"trashed":true,"url":"","width":null}])");
  EXPECT_EQ(text_of(plugin::items_to_json({})), "[]");

  // The path, "network" and "NAS" are in the row but not in the expected JSON, so passing any of
  // them on to a plugin would fail here.
  FolderRow folder{3, "/secret/path", "Photos", 7, "dir", false, "network", "NAS"};
  EXPECT_EQ(text_of(plugin::folder_sources_to_json({folder})),
            R"([{"id":3,"itemCount":7,"kind":"dir","name":"Photos","online":false}])");

  VFolderRow fresh{9, 4, "New", 2, 0, std::nullopt, std::nullopt, "", false, {}, true};
  EXPECT_EQ(text_of(plugin::vfolder_result_to_json(fresh)),
            R"({"autoTags":[],"color":null,"description":"","icon":null,"id":9,"itemCount":0,"name":"New",)"
            R"("parentId":4,"quickAccess":false,"showSubfolderContent":true,"sortOrder":2})");

  // Nests a rule and an empty group inside an "any" group, which exercises the recursion. The
  // inner group keeps its defaults, mode "all" and negate false.
  records::SmartNode::Group group;
  group.mode = records::GroupMode::any;
  group.children.push_back(records::SmartNode(records::SmartNode::Rule{"rating", "gte", json::Value(4)}));
  group.children.push_back(records::SmartNode(records::SmartNode::Group{}));
  records::SmartFolderRow smart{1, std::nullopt, "Best", false, records::SmartNode(group), 0, 12};
  // A row that is itself a group has no rule tree, so its rules key is null rather than an empty
  // group.
  records::SmartFolderRow smart_group{2, std::nullopt, "Group", true, std::nullopt, 1, 0};
  EXPECT_EQ(
      text_of(plugin::smart_folders_to_json({smart, smart_group})),
      R"([{"id":1,"isGroup":false,"itemCount":12,"name":"Best","parentId":null,"rules":{"children":[)"
      R"({"field":"rating","kind":"rule","op":"gte","value":4},)"
      R"({"children":[],"kind":"group","mode":"all","negate":false}],"kind":"group","mode":"any","negate":false},)"
      R"("sortOrder":0},{"id":2,"isGroup":true,"itemCount":0,"name":"Group","parentId":null,"rules":null,)"
      R"("sortOrder":1}])");

  EXPECT_EQ(text_of(plugin::tags_to_json({TagInfo{"sky", 4, true, {1, 3}}})),
            R"([{"count":4,"groupIds":[1,3],"name":"sky","starred":true}])");
  EXPECT_EQ(text_of(plugin::tag_groups_to_json({TagGroupRow{1, "Places", std::nullopt, 0}})),
            R"([{"color":null,"id":1,"name":"Places","sortOrder":0}])");

  // The region holds floats that are written as doubles: 0.1f is not exactly 0.1, and the
  // difference shows up as 0.10000000149011612.
  CommentRow boxed{1, "look", CommentRegion{0.1f, 0.2f, 0.3f, 0.4f}, 100};
  // JSON has no infinity, so that one number becomes null while the rect keeps its four places. A
  // comment without a region has null for the whole rect instead.
  CommentRow odd{2, "", CommentRegion{0, std::numeric_limits<float>::infinity(), 0, 0}, 101};
  CommentRow plain{3, "plain", std::nullopt, 102};
  EXPECT_EQ(text_of(plugin::comments_to_json({boxed, odd, plain})),
            R"([{"createdMs":100,"id":1,"rect":[0.10000000149011612,0.20000000298023224,0.30000001192092896,)"
            R"(0.4000000059604645],"text":"look"},{"createdMs":101,"id":2,"rect":[0.0,null,0.0,0.0],"text":""},)"
            R"({"createdMs":102,"id":3,"rect":null,"text":"plain"}])");

  EXPECT_EQ(text_of(plugin::events_to_json({EventRecord{"rating", json::Value(), 5, "plugin:demo.plugin"}})),
            R"([{"actor":"plugin:demo.plugin","atMs":5,"kind":"rating","payload":null}])");
  EXPECT_EQ(text_of(plugin::storage_keys_to_json({})), "[]");
  EXPECT_EQ(text_of(plugin::text_result_to_json("/p/a \"b\".jpg")), R"("/p/a \"b\".jpg")");
}

TEST(PluginResults, ItemFromDetailTakesTheRowsFieldsButNotThePath) {
  records::ItemDetail d;
  d.item.id = 8;
  // The plugin's item has no key for a path. The last check searches the whole JSON text, so the
  // path would be found under whatever key it slipped in.
  d.item.path = "/photos/8.jpg";
  d.item.quick_hash = "abc";
  d.item.companion_of = 3;
  d.item.width = 640;
  d.note = "n";
  d.url = "https://a.example";
  d.tags = {"t"};
  const plugin::PluginItem item = plugin::plugin_item_from_detail(d);
  EXPECT_EQ(item.id, 8);
  EXPECT_EQ(item.hash, "abc");
  EXPECT_EQ(item.width, 640);
  EXPECT_EQ(item.note, "n");
  EXPECT_EQ(item.url, "https://a.example");
  EXPECT_EQ(item.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(text_of(plugin::items_to_json({item})).find("/photos"), std::string::npos);
}

TEST(PluginErrors, TextsCodesAndReplyObjects) {
  using E = plugin::PluginCallError;
  // The text puts the kind in front of the message, while the reply splits them into code and
  // message. A not-found error has no message, and its key is left out rather than empty.
  // core_error_from_io adds "io: " to the message itself, so it appears in both forms.
  struct {
    E error;
    std::string text, reply;
  } cases[] = {
      {E::permission_denied("files.read"), "permission denied: files.read",
       R"({"code":"permissionDenied","message":"files.read"})"},
      {E::invalid("bad"), "invalid: bad", R"({"code":"invalid","message":"bad"})"},
      {E::not_found(), "not found", R"({"code":"notFound"})"},
      {E::limit("more than 50 calls pending"), "limit: more than 50 calls pending",
       R"({"code":"limit","message":"more than 50 calls pending"})"},
      {plugin::core_error_from_io("gone"), "core: io: gone", R"({"code":"core","message":"io: gone"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugin::format_plugin_call_error(c.error), c.text);
    EXPECT_EQ(text_of(plugin::plugin_error_to_json(c.error)), c.reply);
  }
  // An invalid argument keeps its message, a not-found error loses it ("item 4" is dropped), and
  // an sqlite error becomes Core, where just the code is compared.
  EXPECT_EQ(plugin::plugin_error_from_core(CoreError::invalid_argument("no such label")), E::invalid("no such label"));
  EXPECT_EQ(plugin::plugin_error_from_core(CoreError::not_found("item 4")), E::not_found());
  EXPECT_EQ(plugin::plugin_error_from_core(CoreError::sqlite(1, "busy")).code, E::Code::Core);
}

// A library whose items are real files in its own folder.
struct FileLibrary : testing::TestLibrary {
  // The rows point at the fixture's own folder, and the files are named after the item ids. In
  // 1.jpg each digit equals its offset, so a slice shows at once where it was taken from.
  FileLibrary() {
    plain_items(3, dir.path().string());
    testing::write_file(dir / "1.jpg", "0123456789");
    testing::write_file(dir / "2.jpg", "x");
    // Item 3 has no file.
  }
  // The prefix tells an empty slice, "bytes:", from an error text or a blank result.
  std::string read(std::int64_t id, std::uint64_t offset, std::uint64_t length) {
    auto r = plugin::plugin_read_item_file(*db, id, offset, length);
    return r ? "bytes:" + *r : plugin::format_plugin_call_error(r.error());
  }
};

TEST(PluginFiles, ReadsSlicesAndHidesWhatThePluginMayNotSee) {
  FileLibrary lib;
  EXPECT_EQ(lib.read(1, 0, 4), "bytes:0123");
  EXPECT_EQ(lib.read(1, 6, 100), "bytes:6789");
  EXPECT_EQ(lib.read(1, 10, 5), "bytes:");
  // UINT64_MAX + 5 would wrap round to 4. The expected empty slice means the offset has to be
  // treated as past the end, just like offset 10 above.
  EXPECT_EQ(lib.read(1, UINT64_MAX, 5), "bytes:");
  EXPECT_EQ(lib.read(1, 0, 0), "bytes:");
  // The length is judged before the item is even looked up.
  EXPECT_EQ(lib.read(99999, 0, plugin::kMaxReadBytes + 1), "limit: files.read reads at most 16 MB per call");
  EXPECT_EQ(lib.read(99999, 0, 1), "not found");
  // The row exists and is not marked missing, so the lookup passes and reading the file is what
  // fails.
  EXPECT_EQ(lib.read(3, 0, 1).rfind("core: io: ", 0), 0u) << lib.read(3, 0, 1);
  // 2.jpg is still on disk; the missing mark in the row is enough to hide the item.
  lib.sql("UPDATE items SET missing = 1 WHERE id = 2");
  EXPECT_EQ(lib.read(2, 0, 1), "not found");

  // Item 1 was readable above. Once its folder is locked, the same call answers "not found", the
  // same words as for an id that does not exist.
  lib.sql(
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'private',0); "
      "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,1)");
  ASSERT_TRUE(set_folder_lock(*lib.db, 1, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", ""));
  EXPECT_EQ(lib.read(1, 0, 4), "not found");
}

TEST(PluginFiles, ItemLookupsKeepOrderAndRepeatsAndHideLockedItems) {
  FileLibrary lib;
  // A trashed item is still returned, with trashed true because trashed_at_ms holds a time.
  lib.sql("UPDATE items SET title = 'T', trashed_at_ms = 5 WHERE id = 2");
  // The result is 2, 2, 1: unknown ids are dropped without an error and repeats are answered each
  // time. Positions in the result therefore need not match positions in ids, and callers have to
  // go by the item's id.
  const std::vector<std::int64_t> ids{2, 99999, 2, 1};
  auto items = plugin::load_plugin_items(*lib.db, ids);
  ASSERT_TRUE(items) << plugin::format_plugin_call_error(items.error());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], (*items)[1]);
  EXPECT_EQ((*items)[0].title, "T");
  EXPECT_TRUE((*items)[0].trashed);
  EXPECT_EQ((*items)[2].id, 1);

  lib.sql(
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'private',0); "
      "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,2)");
  ASSERT_TRUE(set_folder_lock(*lib.db, 1, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", ""));
  // Both entries for item 2 go and item 1 stays. Locked items are dropped like unknown ones,
  // without failing the call.
  items = plugin::load_plugin_items(*lib.db, ids);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].id, 1);
  // Locked and unknown items give the same text, so the answer does not reveal that item 2 exists.
  EXPECT_EQ(plugin::format_plugin_call_error(plugin::ensure_plugin_item_visible(*lib.db, 2).error()), "not found");
  EXPECT_EQ(plugin::format_plugin_call_error(plugin::ensure_plugin_item_visible(*lib.db, 99999).error()), "not found");
  EXPECT_TRUE(plugin::ensure_plugin_item_visible(*lib.db, 1));
}

TEST(PluginFiles, AFullSixteenMebibyteSliceIsServedExactly) {
  testing::TempDir dir;
  // With ten bytes beyond the cap, 7 more than asked for are left after offset 3. The slice has to
  // stop at the requested length, not at the end of the file.
  testing::write_file(dir / "big.bin", std::string(plugin::kMaxReadBytes + 10, 'b'));
  auto r = plugin::read_file_slice(dir / "big.bin", 3, plugin::kMaxReadBytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), plugin::kMaxReadBytes);
}

}  // namespace
}  // namespace marlun
