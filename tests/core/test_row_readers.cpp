/*
 * Checks the readers that turn SQLite result rows into typed records, along with two JSON helpers.
 * Most tests fill a small table, prepare a SELECT, pass the statement to a collect function, and
 * compare the whole list or the exact error text. A row reader returns an empty value both at the
 * end and on failure, and the error slot tells the two apart. The collect functions turn a filled
 * slot into a failed result and leave the statement ready to run again, so several tests change
 * the data and rerun the same statement. Columns are read by position, so the column order in each
 * SELECT matters as much as the values.
 */
#include <gtest/gtest.h>
#include <cmath>

#include "core/database/json_util.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/paths/paths.hpp"
#include "tests/support/db_helpers.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using db::Connection;
using db::SqlValue;

namespace {

// With the default empty setup the database has no tables, which is enough for SELECTs built from
// literals.
Connection mem(std::string_view setup = {}) { return marlun::testing::memory_db(setup); }
db::Statement prep(Connection& c, std::string_view sql) { return marlun::testing::prepared(c, sql); }
using marlun::testing::err_text;

}  // namespace

// ---- JSON helpers ----

TEST(JsonUtil, ValueFromStrAllowsOnlyJsonWhiteSpaceAfterTheValue) {
  struct Case {
    std::string text;
    bool ok;
  };
  // JSON white space is only space, tab, carriage return and line feed, so form feed and vertical
  // tab after the value are errors, as is a byte order mark before it. The byte 0xff can't occur
  // in UTF-8, so a string holding it is rejected too.
  const Case cases[] = {
      {"{\"a\":1}", true},
      {" \t\r\n[1, 2] \t\r\n", true},
      {"null", true},
      {"\"x\"", true},
      {"[1] x", false},
      {"[1][2]", false},
      {"", false},
      {"   ", false},
      {"[1]\f", false},
      {"[1]\v", false},
      {"\xEF\xBB\xBF[1]", false},
      {"[1,]", false},
      {"\"\xff\"", false},
      {"{\"a\":1", false},
      {"[1] // c", false},
  };
  for (const auto& c : cases) {
    auto v = core_json_value_from_str(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << "text: " << c.text;
    // The error is read only on the failed branch, because a result that holds a value has no
    // error to inspect.
    if (!v) {
      EXPECT_EQ(v.error().kind(), CoreError::Kind::Json);
    }
  }
  EXPECT_EQ(*core_json_value_from_str(" {\"a\":[1,\"b\"]}\n"),
            json::Value::object({{"a", json::Value::array({1, "b"})}}));
  // Integers keep all 64 bits.
  EXPECT_EQ(core_json_value_from_str("-9223372036854775808")->to_i64(), INT64_MIN);
}

TEST(JsonUtil, ParseAutoTags) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V tags;
  };
  // The result is all or nothing: one element that isn't a string, as in ["a",1], drops the good
  // tags as well. Order and duplicates are kept. The last literal is split because a hex escape
  // takes every hex digit that follows, so an "e" directly after \x9f would become part of the
  // escape.
  const Case cases[] = {
      {"[]", {}},
      {"[\"b\",\"a\",\"b\"]", {"b", "a", "b"}},
      {" [\"a\"] \n", {"a"}},
      {"[\"a\"] x", {}},
      {"", {}},
      {"null", {}},
      {"{}", {}},
      {"\"a\"", {}},
      {"[\"a\",1]", {}},
      {"[[\"a\"]]", {}},
      {"[\"a\"", {}},
      {"[\"Stra\xc3\x9f"
       "e\"]",
       {"Stra\xc3\x9f"
        "e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_auto_tags(c.text), c.tags) << "text: " << c.text;
}

// ---- Walks ----

TEST(RowReaders, EmptyResultGivesEmptyListAndStatementRunsAgain) {
  auto c = mem("CREATE TABLE t(name TEXT);");
  // The rows go in as b, a, so the ORDER BY is what makes the expected a, b order certain.
  auto st = prep(c, "SELECT name FROM t ORDER BY name");
  auto first = collect_text_column(st);
  ASSERT_TRUE(first) << err_text(first);
  EXPECT_TRUE(first->empty());
  // Reset after the walk: new rows show up on the next run of the same statement.
  ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES('b'),('a');"));
  auto second = collect_text_column(st);
  ASSERT_TRUE(second) << err_text(second);
  EXPECT_EQ(*second, (std::vector<std::string>{"a", "b"}));
  // The first run ended without rows and the second with two. Running once more with unchanged
  // data shows that a walk that returned rows can be repeated too.
  auto third = collect_text_column(st);
  EXPECT_EQ(*third, *second);
}

TEST(RowReaders, NullInRequiredColumnFailsWholeWalkEvenAfterGoodRows) {
  auto c =
      mem("CREATE TABLE v(id INTEGER, name TEXT, sort_order INTEGER, description TEXT, color TEXT, icon TEXT,"
          " auto_tags TEXT, show_subfolder_content INTEGER);"
          "INSERT INTO v VALUES(1,'a',0,'first',NULL,NULL,'[]',1);"
          "INSERT INTO v VALUES(2,'b',1,NULL,'red','star','[]',0);"
          "INSERT INTO v VALUES(3,'c',2,'third',NULL,NULL,'[]',1);");
  // sort_order places the row with the NULL description second, between two good ones, so the walk
  // has already read a row when it fails.
  auto st = prep(c,
                 "SELECT id, name, sort_order, description, color, icon, auto_tags, show_subfolder_content "
                 "FROM v ORDER BY sort_order, id");
  auto rows = collect_vfolder_children(st);
  // The row read before the failure isn't handed out: the caller gets either the full list or an
  // error.
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), CoreError::Kind::Sqlite);
  EXPECT_EQ(rows.error().display(), "sqlite: Invalid column type Null at index: 3, name: description");

  // The statement was reset; after the data is fixed the same statement reads everything.
  ASSERT_TRUE(c.execute_batch("UPDATE v SET description='' WHERE id=2;"));
  rows = collect_vfolder_children(st);
  ASSERT_TRUE(rows) << err_text(rows);
  ASSERT_EQ(rows->size(), 3u);
  // An empty description is a valid text and passes where NULL did not. The color and icon columns
  // may be NULL, as the other two rows show.
  EXPECT_EQ((*rows)[1], (VFolderChildRow{2, "b", 1, "", "red", "star", "[]", false}));
  EXPECT_EQ((*rows)[0].show_subfolder_content, true);
}

