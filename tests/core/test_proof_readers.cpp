/*
 * Runs the readers that turn SQLite rows of proof albums, rounds, photos and merge data into
 * structs, and pins their column order, NULL handling and error texts. Most tests prepare a
 * statement on an in-memory connection, pass it with a reader to collect_rows or call a collect
 * function of its own, and compare the whole vector. Readers go by column position, so a SELECT of
 * plain literals can stand in for a table; column names matter only in error messages. Three tests
 * use a library file in a temporary directory instead, so that real tables, defaults and joins
 * take part. The last test leaves SQL aside and checks how a photo reference is taken from a JSON
 * object.
 */
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"
#include "core/json/value.hpp"
#include "tests/support/db_helpers.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;
using db::Connection;
using db::SqlValue;

namespace {

// The empty default suits tests whose SELECTs consist of literals and need no tables.
Connection mem(std::string_view setup = {}) { return marlun::testing::memory_db(setup); }
db::Statement prep(Connection& c, std::string_view sql) { return marlun::testing::prepared(c, sql); }
using marlun::testing::err_text;
using marlun::testing::u8;

// The column order is the contract with next_proof_photo_row, which reads by position. The LEFT
// JOINs keep a photo whose item is gone, and COALESCE turns the NULL from the absent item into 1,
// so such a photo counts as missing. The id breaks ties between equal sort orders.
constexpr std::string_view kPhotoListing =
    "SELECT p.id, p.album_id, p.item_id, f.path, i.rel_path, COALESCE(i.missing,1), p.remote_id, p.quick_hash,"
    " p.file_name, p.sort_order, p.state, p.error, p.attempts, p.variants_json"
    " FROM proof_photos p LEFT JOIN items i ON i.id=p.item_id LEFT JOIN folders f ON f.id=i.folder_id"
    " WHERE p.album_id=? ORDER BY p.sort_order, p.id";

// Three photos for three situations: 100 has its item, 101 loses it, and 102 points at an item
// marked missing in a folder whose path ends in a slash. The DELETE has to come last, because
// photo 101 must first be linked to item 11 for the tests to see that link become empty.
constexpr std::string_view kLibrarySetup =
    "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1,'/photos','photos',0),(2,'/mnt/card/','card',0);"
    "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing)"
    " VALUES(10,1,'sub/a.jpg','a.jpg','jpg',1,1,0,0),(11,1,'gone.jpg','gone.jpg','jpg',1,1,0,0),"
    "       (12,2,'b.jpg','b.jpg','jpg',1,1,0,1);"
    "INSERT INTO proof_albums(id, server_url, title, settings_json, created_ms) VALUES(1,'https://x','Wedding','{}',0);"
    "INSERT INTO proof_photos(id, album_id, item_id, remote_id, quick_hash, file_name, sort_order, updated_ms,"
    "  applied_picked, applied_tags_json, base_rating)"
    " VALUES(100,1,10,'r1','h1','a.jpg',0,0,1,'[\"Picked\",\"Print\"]',3),"
    "       (101,1,11,NULL,'h2','gone.jpg',1,0,0,'[]',NULL),"
    "       (102,1,12,'r3','h3','b.jpg',2,0,0,'oops',NULL);"
    "DELETE FROM items WHERE id=11;";

}  // namespace

