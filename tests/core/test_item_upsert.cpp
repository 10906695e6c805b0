// The item row of one file, inserted or refreshed in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/paths/paths.hpp"
#include "core/scan/item_upsert.hpp"
#include "core/text/list_order.hpp"
#include "tests/core/scan_library.hpp"

namespace marlun {
namespace {

using testing::ScanLibrary;

// Joins the columns read from a file into one text, so that a single comparison covers them
// together. In SQL, || with a NULL operand yields NULL, hence the '-' for each of the twelve
// columns that may be unset; the last three flags stand bare and so have to hold a value.
constexpr const char* kDerived =
    "COALESCE(quick_hash,'-')||COALESCE(width,'-')||COALESCE(height,'-')||COALESCE(duration_ms,'-')||"
    "COALESCE(camera,'-')||COALESCE(lens,'-')||COALESCE(focal_mm,'-')||COALESCE(aperture,'-')||"
    "COALESCE(shutter,'-')||COALESCE(iso,'-')||COALESCE(taken_at,'-')||COALESCE(xmp_mtime_ms,'-')||"
    "exif_checked||read_failures||media_checked";
// The filled row below, read in kDerived order: q, 64, 48, '-' for the NULL duration, Cam, L,
// 50.5, 2.8, 0.01, 100, T, 9, then the flags 1, 1, 1.
constexpr const char* kFilled = "q6448-CamL50.52.80.01100T9111";
// Twelve dashes for twelve NULL columns, then the three flags back at 0.
constexpr const char* kReset = "------------000";

// An existing row (or none) and the file registered again: which row is
// updated and what its derived columns and flags become.
TEST(ItemUpsert, ExistingRowsAndTheirDerivedColumns) {
  struct Case {
    const char* name;
    std::string rows;  // extra rows of the folder, {0} the folder id
    std::string rel;   // the file as found now
    // The first two values are weighed against the stored size 10 and mtime_ms 20: {11, 20, ...}
    // is the grown file, {10, 21, ...} the touched one.
    FileIdentity identity;
    std::int64_t want_id;  // 0: a new row
    const char* want_derived;
    std::int64_t want_missing;
  };
  const std::string filled =
      "INSERT INTO items(id,folder_id,rel_path,path_key,name,ext,size,mtime_ms,added_at_ms,missing,quick_hash,width,"
      "height,duration_ms,camera,lens,focal_mm,aperture,shutter,iso,taken_at,xmp_mtime_ms,exif_checked,read_failures,"
      "media_checked,rating) VALUES({1},{0},'{2}',{3},'{2}','jpg',10,20,1,{4},'q',64,48,NULL,'Cam','L',50.5,2.8,0.01,"
      "100,'T',9,1,1,1,4);\n";
  // Formats the template with a literal {0} in the folder's place, because the folder gets its id
  // later, inside the loop. The key arrives with its own SQL quotes, so that a case can also pass
  // a bare NULL.
  auto row = [&](int id, const char* rel, const char* key, int missing) {
    return fmt::format(fmt::runtime(filled), "{0}", id, rel, key, missing);
  };
  const Case cases[] = {
      {"same size and time keep what was read",
       row(5, "a.jpg", "'a.jpg'", 1),
       "a.jpg",
       {10, 20, 1, 2, 0},
       5,
       kFilled,
       0},
      {"grown resets it", row(5, "a.jpg", "'a.jpg'", 0), "a.jpg", {11, 20, 1, 2, 0}, 5, kReset, 0},
      {"touched resets it", row(5, "a.jpg", "'a.jpg'", 0), "a.jpg", {10, 21, 1, 2, 0}, 5, kReset, 0},
      {"a row without a key is found by its path",
       row(5, "a.jpg", "NULL", 0),
       "a.jpg",
       {10, 20, 1, 2, 0},
       5,
       kFilled,
       0},
      {"present wins over missing",
       row(5, "./a.jpg", "'a.jpg'", 1) + row(9, "a.jpg", "'a.jpg'", 0),
       "a.jpg",
       {10, 20, 1, 2, 0},
       9,
       kFilled,
       0},
      {"lowest id among missing",
       row(7, "a.jpg", "'a.jpg'", 1) + row(9, "./a.jpg", "'a.jpg'", 1),
       "a.jpg",
       {10, 20, 1, 2, 0},
       7,
       kFilled,
       0},
      // Names that differ in letter case are two files here.
      {"another letter case is another file", row(5, "a.jpg", "'a.jpg'", 0), "A.jpg", {10, 20, 1, 2, 0}, 0, kReset, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library for each case, since the cases reuse the ids 5, 7 and 9.
    ScanLibrary lib;
    const auto folder = lib.add_folder("photos");
    lib.sql(fmt::format(fmt::runtime(c.rows), folder.id));
    const std::string rel = c.rel;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
    // name.
    const std::string name = rel.substr(rel.rfind('/') + 1);
    auto id = upsert_item_row(*lib.db, folder.id, make_path_key(rel), rel, name, "jpg", c.identity);
    ASSERT_TRUE(id) << id.error().display();
    if (c.want_id != 0)
      EXPECT_EQ(*id, c.want_id);
    else
      EXPECT_NE(*id, 5);
    EXPECT_EQ(lib.scalar<std::string>(fmt::format("SELECT {} FROM items WHERE id=?", kDerived), *id), c.want_derived);
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT missing FROM items WHERE id=?", *id), c.want_missing);
    // A row stored with a NULL key must have gained one by now: a NULL left in path_key would turn
    // the whole joined text into NULL.
    EXPECT_EQ(lib.scalar<std::string>("SELECT rel_path || '|' || name || '|' || path_key FROM items WHERE id=?", *id),
              rel + "|" + name + "|" + make_path_key(rel));
    // The user's data stays on a refreshed row.
    if (c.want_id != 0) {
      // 4 is the rating that the filled row was inserted with.
      EXPECT_EQ(lib.scalar<std::int64_t>("SELECT rating FROM items WHERE id=?", *id), 4);
    }
    // The search row follows the name as found now, every other column an
    // empty text as the other writers leave it.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items_fts WHERE rowid=? AND name_folded=?", *id,
                                       fmt::format("{}", name == "A.jpg" ? "a.jpg" : name)),
              1);
    // quote() turns an empty text into two quote marks and a NULL into the word NULL, so five
    // empty columns give exactly ten marks.
    EXPECT_EQ(lib.scalar<std::string>("SELECT quote(title_folded)||quote(note_folded)||quote(tags_folded)||"
                                      "quote(url_folded)||quote(comments_folded) FROM items_fts WHERE rowid=?",
                                      *id),
              "''''''''''");
  }
}

TEST(ItemUpsert, NameOrderIsStableForNamesEqualInLowerCase) {
  std::vector<std::string> names = {"beta", "Alpha", "alpha", "Ảnh", "ab", "a"};
  // A stable sort keeps names that compare equal in input order: "Alpha" stands before "alpha" in
  // the list and must stay there.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return cmp_lowercase_name(a, b); });
  // "ab" comes before "Alpha" because b sorts before l once case is ignored, and the accented name
  // lands after the plain ASCII ones.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "Alpha", "alpha", "beta", "Ảnh"}));
}

}  // namespace
}  // namespace marlun