TEST(RowReaders, CallerDrivenLoopStopsAtFirstFailureWithErrorInSlot) {
  // The id column has no declared type, so '3' stays text. With INTEGER affinity SQLite would
  // convert it to the number 3 on insert and the walk would not fail.
  auto c = mem("CREATE TABLE t(id); INSERT INTO t VALUES(1),(2),('3'),(4);");
  auto st = prep(c, "SELECT id FROM t ORDER BY rowid");
  RowError error;
  std::vector<std::int64_t> seen;
  while (auto id = next_id_row(st, error)) seen.push_back(*id);
  // The loop ends at the text '3', so the 4 behind it is never read even though it is a good
  // integer.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));
  // The loop looks the same from outside whether rows ran out or one failed, so a caller has to
  // look at the slot after it.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "sqlite: Invalid column type Text at index: 0, name: id");
  // This loop is driven by hand and not by a collect function, so the test resets the statement
  // itself.
  st.reset();

  // A clean walk ends with the slot empty.
  auto clean = prep(c, "SELECT id FROM t WHERE typeof(id)='integer' ORDER BY rowid");
  RowError none;
  seen.clear();
  while (auto id = next_id_row(clean, none)) seen.push_back(*id);
  EXPECT_FALSE(none);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 4}));
}

TEST(RowReaders, StorageClassesAreCheckedStrictly) {
  struct Case {
    const char* sql;
    const char* error;  // nullptr: reads
  };
  // The storage class decides, not the value: 3.0 is a whole number and '12' looks like one, yet
  // both are refused. The alias supplies the column name that appears in the message.
  const Case cases[] = {
      {"SELECT 3.0 AS id", "sqlite: Invalid column type Real at index: 0, name: id"},
      {"SELECT '12' AS id", "sqlite: Invalid column type Text at index: 0, name: id"},
      {"SELECT NULL AS id", "sqlite: Invalid column type Null at index: 0, name: id"},
      {"SELECT x'01' AS id", "sqlite: Invalid column type Blob at index: 0, name: id"},
      {"SELECT 7 AS id", nullptr},
  };
  auto c = mem();
  for (const auto& k : cases) {
    auto st = prep(c, k.sql);
    auto r = collect_sibling_ids(st);
    if (k.error) {
      EXPECT_EQ(err_text(r), k.error) << k.sql;
    } else {
      ASSERT_TRUE(r) << k.sql << ": " << err_text(r);
      EXPECT_EQ(*r, (std::vector<std::int64_t>{7}));
    }
  }

  // Texts are not formatted from numbers, and must be valid UTF-8.
  auto num = prep(c, "SELECT 5 AS name");
  EXPECT_EQ(err_text(collect_text_column(num)), "sqlite: Invalid column type Integer at index: 0, name: name");
  // The bytes are "a" followed by 0xff. CAST relabels a blob as text without checking it, which is
  // how invalid UTF-8 gets into a text column here.
  auto bad = prep(c, "SELECT 1, CAST(x'61ff' AS TEXT)");
  auto r = collect_id_text_rows(bad);
  ASSERT_FALSE(r);
  // Only the end of the message is compared, which pins the failing column and leaves the wording
  // of the UTF-8 error open.
  EXPECT_TRUE(r.error().display().ends_with(" at index 1")) << r.error().display();

  // A reader that asks for a column the statement does not have.
  auto narrow = prep(c, "SELECT 1");
  // The id at index 0 reads fine. The text is then asked for at index 1, which a one-column
  // statement doesn't have.
  EXPECT_EQ(err_text(collect_id_text_rows(narrow)), "sqlite: Invalid column index: 1");
}