TEST(ProofReaders, PhotoListingJoinsPathAndMarksLostItemsMissing) {
  marlun::testing::TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  auto setup = (*lib)->write([](Connection& c) { return c.execute_batch(kLibrarySetup); });
  ASSERT_TRUE(setup) << setup.error().display();

  auto photos = (*lib)->read([](Connection& c) -> Result<std::vector<ProofPhoto>> {
    auto st = TRY(c.prepare_cached(kPhotoListing));
    // Binds album 1, the only one the setup creates.
    TRY_VOID(st.bind_args(1));
    return collect_rows(st, next_proof_photo_row);
  });
  ASSERT_TRUE(photos) << photos.error().display();
  ASSERT_EQ(photos->size(), 3u);

  const auto& present = (*photos)[0];
  EXPECT_EQ(present.item_id, 10);
  // The path is put together from the folder's path and the item's relative path: "/photos" and
  // "sub/a.jpg", with a separator added between them.
  EXPECT_EQ(present.path, "/photos/sub/a.jpg");
  EXPECT_FALSE(present.missing);
  EXPECT_EQ(present.remote_id, "r1");
  EXPECT_EQ(present.state, "queued");
  EXPECT_EQ(present.attempts, 0);
  EXPECT_FALSE(present.error);
  // The listing selects no twin columns, so the reader leaves both twin fields empty.
  EXPECT_TRUE(present.twin_item_ids.empty());
  EXPECT_FALSE(present.twin_jpeg_path);

  const auto& lost = (*photos)[1];
  EXPECT_EQ(lost.id, 101);
  EXPECT_FALSE(lost.item_id);
  // With no item there is neither a folder path nor a relative path to join, so the path stays
  // empty rather than becoming a bare separator.
  EXPECT_FALSE(lost.path);
  EXPECT_TRUE(lost.missing);
  EXPECT_FALSE(lost.remote_id);

  // No doubled separator after a folder path that ends in one; a missing file keeps its path.
  EXPECT_EQ((*photos)[2].path, "/mnt/card/b.jpg");
  // The flag comes from the item itself here, whereas for photo 101 it came from the COALESCE.
  EXPECT_TRUE((*photos)[2].missing);
}

TEST(ProofReaders, MatchRowsCarryTheAppliedState) {
  marlun::testing::TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  ASSERT_TRUE((*lib)->write([](Connection& c) { return c.execute_batch(kLibrarySetup); }));
  auto rows = (*lib)->read([](Connection& c) -> Result<std::vector<ProofPhotoRow>> {
    // The first five columns identify the photo; the seven from base_rating on form the applied
    // state, in the order read_applied_state expects.
    auto st = TRY(c.prepare_cached(
        "SELECT id, item_id, remote_id, quick_hash, file_name, base_rating, applied_rating, applied_picked,"
        " applied_label, applied_tags_json, note_comment_id, applied_note FROM proof_photos WHERE album_id=?"
        " ORDER BY sort_order, id"));
    TRY_VOID(st.bind_args(1));
    return collect_rows(st, next_proof_photo_match_row);
  });
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 3u);
  // The setup gives photo 100 a base rating, the picked flag and two tags. The other parts of the
  // state read as empty, and the applied note as an empty string.
  EXPECT_EQ(
      (*rows)[0],
      (ProofPhotoRow{100, 10, "r1", "h1", "a.jpg",
                     ProofAppliedState{3, std::nullopt, true, std::nullopt, {"Picked", "Print"}, std::nullopt, ""}}));
  EXPECT_FALSE((*rows)[1].item_id);
  EXPECT_TRUE((*rows)[2].applied.applied_tags.empty());  // "oops" is not an array, the row still reads
}

// The tags column is free text, so a damaged value must cost only the tags and not the row.
TEST(ProofReaders, AppliedTagsTextsThatAreNotStringArraysGiveNoTags) {
  using V = std::vector<std::string>;
  struct Case {
    std::string json;
    V tags;
  };
  // Whitespace around the array is accepted, but any other text after it voids the value: "
  // [\"a\"] x" gives no tags, not "a". An array holding something other than strings, such as [1],
  // gives none either.
  const Case cases[] = {
      {"[]", {}},
      {"[\"a\",\"b\"]", {"a", "b"}},
      {" [\"a\"] \n", {"a"}},
      {" [\"a\"] x", {}},
      {"", {}},
      {"null", {}},
      {"[1]", {}},
      {"{}", {}},
  };
  // The state columns are declared without a type, so SQLite stores each value in the type it was
  // given.
  auto c =
      mem("CREATE TABLE twins(photo_id INTEGER, item_id INTEGER, name TEXT, base_rating, applied_rating,"
          " applied_picked, applied_label, applied_tags_json, note_comment_id, applied_note);");
  auto ins = prep(c, "INSERT INTO twins VALUES(1, ?, 'n', 2, NULL, 1, 'red', ?, 7, 'note')");
  // The case index is stored as item_id, and the query below sorts by it, so row i belongs to case
  // i.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(ins.execute(static_cast<std::int64_t>(i), cases[i].json));
  auto st = prep(c, "SELECT * FROM twins ORDER BY item_id");
  // The state starts at column 3, after photo_id, item_id and name.
  auto states = st.collect([](db::Row r) { return read_applied_state(r, 3); });
  ASSERT_TRUE(states) << err_text(states);
  ASSERT_EQ(states->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*states)[i].applied_tags, cases[i].tags) << "json: " << cases[i].json;
    // Comparing the whole state shows that unreadable tags leave the ratings, label and note
    // around them intact.
    EXPECT_EQ((*states)[i], (ProofAppliedState{2, std::nullopt, true, "red", cases[i].tags, 7, "note"}));
  }
}

