/*
 * Checks the edits a user makes to single items: texts, comments, trash, palette and colour, and
 * what the detail and camera lists read back. Each test starts with two plain items in one folder,
 * makes changes through the editing functions or by SQL, and then looks at the stored rows or the
 * returned values. Many checks compare the exact error text, so rewording a message breaks them.
 */
#include "core/editing/item_edits.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/item_comments.hpp"
#include "core/editing/item_detail.hpp"
#include "core/editing/item_names.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using testing::TestLibrary;

class ItemEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = lib_.folder("/photos");
    lib_.sql(
        fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES(1,{0},'a.jpg','a.jpg','jpg',1,1,1),(2,{0},'b.jpg','b.jpg','jpg',1,1,1)",
                    folder_));
  }
  // Reads one value through the library's read path. A failed query is recorded and gives T{}, so
  // a test that expects 0 doesn't pass by accident.
  template <class T>
  T scalar(std::string_view sql) {
    auto r = lib_.db->read([&](db::Connection& c) { return c.query_scalar<T>(sql); });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : T{};
  }

  TestLibrary lib_;
  std::int64_t folder_ = 0;
};

TEST_F(ItemEdits, TheSearchRowFollowsNameTitleNoteTagsLinkAndComments) {
  lib_.sql("INSERT INTO tags(id,name) VALUES(1,'Hà Nội'); INSERT INTO item_tags VALUES(1,1);");
  ASSERT_TRUE(set_item_title(*lib_.db, 1, "Đêm"));
  ASSERT_TRUE(set_item_text_field(*lib_.db, 1, ItemTextField::Url, "https://site.test"));
  ASSERT_TRUE(insert_comment(*lib_.db, 1, "Ảnh đẹp", std::nullopt));
  // The search words have no diacritics: dem must find Đêm, noi Hà Nội and anh Ảnh đẹp. Each query
  // names its column, so a text stored in the wrong one is noticed.
  for (const char* q :
       {"name_folded:a", "title_folded:dem", "tags_folded:noi", "url_folded:site", "comments_folded:anh"})
    EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH '{}'", q)), 1)
        << q;
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items_fts WHERE rowid=1"), 1) << "one row per item";
}

TEST_F(ItemEdits, UnchangedTextsWriteNothingAndUnknownItemsAreNotFound) {
  ASSERT_TRUE(set_item_title(*lib_.db, 1, std::nullopt));
  // A blank title counts as no title, and the item has none, so this is no change. The same holds
  // for the empty note.
  ASSERT_TRUE(set_item_title(*lib_.db, 1, " \t"));
  ASSERT_TRUE(set_item_text_field(*lib_.db, 1, ItemTextField::Note, ""));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(set_item_title(*lib_.db, 9, "x").error().display(), "not found: item 9");
  EXPECT_EQ(set_item_text_field(*lib_.db, 9, ItemTextField::Note, "x").error().display(), "not found: item 9");
  EXPECT_EQ(touch_item_viewed(*lib_.db, 9).error().display(), "not found: item 9");
  EXPECT_EQ(set_primary_rgb(*lib_.db, 9, Rgb8{1, 2, 3}).error().display(), "not found: item 9");
  // Even an empty palette must report an unknown item, while the same call for item 1 succeeds.
  EXPECT_EQ(save_item_palette(*lib_.db, 9, {}).error().display(), "not found: item 9");
  EXPECT_TRUE(save_item_palette(*lib_.db, 1, {}));
}

TEST_F(ItemEdits, TrashAndRestoreShareOneTimeAndSkipWhatTheyCannotChange) {
  // Item 1 is given twice and item 7 doesn't exist, so two items change and the count is 2.
  const std::int64_t ids[] = {1, 2, 1, 7};
  EXPECT_EQ(set_items_trashed(*lib_.db, ids, true).value(), 2u);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(DISTINCT trashed_at_ms) FROM items"), 1);
  // Must run before the restore, which adds events with a time of its own.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(DISTINCT at_ms) FROM events"), 1);
  EXPECT_EQ(set_items_trashed(*lib_.db, ids, false).value(), 2u);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE trashed_at_ms IS NOT NULL"), 0);
  // Kind and actor are joined without a separator, so trash by local reads trashlocal. Four events
  // show that the repeated and the unknown id added none.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(kind || actor, ',') FROM events"),
            "trashlocal,trashlocal,restorelocal,restorelocal");
}