TEST(RowReaders, CommentRegionNeedsAllFourAndAcceptsIntegers) {
  // x, y, w and h have no declared type, so integers, reals and text are stored as given and the
  // reader meets each storage class unchanged.
  auto c =
      mem("CREATE TABLE comments(id INTEGER, text TEXT, x, y, w, h, created_ms INTEGER);"
          "INSERT INTO comments VALUES(1,'all',0.25,0.5,0.125,0.75,100);"
          "INSERT INTO comments VALUES(2,'ints',0,1,1,0,200);"
          "INSERT INTO comments VALUES(3,'no h',0.1,0.2,0.3,NULL,300);"
          "INSERT INTO comments VALUES(4,'only x',0.1,NULL,NULL,NULL,400);"
          "INSERT INTO comments VALUES(5,'none',NULL,NULL,NULL,NULL,500);"
          "INSERT INTO comments VALUES(6,'huge',1e300,0.1,0.1,0.1,600);");
  auto st = prep(c, "SELECT id, text, x, y, w, h, created_ms FROM comments ORDER BY id");
  auto rows = collect_rows(st, next_comment_row);
  ASSERT_TRUE(rows) << err_text(rows);
  ASSERT_EQ(rows->size(), 6u);
  // These fractions are sums of powers of two, so they convert to float exactly and can be
  // compared with plain equality.
  EXPECT_EQ((*rows)[0], (CommentRow{1, "all", CommentRegion{0.25f, 0.5f, 0.125f, 0.75f}, 100}));
  EXPECT_EQ((*rows)[1].region, (CommentRegion{0.f, 1.f, 1.f, 0.f}));
  // x, y and w are present but h is NULL, which drops the whole region. The row itself is still
  // returned, since a missing region is not an error.
  EXPECT_FALSE((*rows)[2].region);
  EXPECT_FALSE((*rows)[3].region);
  EXPECT_FALSE((*rows)[4].region);
  EXPECT_EQ((*rows)[4].created_ms, 500);
  // 1e300 is beyond the float range, which ends near 3.4e38, so narrowing gives infinity. The row
  // is kept and the value is not clamped.
  EXPECT_TRUE(std::isinf((*rows)[5].region->x));

  ASSERT_TRUE(c.execute_batch("INSERT INTO comments VALUES(7,'text x','0.5',0.1,0.1,0.1,700);"));
  // NULL in a coordinate only removes the region, but text fails the walk, so the six good rows
  // ahead of it are lost too.
  EXPECT_EQ(err_text(collect_rows(st, next_comment_row)), "sqlite: Invalid column type Text at index: 2, name: x");
}