TEST(ProofReaders, FlagsAreTrueForAnyNonZeroInteger) {
  // An untyped column converts nothing, so the text '1' and the real 1.0 inserted later keep their
  // types and reach the reader as such.
  auto c = mem("CREATE TABLE t(v); INSERT INTO t VALUES(0),(1),(2),(-1);");
  // The flag sits third in the state, so with a start offset of 0 it is column 2, the index named
  // in the last error below.
  auto picked = prep(c, "SELECT NULL, NULL, v AS applied_picked, NULL, '[]', NULL, '' FROM t ORDER BY rowid");
  auto states = picked.collect([](db::Row r) { return read_applied_state(r, 0); });
  ASSERT_TRUE(states) << err_text(states);
  std::vector<bool> got;
  for (const auto& s : *states) got.push_back(s.applied_picked);
  EXPECT_EQ(got, (std::vector<bool>{false, true, true, true}));

  // The rowid makes the names tag1 to tag4, which ties each result to the value inserted in that
  // place.
  auto starred = prep(c, "SELECT 'tag' || rowid, v AS starred FROM t ORDER BY rowid");
  auto tags = collect_tag_starred_rows(starred);
  ASSERT_TRUE(tags) << err_text(tags);
  EXPECT_EQ(*tags, (std::vector<TagStarredRow>{{"tag1", false}, {"tag2", true}, {"tag3", true}, {"tag4", true}}));

  // Runs the same statement again over the changed table. Text that looks like a number is
  // refused, not converted, and the four good rows before it do not rescue the collection.
  ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES('1');"));
  EXPECT_EQ(err_text(collect_tag_starred_rows(starred)), "sqlite: Invalid column type Text at index: 1, name: starred");
  // The text row has to go first, or it would fail the query before the real number is reached.
  ASSERT_TRUE(c.execute_batch("DELETE FROM t WHERE typeof(v)='text'; INSERT INTO t VALUES(1.0);"));
  EXPECT_EQ(err_text(picked.collect([](db::Row r) { return read_applied_state(r, 0); })),
            "sqlite: Invalid column type Real at index: 2, name: applied_picked");
}

// The row has nine fields, and a query may add a tenth column just to sort by. The reader must not
// look at it, whatever its type.
TEST(ProofReaders, RegionRowNeverReadsItsOrderingColumn) {
  auto c = mem();
  // NULL, text, real, blob and integer: one value for each SQLite storage class.
  for (const char* tenth : {"NULL", "'x'", "1.5", "x'00'", "7"}) {
    auto st = prep(c, std::string("SELECT 'r1', NULL, 0, 0.5, 1, 0.25, 'ellipse', 'look', NULL, ") + tenth);
    auto r = collect_rows(st, next_proof_region_row);
    ASSERT_TRUE(r) << tenth << ": " << err_text(r);
    // The coordinates 0 and 1 are integers in the SELECT and come out as 0.0 and 1.0, so whole
    // numbers are accepted where a real is read.
    EXPECT_EQ(
        *r, (std::vector<ItemProofRegion>{{"r1", std::nullopt, 0.0, 0.5, 1.0, 0.25, "ellipse", "look", std::nullopt}}))
        << tenth;
  }
  // Accepting integers does not extend to NULL: a region without its first coordinate is an error.
  // The alias gives the message a column name to show.
  auto bad = prep(c, "SELECT 'r1', 4, NULL AS x, 0, 0, 0, 'ellipse', '', 'ann', 1");
  EXPECT_EQ(err_text(collect_rows(bad, next_proof_region_row)),
            "sqlite: Invalid column type Null at index: 2, name: x");
}