TEST_F(ItemEdits, CommentChecksCountCharactersNotBytes) {
  std::string wide;
  // This letter takes two bytes in UTF-8, so the text has 10000 characters in 20000 bytes. It is
  // accepted, and one more letter makes 10001 and is refused.
  for (int i = 0; i < 10000; ++i) wide += "đ";
  EXPECT_TRUE(insert_comment(*lib_.db, 1, wide, std::nullopt));
  EXPECT_EQ(insert_comment(*lib_.db, 1, wide + "a", std::nullopt).error().display(),
            "invalid argument: comment longer than 10000 characters");
  // An ideographic space and a no-break space: blanks outside ASCII must count as empty too.
  EXPECT_EQ(insert_comment(*lib_.db, 1, "\u3000\u00a0", std::nullopt).error().display(),
            "invalid argument: comment is empty");
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(insert_comment(*lib_.db, 1, "x", CommentRegion{0, inf, 0, 0}).error().display(),
            "invalid argument: comment region has a non-finite number");
  EXPECT_EQ(delete_item_comment(*lib_.db, 77).error().display(), "not found: comment 77");
}

TEST_F(ItemEdits, DetailReadsPaletteAndPrimaryColourLeniently) {
  // Spaces around and inside the brackets are fine. A part above 255, a missing part, text after
  // the bracket or a fraction gives no colour at all rather than a clipped or partial one.
  const std::pair<const char*, std::optional<Rgb8>> primaries[] = {
      {"[255, 0, 16]", Rgb8{255, 0, 16}}, {" [1,2,3] ", Rgb8{1, 2, 3}},
      {"[256,0,0]", std::nullopt},        {"[1,2]", std::nullopt},
      {"[1,2,3]x", std::nullopt},         {"[1.5,2,3]", std::nullopt},
  };
  for (const auto& [text, want] : primaries) EXPECT_EQ(parse_primary_rgb(text), want) << text;

  const PaletteColor colors[] = {{{1, 2, 3}, 0.25f}};
  ASSERT_TRUE(save_item_palette(*lib_.db, 1, colors));
  // A palette that can't be parsed must give an empty one and leave the rest of the detail
  // readable.
  lib_.sql("UPDATE items SET palette_json='not json' WHERE id=2");
  // value() takes the result out of its error wrapper; what remains is itself empty for an unknown
  // item, as the check for item 99 shows.
  auto d1 = load_item_detail(*lib_.db, 1).value();
  ASSERT_TRUE(d1);
  EXPECT_EQ(d1->palette.size(), 1u);
  auto d2 = load_item_detail(*lib_.db, 2).value();
  ASSERT_TRUE(d2);
  EXPECT_TRUE(d2->palette.empty());
  EXPECT_FALSE(load_item_detail(*lib_.db, 99).value());
  ASSERT_TRUE(save_item_palette(*lib_.db, 1, {}));
  // An empty palette is stored as an empty JSON list, not as NULL.
  EXPECT_EQ(scalar<std::string>("SELECT palette_json FROM items WHERE id=1"), "[]");
}

TEST_F(ItemEdits, CameraNamesLeaveOutHiddenTrashedAndCompanionItems) {
  lib_.sql(
      fmt::format("UPDATE items SET camera='Sony' WHERE id=1; UPDATE items SET camera='sony' WHERE id=2;"
                  "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,camera,companion_of) "
                  "VALUES(3,{0},'c.raw','c.raw','arw',1,1,1,'Comp',1);",
                  folder_));
  // Sony and sony count as two names, so letter case is kept apart here. Comp belongs only to a
  // companion item and is left out.
  EXPECT_EQ(list_visible_camera_names(*lib_.db).value().size(), 2u);
  // Puts item 2 in a virtual folder whose lock is closed, which hides the item and with it the
  // only use of sony.
  lib_.sql(
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'L',0); INSERT INTO vfolder_items VALUES(1,2);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'h',0);");
  EXPECT_EQ(list_visible_camera_names(*lib_.db).value(), std::vector<std::string>{"Sony"});
}

}  // namespace
}  // namespace marlun