TEST(RowReaders, EventPayloadThatDoesNotParseIsNull) {
  auto c = mem("CREATE TABLE events(kind TEXT, payload_json TEXT, at_ms INTEGER, actor TEXT);");
  struct Case {
    std::string payload;
    json::Value expected;
  };
  // A null expected value covers every payload that can't be parsed as one complete JSON value,
  // including a good object with something after it.
  const Case cases[] = {
      {"{\"from\":1,\"to\":[\"a\"]}", json::Value::object({{"from", 1}, {"to", json::Value::array({"a"})}})},
      {"  3 \r\n\t", 3},
      {"not json", nullptr},
      {"{\"a\":1} x", nullptr},
      {"{\"a\":1}{}", nullptr},
      {"", nullptr},
  };
  auto ins = prep(c, "INSERT INTO events VALUES('rating', ?, ?, 'local')");
  // at_ms is set to the case index, so ordering by it returns the rows in the same order as the
  // cases and the two can be compared by position.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    ASSERT_TRUE(ins.execute(cases[i].payload, static_cast<std::int64_t>(i)));
  auto st = prep(c, "SELECT kind, payload_json, at_ms, actor FROM events ORDER BY at_ms");
  auto rows = collect_rows(st, next_event_row);
  ASSERT_TRUE(rows) << err_text(rows);
  ASSERT_EQ(rows->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*rows)[i].payload, cases[i].expected) << cases[i].payload;
    EXPECT_EQ((*rows)[i].kind, "rating");
    EXPECT_EQ((*rows)[i].at_ms, static_cast<std::int64_t>(i));
    EXPECT_EQ((*rows)[i].actor, "local");
  }

  // Only the columns themselves can fail the row.
  ASSERT_TRUE(c.execute_batch("INSERT INTO events VALUES('x', 'null', 99, NULL);"));
  // The payload 'null' is valid JSON, so the NULL actor at index 3 is the only cause of the
  // failure.
  EXPECT_EQ(err_text(collect_rows(st, next_event_row)), "sqlite: Invalid column type Null at index: 3, name: actor");
}

TEST(RowReaders, VFolderTreeRowParsesAutoTags) {
  // The query is SELECT *, so the declaration order of this table is the column order the reader
  // sees. Moving a column here would break the expected indexes.
  auto c =
      mem("CREATE TABLE v(id, parent_id, name, sort_order, n, color, icon, description, qa, auto_tags, ssc);"
          "INSERT INTO v VALUES(1,NULL,'Top',0,5,'red',NULL,'d',0,'[\"sea\",\"sun\"]',1);"
          "INSERT INTO v VALUES(2,1,'Child',3,0,NULL,'star','',2,'[1]',0);"
          "INSERT INTO v VALUES(3,1,'Odd',4,0,NULL,NULL,'',-1,'oops',7);");
  auto st = prep(c, "SELECT * FROM v ORDER BY id");
  auto rows = collect_rows(st, next_vfolder_tree_row);
  ASSERT_TRUE(rows) << err_text(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0],
            (VFolderRow{1, std::nullopt, "Top", 0, 5, "red", std::nullopt, "d", false, {"sea", "sun"}, true}));
  // The tag text '[1]' is valid JSON but holds no string, so the tags come out empty and the row
  // is still read. The quick access value 2 reads as true.
  EXPECT_EQ((*rows)[1], (VFolderRow{2, 1, "Child", 3, 0, std::nullopt, "star", "", true, {}, false}));
  // Flags are true for any value other than zero: -1 here, and 7 for show_subfolder_content.
  EXPECT_TRUE((*rows)[2].quick_access);
  EXPECT_TRUE((*rows)[2].auto_tags.empty());
  EXPECT_TRUE((*rows)[2].show_subfolder_content);

  // The stored auto_tags text is still a required text.
  ASSERT_TRUE(c.execute_batch("INSERT INTO v VALUES(4,NULL,'n',0,0,NULL,NULL,'',0,NULL,1);"));
  // Unreadable tag text is tolerated, but a NULL at index 9 fails the whole walk.
  EXPECT_EQ(err_text(collect_rows(st, next_vfolder_tree_row)),
            "sqlite: Invalid column type Null at index: 9, name: auto_tags");
}