// The value 2 in show_subfolder_content and is_group must come back as 2. A reader that went
// through bool, as the flag readers above do, would turn it into 1 and change the data in a merge.
TEST(ProofReaders, MergeRowsKeepStoredIntegers) {
  auto c =
      mem("CREATE TABLE vfolders(id, parent_id, name, sort_order, description, import_id, created_ms, color, icon,"
          " auto_tags, show_subfolder_content);"
          "INSERT INTO vfolders VALUES(1,NULL,'A',0,'',NULL,5,NULL,NULL,'[]',2);"
          "INSERT INTO vfolders VALUES(2,1,'B',1,'d','imp-2',6,'red','star','[\"x\"]',0);"
          "CREATE TABLE smart_folders(id, parent_id, name, is_group, rules_json, sort_order, created_ms);"
          "INSERT INTO smart_folders VALUES(1,NULL,'G',2,NULL,0,9),(2,1,'S',0,'{}',1,10);");
  // SELECT * hands over the columns in table order, so the CREATE TABLE above has to follow the
  // order the reader expects.
  auto v = prep(c, "SELECT * FROM vfolders ORDER BY id");
  auto vrows = collect_merge_vfolder_rows(v);
  ASSERT_TRUE(vrows) << err_text(vrows);
  EXPECT_EQ(*vrows, (std::vector<MergeVFolderRow>{
                        {1, std::nullopt, "A", 0, "", std::nullopt, 5, std::nullopt, std::nullopt, "[]", 2},
                        {2, 1, "B", 1, "d", "imp-2", 6, "red", "star", "[\"x\"]", 0}}));
  auto s = prep(c,
                "SELECT id, parent_id, name, is_group, rules_json, sort_order, created_ms FROM smart_folders"
                " ORDER BY id");
  auto srows = collect_merge_smart_folder_rows(s);
  ASSERT_TRUE(srows) << err_text(srows);
  EXPECT_EQ(*srows, (std::vector<MergeSmartFolderRow>{{1, std::nullopt, "G", 2, std::nullopt, 0, 9},
                                                      {2, 1, "S", 0, "{}", 1, 10}}));
}

TEST(ProofReaders, NullInRequiredTextFailsRowAndCollection) {
  // In both tables the first row is good and the second has a NULL in a text column that must be
  // filled: quick_hash for the photo, title for the album.
  auto c =
      mem("CREATE TABLE photos(id, album_id, item_id, path, rel_path, missing, remote_id, quick_hash, file_name,"
          " sort_order, state, error, attempts, variants_json);"
          "INSERT INTO photos VALUES(1,1,NULL,NULL,NULL,1,NULL,'h','a.jpg',0,'queued',NULL,0,NULL);"
          "INSERT INTO photos VALUES(2,1,NULL,NULL,NULL,1,NULL,NULL,'b.jpg',1,'queued',NULL,0,NULL);"
          "CREATE TABLE albums(id, title, settings_json);"
          "INSERT INTO albums VALUES(1,'Ok','{}'),(2,NULL,'{}');");
  auto photos = prep(c, "SELECT * FROM photos ORDER BY id");
  // One bad row fails the whole collection; the good first row is not returned on its own.
  EXPECT_EQ(err_text(collect_rows(photos, next_proof_photo_row)),
            "sqlite: Invalid column type Null at index: 7, name: quick_hash");
  // Calls the reader by hand. The failed collection left the statement ready to start over, so the
  // first call gives row 1. The second call meets the NULL and returns nothing; the error object
  // is what carries the failure, so a loop over the reader has to check it afterwards.
  RowError error;
  EXPECT_TRUE(next_proof_photo_row(photos, error));
  EXPECT_FALSE(next_proof_photo_row(photos, error));
  EXPECT_TRUE(error);
  // The steps by hand stopped in the middle of the result, so the statement is reset before the
  // test goes on with the connection.
  photos.reset();

  auto albums = prep(c, "SELECT id, title, settings_json FROM albums ORDER BY id");
  EXPECT_EQ(err_text(collect_rows(albums, next_proof_album_settings_row)),
            "sqlite: Invalid column type Null at index: 1, name: title");
}

