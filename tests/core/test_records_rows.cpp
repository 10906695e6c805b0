/*
 * Checks the exact JSON text that the library row writers produce, and how a registry document is
 * read or refused. Writer tests fill a row struct, send it with its writer function through one(),
 * and compare the whole string, so key order, null handling and number format are all pinned.
 * Registry tests run the other way: text goes through registry_from_json_text, and either the
 * resulting Registry or the displayed error is compared. The tests share no mutable state and can
 * run in any order; what they have in common is the bare_item() fixture and its expected text.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/records/library_rows.hpp"
#include "core/records/registry.hpp"

namespace json = marlun::json;
using namespace marlun::records;

namespace {

// Leaves the optional fields unset and relies on ItemRow's defaults for the rest: rating 0, an
// empty file_id, missing and trashed false. A changed default therefore shows up as a mismatch
// with kBareItemJson.
ItemRow bare_item() {
  ItemRow r;
  r.id = 1;
  r.folder_id = 2;
  r.path = "/photos/a.jpg";
  r.name = "a.jpg";
  r.ext = "jpg";
  r.size = 100;
  r.mtime_ms = 1700000000000;
  r.added_at_ms = 5;
  return r;
}

// Must stay in step with bare_item(), key for key. The list and item detail tests splice this text
// into larger expectations, so an edit here reaches them too.
constexpr const char* kBareItemJson =
    R"({"id":1,"folderId":2,"path":"/photos/a.jpg","name":"a.jpg","ext":"jpg","size":100,"mtimeMs":1700000000000,)"
    R"("width":null,"height":null,"rating":0,"label":null,"fileId":"","missing":false,"title":null,"addedAtMs":5,)"
    R"("trashed":false,"durationMs":null,"companionOf":null,"quickHash":null})";

// The writer's type is deduced, so one helper serves writer functions that take different row
// types.
template <class T, class Write>
std::string one(const T& row, Write write) {
  return record_to_json(row, write);
}

// Folds both outcomes into one string so that a table can list inputs beside results. A refusal
// yields the error's display text, place included; a success gives just "accepted" and says
// nothing of the content read.
std::string registry_result(std::string_view text) {
  auto r = registry_from_json_text(text);
  return r ? "accepted" : r.error().display();
}

}  // namespace

TEST(LibraryRowWriters, ItemRowWritesAllNineteenKeys) {
  EXPECT_EQ(one(bare_item(), write_item_row), kBareItemJson);

  // Each optional now holds a value, and two of those values are easy to confuse with absence:
  // title "" must come out as "" and duration_ms 0 as 0, not as null.
  ItemRow full = bare_item();
  full.id = -9;
  // Holds quotes, a backslash and a newline. In the raw string below, \n is two characters, the
  // JSON escape, not a line break.
  full.path = "/p/\"q\"\\\n.jpg";
  full.width = 6000;
  full.height = 4000;
  full.rating = 5;
  full.label = "red";
  full.file_id = "dev:ino";
  full.missing = true;
  full.title = "";
  full.trashed = true;
  full.duration_ms = 0;
  full.companion_of = 7;
  full.quick_hash = "abc";
  EXPECT_EQ(
      one(full, write_item_row),
      R"({"id":-9,"folderId":2,"path":"/p/\"q\"\\\n.jpg","name":"a.jpg","ext":"jpg","size":100,)"
      R"("mtimeMs":1700000000000,"width":6000,"height":4000,"rating":5,"label":"red","fileId":"dev:ino",)"
      R"("missing":true,"title":"","addedAtMs":5,"trashed":true,"durationMs":0,"companionOf":7,"quickHash":"abc"})");
}

TEST(LibraryRowWriters, ListsAreArraysInGivenOrder) {
  EXPECT_EQ(item_rows_to_json({}), "[]");
  std::vector<ItemRow> rows{bare_item(), bare_item()};
  rows[1].id = 3;
  std::string second = kBareItemJson;
  // The first match is the row's own id, since folderId does not contain the quoted key "id". The
  // 6 is the length of "id":1 with its quotes.
  second.replace(second.find("\"id\":1"), 6, "\"id\":3");
  EXPECT_EQ(item_rows_to_json(rows), std::string("[") + kBareItemJson + "," + second + "]");
  std::vector<FolderRow> none;
  // The generic list writer has to agree with item_rows_to_json on an empty list: two brackets,
  // not null or an empty string.
  EXPECT_EQ(list_to_json(std::span<const FolderRow>(none), write_folder_row), "[]");
  // The text reads back as JSON.
  EXPECT_TRUE(json::parse_value(item_rows_to_json(rows)).has_value());
}

TEST(LibraryRowWriters, LibraryAndFolderRows) {
  EXPECT_EQ(one(LibraryListEntry{"00ff00ff00ff00ff", "Marlun", "/d/library.sqlite", true}, write_library_list_entry),
            R"({"key":"00ff00ff00ff00ff","name":"Marlun","path":"/d/library.sqlite","current":true})");
  // The values are positional: 12 comes out as itemCount, false as online, and the last one,
  // volume_name, is absent and written as null.
  FolderRow f{4, "/mnt/a", "a", 12, "dir", false, "network", std::nullopt};
  EXPECT_EQ(one(f, write_folder_row),
            R"({"id":4,"path":"/mnt/a","name":"a","itemCount":12,"kind":"dir","online":false,"volumeKind":"network",)"
            R"("volumeName":null})");
  f.volume_name = "NAS";
  // This writer starts with text already in it. The row must land after the x and take() must hand
  // back both, which shows that a row writer appends to the output instead of replacing it.
  json::Writer w(std::string("x"));
  write_folder_row(w, f);
  EXPECT_EQ(w.take(), R"(x{"id":4,"path":"/mnt/a","name":"a","itemCount":12,"kind":"dir","online":false,)"
                      R"("volumeKind":"network","volumeName":"NAS"})");
}

TEST(LibraryRowWriters, SmartFolderTagGroupAndVirtualFolderRows) {
  SmartFolderRow s{3, std::nullopt, "Best", false, std::nullopt, 0, 0};
  EXPECT_EQ(one(s, write_smart_folder_row),
            R"({"id":3,"parentId":null,"name":"Best","isGroup":false,"rules":null,"sortOrder":0,"itemCount":0})");
  s.parent_id = 1;
  // The rule tree is embedded as a JSON object, not as a quoted string, and the unsigned 4 stays
  // an integer.
  s.rules = SmartNode{SmartNode::Rule{"rating", "gte", json::Value(std::uint64_t{4})}};
  s.item_count = 17;
  EXPECT_EQ(one(s, write_smart_folder_row),
            R"({"id":3,"parentId":1,"name":"Best","isGroup":false,)"
            R"("rules":{"kind":"rule","field":"rating","op":"gte","value":4},"sortOrder":0,"itemCount":17})");

  EXPECT_EQ(one(TagGroupRow{2, "People", std::nullopt, 1}, write_tag_group_row),
            R"({"id":2,"name":"People","color":null,"sortOrder":1})");
  // The sort order is signed, so a negative one must keep its sign.
  EXPECT_EQ(one(TagGroupRow{2, "People", "blue", -1}, write_tag_group_row),
            R"({"id":2,"name":"People","color":"blue","sortOrder":-1})");

  // Just id and name are set, so the first expectation also pins the struct's defaults: an empty
  // tag list gives [] and an empty description gives "", while parentId, color and icon give null.
  VFolderRow v;
  v.id = 8;
  v.name = "Trip";
  EXPECT_EQ(one(v, write_vfolder_row),
            R"({"id":8,"parentId":null,"name":"Trip","sortOrder":0,"itemCount":0,"color":null,"icon":null,)"
            R"("description":"","quickAccess":false,"autoTags":[],"showSubfolderContent":false})");
  v.parent_id = 2;
  v.color = "green";
  v.icon = "star";
  v.description = "d";
  v.quick_access = true;
  v.auto_tags = {"a", "b"};
  v.show_subfolder_content = true;
  v.item_count = 3;
  EXPECT_EQ(one(v, write_vfolder_row),
            R"({"id":8,"parentId":2,"name":"Trip","sortOrder":0,"itemCount":3,"color":"green","icon":"star",)"
            R"("description":"d","quickAccess":true,"autoTags":["a","b"],"showSubfolderContent":true})");
}

TEST(LibraryRowWriters, DirectoryTreeAndDuplicateGroups) {
  // Three levels deep, so the writer has to recurse: photos holds 2024 and misc, and 2024 holds
  // jan. A leaf still writes children as [], and siblings keep the given order.
  DirTreeNode root{"", "photos", 3, {{"2024", "2024", 2, {{"2024/jan", "jan", 1, {}}}}, {"misc", "misc", 0, {}}}};
  EXPECT_EQ(one(root, write_dir_tree_node), R"({"relPath":"","name":"photos","itemCount":3,"children":[)"
                                            R"({"relPath":"2024","name":"2024","itemCount":2,"children":[)"
                                            R"({"relPath":"2024/jan","name":"jan","itemCount":1,"children":[]}]},)"
                                            R"({"relPath":"misc","name":"misc","itemCount":0,"children":[]}]})");
  // Ids stay in the given order, 12 before 3; a writer that sorted them would fail here.
  EXPECT_EQ(one(DuplicateGroup{"similar-12", {12, 3}}, write_duplicate_group),
            R"({"hash":"similar-12","itemIds":[12,3]})");
  EXPECT_EQ(one(DuplicateGroup{"", {}}, write_duplicate_group), R"({"hash":"","itemIds":[]})");
}

TEST(LibraryRowWriters, CommentsWithAndWithoutARegion) {
  // The coordinates are floats, and 0.1f has to print as 0.1. Widened to double before printing,
  // it would come out as 0.10000000149011612.
  EXPECT_EQ(json::to_json(CommentRow{4, "hi", marlun::CommentRegion{0.1f, 0.2f, 0.3f, 0.4f}, 17}),
            R"({"id":4,"text":"hi","rect":[0.1,0.2,0.3,0.4],"createdMs":17})");
  EXPECT_EQ(json::to_json(CommentRow{5, "", std::nullopt, 0}), R"({"id":5,"text":"","rect":null,"createdMs":0})");
  // Whole numbers are accepted for the float coordinates.
  const auto region = json::Codec<marlun::CommentRegion>::read(*json::parse_value("[1,2,3,4]"), json::Source());
  ASSERT_TRUE(region.has_value());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(*region, (marlun::CommentRegion{1, 2, 3, 4}));
}

TEST(LibraryRowWriters, ItemDetailWithoutExtras) {
  // With nothing known, exif is still written as an object with seven null members, whereas an
  // absent primary is a bare null.
  ItemDetail d;
  d.item = bare_item();
  EXPECT_EQ(one(d, write_item_detail),
            std::string(R"({"item":)") + kBareItemJson +
                R"(,"note":"","url":"","tags":[],"vfolders":[],"palette":[],"createdMs":null,"viewedAtMs":null,)"
                R"("exif":{"camera":null,"lens":null,"focalMm":null,"aperture":null,"shutter":null,"iso":null,)"
                R"("takenAt":null},"primary":null})");
}

TEST(LibraryRowWriters, ItemDetailWithEveryField) {
  ItemDetail d;
  d.item = bare_item();
  d.note = "n";
  d.url = "https://x";
  d.tags = {"a"};
  d.vfolders = {{5, "V"}};
  // JSON has no NaN, so the third ratio must come out as null while its rgb is kept.
  d.palette = {{{1, 2, 255}, 0.25f}, {{0, 0, 0}, 0.1f}, {{9, 9, 9}, std::numeric_limits<float>::quiet_NaN()}};
  d.created_ms = 10;
  d.viewed_at_ms = -1;
  d.exif.camera = "Cam";
  d.exif.lens = "Lens";
  d.exif.focal_mm = 35.5;
  // 8.0 must keep its fraction in the text, while the integer iso 100 is written without one.
  d.exif.aperture = 8.0;
  d.exif.shutter = "1/250";
  d.exif.iso = 100;
  d.exif.taken_at = "2024:01:01 10:00:00";
  d.primary = std::array<std::uint8_t, 3>{10, 20, 30};
  EXPECT_EQ(
      one(d, write_item_detail),
      std::string(R"({"item":)") + kBareItemJson +
          R"(,"note":"n","url":"https://x","tags":["a"],"vfolders":[{"id":5,"name":"V"}],)"
          R"("palette":[{"rgb":[1,2,255],"ratio":0.25},{"rgb":[0,0,0],"ratio":0.1},{"rgb":[9,9,9],"ratio":null}],)"
          R"("createdMs":10,"viewedAtMs":-1,"exif":{"camera":"Cam","lens":"Lens","focalMm":35.5,"aperture":8.0,)"
          R"("shutter":"1/250","iso":100,"takenAt":"2024:01:01 10:00:00"},"primary":[10,20,30]})");
}

// ---- Registry ----

TEST(RegistryRecord, ReadsTheDocument) {
  // Covers line breaks and indentation, an unknown key whose nested value has to be skipped, and
  // entries with name and path in either order.
  auto r = registry_from_json_text(
      "{\n  \"current\": \"/d/libraries/a.sqlite\",\n  \"libraries\": [\n    {\n      \"name\": \"A\",\n"
      "      \"path\": \"/d/libraries/a.sqlite\",\n      \"extra\": {\"x\": [1]}\n    },\n"
      "    {\"path\": \"/d/library.sqlite\", \"name\": \"Marlun\"}\n  ]\n}\n");
  // ASSERT rather than EXPECT, because the lines below dereference r; the size check guards the
  // indexing in the same way.
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->current, std::filesystem::path("/d/libraries/a.sqlite"));
  ASSERT_EQ(r->libraries.size(), 2u);
  EXPECT_EQ(r->libraries[0], (Registry::Entry{"A", "/d/libraries/a.sqlite"}));
  EXPECT_EQ(r->libraries[1], (Registry::Entry{"Marlun", "/d/library.sqlite"}));

  // A missing current and a null one both read as the default Registry.
  EXPECT_EQ(registry_from_json_text(R"({"libraries":[]})").value(), Registry{});
  EXPECT_EQ(registry_from_json_text(R"({"current":null,"libraries":[],"other":{"a":1}})").value(), Registry{});
  // The array form goes by position: current then libraries, and within an entry name then path.
  EXPECT_EQ(registry_from_json_text(R"([null,[["n","/p"]]])").value().libraries,
            (std::vector<Registry::Entry>{{"n", "/p"}}));
}

TEST(RegistryRecord, RefusalsCarryTheirPlace) {
  struct Case {
    const char* text;
    const char* result;
  };
  // Columns count from 1 and give the last character looked at when the fault was noticed. In the
  // first case the absence of libraries is certain at the closing brace, column 16. A duplicate
  // key is reported at the closing quote of its second occurrence: the second "libraries" spans
  // columns 17 to 27, so 27. Empty input has no character, hence column 0.
  const Case cases[] = {
      {R"({"current":"/x"})", "missing field `libraries` at line 1 column 16"},
      {R"({"current":5,"libraries":[]})", "invalid type: integer `5`, expected path string at line 1 column 12"},
      {R"({"libraries":5})", "invalid type: integer `5`, expected a sequence at line 1 column 14"},
      {R"({"libraries":[{"path":"/a"},{"name":"b","path":"/b"}]})", "missing field `name` at line 1 column 27"},
      {R"({"libraries":[{}]})", "missing field `name` at line 1 column 16"},
      {R"({"libraries":[{"name":"b"}]})", "missing field `path` at line 1 column 26"},
      {R"({"libraries":[{"name":"b","path":null}]})", "invalid type: null, expected path string at line 1 column 37"},
      {R"({"libraries":[{"name":"b","path":"/a\u0000b"}]})",
       "invalid value: string \"/a\\0b\", expected a path without NUL bytes at line 1 column 44"},
      {R"({"libraries":[],"libraries":[]})", "duplicate field `libraries` at line 1 column 27"},
      {R"({"libraries":[{"name":"a","name":"b","path":"/p"}]})", "duplicate field `name` at line 1 column 32"},
      {"{\"libraries\":[]}\nx", "trailing characters at line 2 column 1"},
      {"{\"libraries\":[]} {}", "trailing characters at line 1 column 18"},
      {"\xEF\xBB\xBF{\"libraries\":[]}", "expected value at line 1 column 1"},
      {R"([null])", "invalid length 1, expected struct Registry with 2 elements at line 1 column 6"},
      {R"([null,[],1])", "trailing characters at line 1 column 10"},
      {R"({"libraries":[["n"]]})", "invalid length 1, expected struct Entry with 2 elements at line 1 column 19"},
      {"true", "invalid type: boolean `true`, expected struct Registry at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_result(c.text), c.result) << c.text;
  // A NUL byte does not end the document: it is refused where it stands.
  using namespace std::string_literals;
  // The s suffix builds a std::string of full length. As a plain char pointer the text would end
  // at the NUL, and the valid document before it would be accepted. That object takes 16
  // characters, so the NUL is at column 17.
  EXPECT_EQ(registry_result("{\"libraries\":[]}\0{\"current\":5}"s), "trailing characters at line 1 column 17");
  // Here the NUL sits inside the object, where a comma or the closing brace is due, so the message
  // differs from the one above.
  EXPECT_EQ(registry_result("{\"libraries\":[]\0}"s), "expected `,` or `}` at line 1 column 16");
}