TEST(RowReaders, ScanItemRowIgnoresDeviceOnlyWhenAsked) {
  // dev has no declared type, so it can hold text, which shows whether the reader touches that
  // column at all. The first row has no path_key, so COALESCE in the query falls back to rel_path.
  auto c =
      mem("CREATE TABLE items(path_key TEXT, rel_path TEXT, id INTEGER, size INTEGER, mtime_ms INTEGER, dev, inode,"
          " missing INTEGER);"
          "INSERT INTO items VALUES(NULL,'Sub/IMG_1.JPG',1,100,1000,'not a number',77,0);"
          "INSERT INTO items VALUES('sub/img_2.jpg','Sub/IMG_2.JPG',2,200,2000,5,78,3);");
  auto st = prep(c,
                 "SELECT COALESCE(path_key, rel_path), rel_path, id, size, mtime_ms, dev, inode, missing "
                 "FROM items ORDER BY id");
  // The lambda fixes the third argument, because collect_rows calls a reader with just the
  // statement and the error slot.
  auto network = collect_rows(st, [](db::Statement& s, RowError& e) { return next_scan_item_row(s, e, true); });
  ASSERT_TRUE(network) << err_text(network);
  ASSERT_EQ(network->size(), 2u);
  // Key and stored path are equal here, so the separate path field stays empty and rel_path()
  // still returns the right text. dev is 0 because it was ignored, while inode 77 is read as
  // usual.
  EXPECT_EQ((*network)[0], (ScanItemRow{"Sub/IMG_1.JPG", std::nullopt, 1, 100, 1000, 0, 77, false}));
  EXPECT_EQ((*network)[0].rel_path(), "Sub/IMG_1.JPG");
  EXPECT_EQ((*network)[1].key, make_path_key("sub/img_2.jpg"));
  EXPECT_EQ((*network)[1].rel_path(), "Sub/IMG_2.JPG");
  // The stored device is the good integer 5, but it is ignored as well, so the flag applies to
  // every row and not only to unreadable ones.
  EXPECT_EQ((*network)[1].dev, 0);
  EXPECT_TRUE((*network)[1].missing);

  // Same statement and data with the flag off: dev is now read, and the text in the first row
  // fails the walk.
  auto local = collect_rows(st, [](db::Statement& s, RowError& e) { return next_scan_item_row(s, e, false); });
  EXPECT_EQ(err_text(local), "sqlite: Invalid column type Text at index: 5, name: dev");
  ASSERT_TRUE(c.execute_batch("INSERT INTO items VALUES(NULL,'Sub//./IMG_3.JPG',3,300,3000,1,79,0);"));
  auto spelled = collect_rows(st, [](db::Statement& s, RowError& e) { return next_scan_item_row(s, e, true); });
  ASSERT_TRUE(spelled) << err_text(spelled);
  ASSERT_EQ(spelled->size(), 3u);
  // The key is cleaned up, with the doubled slash and the "." segment removed, while rel_path()
  // keeps the stored spelling. Both are needed: one to compare, the other to name the path as
  // recorded.
  EXPECT_EQ((*spelled)[2].key, "Sub/IMG_3.JPG");
  EXPECT_EQ((*spelled)[2].rel_path(), "Sub//./IMG_3.JPG");
  ASSERT_TRUE(c.execute_batch("DELETE FROM items WHERE id=3;"));
  // With an integer in place of the text, the strict reading that failed above can succeed and
  // return the stored devices.
  ASSERT_TRUE(c.execute_batch("UPDATE items SET dev=9 WHERE id=1;"));
  local = collect_rows(st, [](db::Statement& s, RowError& e) { return next_scan_item_row(s, e, false); });
  ASSERT_TRUE(local) << err_text(local);
  EXPECT_EQ((*local)[0].dev, 9);
  EXPECT_EQ((*local)[1].dev, 5);
}