TEST(ProofReaders, ValueListRowGivesEveryColumnInOrder) {
  auto c = mem();
  // Eleven columns that mix all five storage classes, with NULLs in between to show that no column
  // is skipped or shifted.
  auto st = prep(c,
                 "SELECT 1, NULL, 'two', 3.5, x'0a0b', NULL, -7, '', 0, NULL, 'last'"
                 " UNION ALL SELECT 2, 1, 'b', 0.0, x'', 'x', 0, 'y', 1, 2, 'z'");
  auto rows = collect_generic_value_rows(st);
  ASSERT_TRUE(rows) << err_text(rows);
  ASSERT_EQ(rows->size(), 2u);
  const ValueRow expected{
      SqlValue{std::int64_t{1}},      SqlValue{}, SqlValue{std::string("two")}, SqlValue{3.5},
      SqlValue{db::Blob{0x0a, 0x0b}}, SqlValue{}, SqlValue{std::int64_t{-7}},   SqlValue{std::string()},
      SqlValue{std::int64_t{0}},      SqlValue{}, SqlValue{std::string("last")}};
  // NULL and the empty string stay distinct: column 7 holds an empty string and column 9 an empty
  // SqlValue.
  EXPECT_EQ((*rows)[0], expected);
  EXPECT_EQ((*rows)[1].size(), 11u);

  // The byte ff cannot occur in UTF-8, and the CAST labels it as text without checking it. The
  // reader has to refuse it and name the column, although the first row is fine.
  auto bad = prep(c, "SELECT 1, 'fine' UNION ALL SELECT 2, CAST(x'ff' AS TEXT)");
  auto r = collect_generic_value_rows(bad);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().ends_with(" at index 1")) << r.error().display();
}

// Each block feeds literals to one reader or a related pair, usually with one row of NULLs and one
// of filled columns, to show which fields are optional.
TEST(ProofReaders, SmallReadersMapTheirColumns) {
  auto c = mem();
  {
    auto st = prep(c,
                   "SELECT 2, NULL, '', 4, 100, 200, NULL, '{\"photos\":[]}'"
                   " UNION ALL SELECT 3, 'Ann', 'hi', 0, 300, 400, 500, '{}'");
    auto r = collect_rows(st, next_proof_round_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<ProofRoundRow>{{2, std::nullopt, "", 4, 100, 200, std::nullopt, "{\"photos\":[]}"},
                                              {3, "Ann", "hi", 0, 300, 400, 500, "{}"}}));
  }
  {
    auto st = prep(c, "SELECT 1, NULL, NULL UNION ALL SELECT 2, 8, 'r'");
    auto r = collect_rows(st, next_proof_photo_item_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<ProofPhotoItemRow>{{1, std::nullopt, std::nullopt}, {2, 8, "r"}}));
    // The linked reader takes the same three columns as the one above but requires the item id, so
    // a NULL that gave an empty optional there is an error here.
    auto linked = prep(c, "SELECT 1, NULL AS item_id, NULL");
    EXPECT_EQ(err_text(collect_rows(linked, next_linked_proof_photo_row)),
              "sqlite: Invalid column type Null at index: 1, name: item_id");
    auto ok = prep(c, "SELECT 2, 8, NULL");
    // The remote id stays optional even for a linked photo.
    EXPECT_EQ(*collect_rows(ok, next_linked_proof_photo_row), (std::vector<LinkedProofPhotoRow>{{2, 8, std::nullopt}}));
  }
  {
    auto st = prep(c, "SELECT 'r1', NULL UNION ALL SELECT 'r2', 5");
    auto r = collect_rows(st, next_region_comment_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<RegionCommentRow>{{"r1", std::nullopt}, {"r2", 5}}));
  }
  {
    auto st = prep(c, "SELECT 4, 'final/A.jpg', 'A.jpg', 10, 20, NULL");
    auto r = collect_rows(st, next_final_candidate_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<FinalCandidateRow>{{4, "final/A.jpg", "A.jpg", 10, 20, std::nullopt}}));
  }
  {
    auto st = prep(c, "SELECT 7, NULL, 3, '/photos', 'a/b.jpg', 'b.jpg'");
    auto r = collect_rows(st, next_proof_photo_file_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<ProofPhotoFileRow>{{7, std::nullopt, 3, "/photos", "a/b.jpg", "b.jpg"}}));
  }
  {
    // Each coordinate is optional by itself: the first row lacks only its third. The integer 1 is
    // read as 1.0.
    auto st = prep(c, "SELECT 'note', 1, 0.5, NULL, 0.25, 99 UNION ALL SELECT 'plain', NULL, NULL, NULL, NULL, 100");
    auto r = collect_comment_rows(st);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r,
              (std::vector<MergeCommentRow>{{"note", 1.0, 0.5, std::nullopt, 0.25, 99},
                                            {"plain", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100}}));
  }
  {
    auto st = prep(c, "SELECT 5 UNION SELECT 3");
    auto r = collect_album_item_ids(st);
    ASSERT_TRUE(r) << err_text(r);
    // The expected ids are ascending although the query names 5 first.
    EXPECT_EQ(*r, (std::vector<std::int64_t>{3, 5}));
  }
}