TEST(RowReaders, SmallRecordsReadTheirColumns) {
  auto c = mem();
  {
    auto st = prep(c, "SELECT 4, 'Beach', 2 UNION ALL SELECT 5, 'Alps', 1");
    auto r = collect_rows(st, next_vfolder_sibling_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<VFolderSibling>{{4, "Beach", 2}, {5, "Alps", 1}}));
  }
  {
    // The last column may be NULL and then reads as an empty optional, not as 0.
    auto st = prep(c, "SELECT 1, 'IMG.CR3', 'cr3', 2, NULL UNION ALL SELECT 2, 'IMG.XMP', 'xmp', 0, 1");
    auto r = collect_rows(st, next_companion_candidate_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r,
              (std::vector<CompanionCandidate>{{1, "IMG.CR3", "cr3", 2, std::nullopt}, {2, "IMG.XMP", "xmp", 0, 1}}));
  }
  {
    // The fourth column becomes a flag, so 5 reads as true and 0 as false. The parent in the
    // second column and the rules text in the fifth may be NULL.
    auto st = prep(c, "SELECT 3, NULL, 'Group', 5, NULL, 2 UNION ALL SELECT 4, 3, 'Red', 0, '{\"all\":[]}', 0");
    auto r = collect_rows(st, next_smart_folder_row);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<SmartFolderDbRow>{{3, std::nullopt, "Group", true, std::nullopt, 2},
                                                 {4, 3, "Red", false, "{\"all\":[]}", 0}}));
  }
  {
    auto st = prep(c, "SELECT NULL UNION ALL SELECT '{\"any\":[]}'");
    auto r = collect_child_rules_json(st);
    ASSERT_TRUE(r) << err_text(r);
    // A NULL is kept as an empty entry and not skipped, so the list has one entry for each row.
    EXPECT_EQ(*r, (std::vector<std::optional<std::string>>{std::nullopt, "{\"any\":[]}"}));
    auto bad = prep(c, "SELECT 1 AS rules_json");
    EXPECT_EQ(err_text(collect_child_rules_json(bad)),
              "sqlite: Invalid column type Integer at index: 0, name: rules_json");
  }
  {
    auto st = prep(c, "SELECT 9, 'Trip' UNION ALL SELECT 3, 'Home'");
    auto r = collect_item_vfolders(st);
    ASSERT_TRUE(r) << err_text(r);
    EXPECT_EQ(*r, (std::vector<IdText>{{9, "Trip"}, {3, "Home"}}));
  }
}

TEST(RowReaders, ColumnInfoOfARealTable) {
  auto c = mem("CREATE TABLE items(id INTEGER PRIMARY KEY, rel_path TEXT NOT NULL, extra);");
  auto st = prep(c, "SELECT name, type FROM pragma_table_info(?)");
  ASSERT_TRUE(st.bind_args("items"));
  auto r = collect_rows(st, next_column_info_row);
  ASSERT_TRUE(r) << err_text(r);
  // A column declared without a type reports an empty string, not NULL, so it passes as a required
  // text.
  EXPECT_EQ(*r, (std::vector<ColumnInfo>{{"id", "INTEGER"}, {"rel_path", "TEXT"}, {"extra", ""}}));
}

TEST(RowReaders, IdSetHoldsEachIdOnce) {
  auto c = mem("CREATE TABLE s(id); INSERT INTO s VALUES(3),(1),(3),(2);");
  auto st = prep(c, "SELECT id FROM s");
  auto ids = collect_id_set(st);
  ASSERT_TRUE(ids) << err_text(ids);
  // Four rows give three ids because 3 is stored twice. The set has no order, so the query needs
  // no ORDER BY.
  EXPECT_EQ(*ids, (std::unordered_set<std::int64_t>{1, 2, 3}));

  auto empty = prep(c, "SELECT id FROM s WHERE 0");
  EXPECT_TRUE(collect_id_set(empty)->empty());

  ASSERT_TRUE(c.execute_batch("INSERT INTO s VALUES(2.5);"));
  // Building a set is as strict as building a list: the 2.5 discards the ids already gathered.
  EXPECT_EQ(err_text(collect_id_set(st)), "sqlite: Invalid column type Real at index: 0, name: id");
}

TEST(RowReaders, ColumnValueWalksEveryColumnAsStored) {
  auto c = mem();
  // One literal for each SQLite storage class: null, integer, real, text and blob.
  auto st = prep(c, "SELECT NULL, -5, 2.5, 'tëxt', x'00ff'");
  // The first check is on the step itself and the dereferenced value says whether a row is ready.
  // The row is used before the reset further down, since it refers to the statement's current
  // position.
  ASSERT_TRUE(*st.step());
  auto row = st.row();
  RowError error;
  int column = 0;
  std::vector<SqlValue> values;
  while (auto v = next_column_value(row, column, error)) values.push_back(std::move(*v));
  EXPECT_FALSE(error);
  // The reader moves this index forward itself. It ends at the column count, and with an empty
  // error slot that means the end of the row.
  EXPECT_EQ(column, 5);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_TRUE(values[0].is_null());
  EXPECT_EQ(values[1], SqlValue{std::int64_t{-5}});
  EXPECT_EQ(values[2], SqlValue{2.5});
  EXPECT_EQ(values[3], SqlValue{std::string("tëxt")});
  EXPECT_EQ(values[4], (SqlValue{db::Blob{0x00, 0xff}}));
  st.reset();

  // 0xc3 opens a two-byte UTF-8 sequence, but nothing follows it, so the second column is not
  // valid text.
  auto bad = prep(c, "SELECT 1, CAST(x'c3' AS TEXT), 3");
  ASSERT_TRUE(*bad.step());
  auto bad_row = bad.row();
  RowError bad_error;
  // The index still holds 5 from the first walk and would start past the end of this three-column
  // row.
  column = 0;
  values.clear();
  while (auto v = next_column_value(bad_row, column, bad_error)) values.push_back(std::move(*v));
  // Only the 1 was read. The walk stops at the bad text, so the 3 after it is never reached.
  EXPECT_EQ(values.size(), 1u);
  ASSERT_TRUE(bad_error);
  EXPECT_TRUE(bad_error->display().ends_with(" at index 1")) << bad_error->display();
}

// Real queries against a fresh library.
TEST(RowReaders, LibraryTagGroupsAndFolderItems) {
  // Declared before the library so that it is destroyed after it, since locals go away in reverse
  // order and the database file lives in this directory.
  marlun::testing::TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  auto r = (*lib)->write([](Connection& c) -> Status {
    // Folders and virtual folders are inserted before the rows that refer to them, so the batch
    // also works with foreign keys enforced.
    TRY_VOID(c.execute_batch(
        "INSERT INTO tag_groups(id, name, color, sort_order) VALUES(1,'People',NULL,2),(2,'Places','blue',1);"
        "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1,'/photos','photos',0);"
        "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms)"
        " VALUES(10,1,'a.jpg','a.jpg','jpg',1,1,0),(11,1,'b.jpg','b.jpg','jpg',1,1,0);"
        "INSERT INTO vfolders(id, name, created_ms) VALUES(5,'Trip',0),(6,'Home',0);"
        "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(6,10),(5,11),(5,10);"));
    return {};
  });
  ASSERT_TRUE(r) << r.error().display();
  auto groups = (*lib)->read([](Connection& c) -> Result<std::vector<TagGroupRow>> {
    auto st = TRY(c.prepare_cached("SELECT id, name, color, sort_order FROM tag_groups ORDER BY sort_order, id"));
    return collect_tag_group_rows(st);
  });
  ASSERT_TRUE(groups) << groups.error().display();
  // Places comes first because its sort_order is 1 against 2 for People, although its id is
  // higher.
  EXPECT_EQ(*groups, (std::vector<TagGroupRow>{{2, "Places", "blue", 1}, {1, "People", std::nullopt, 2}}));

  auto pairs = (*lib)->read([](Connection& c) -> Result<std::vector<VFolderItemPair>> {
    // The pairs were inserted as (6,10), (5,11), (5,10). Sorting by both columns gives a fixed
    // order to compare with.
    auto st = TRY(c.prepare_cached("SELECT vfolder_id, item_id FROM vfolder_items ORDER BY vfolder_id, item_id"));
    return collect_vfolder_item_pairs(st);
  });
  ASSERT_TRUE(pairs) << pairs.error().display();
  EXPECT_EQ(*pairs, (std::vector<VFolderItemPair>{{5, 10}, {5, 11}, {6, 10}}));

  auto names = (*lib)->read([](Connection& c) -> Result<std::vector<IdText>> {
    auto st = TRY(c.prepare_cached("SELECT id, rel_path FROM items ORDER BY id"));
    return collect_id_text_rows(st);
  });
  ASSERT_TRUE(names) << names.error().display();
  EXPECT_EQ(*names, (std::vector<IdText>{{10, "a.jpg"}, {11, "b.jpg"}}));
}