TEST(ProofReaders, MergeFolderRowsFromALibrary) {
  marlun::testing::TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  ASSERT_TRUE((*lib)->write([](Connection& c) {
    // The rows go in with id 2 first, so the ascending result shows the effect of ORDER BY.
    // Neither kind nor volume_kind is given; the "dir" and "local" expected below come from the
    // library's own schema.
    return c.execute_batch(
        "INSERT INTO folders(id, path, name, added_at_ms, volume_key, volume_name)"
        " VALUES(2,'/b','b',0,'uuid:1','Card'),(1,'/a','a',0,NULL,NULL);");
  }));
  auto rows = (*lib)->read([](Connection& c) -> Result<std::vector<MergeFolderRow>> {
    auto st =
        TRY(c.prepare("SELECT id, path, name, kind, volume_key, volume_kind, volume_name FROM folders ORDER BY id"));
    return collect_merge_folder_rows(st);
  });
  ASSERT_TRUE(rows) << rows.error().display();
  // Folder 1 has neither a volume key nor a volume name, and both stay empty instead of turning
  // into empty strings.
  EXPECT_EQ(*rows, (std::vector<MergeFolderRow>{{1, "/a", "a", "dir", std::nullopt, "local", std::nullopt},
                                                {2, "/b", "b", "dir", "uuid:1", "local", "Card"}}));
}

// The result is a pair of photo id and display name. The id must be a string or there is no result
// at all; an unusable file name merely falls back to the id.
TEST(FindPhotoRefFields, PhotoIdAndCleanedFileName) {
  using json::Value;
  using Ref = std::pair<std::string, std::string>;
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"photoId", "p1"}})), Ref("p1", "p1"));
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"photoId", "p1"}, {"fileName", ""}})), Ref("p1", "p1"));
  // The outer space is trimmed and the tab inside becomes a space.
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"photoId", "p1"}, {"fileName", " a\tb "}})), Ref("p1", "a b"));
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"photoId", "p1"}, {"fileName", 5}})), Ref("p1", "p1"));
  // U+202E and U+202C change the direction in which text is shown and could disguise a name, so
  // they are removed along with the line break.
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"photoId", "p1"}, {"fileName", u8(u8"\u202Eevil\u202C.jpg\n")}})),
            Ref("p1", "evil.jpg"));
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"photoId", 5}})), std::nullopt);
  EXPECT_EQ(find_photo_ref_fields(Value::array({"p1"})), std::nullopt);
  // A file name alone identifies no photo.
  EXPECT_EQ(find_photo_ref_fields(Value::object({{"fileName", "a.jpg"}})), std::nullopt);
  EXPECT_EQ(find_photo_ref_fields(Value(nullptr)), std::nullopt);
}
