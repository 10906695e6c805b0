// The library merge as a whole: which files it takes as a source and how it
// reads their items, its progress and pages, the backup it takes first, the
// indexes and settings of a large merge, and sources made to deceive it.
#include <sys/stat.h>

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folders.hpp"
#include "core/merge/item_merge.hpp"
#include "core/merge/merge_source.hpp"
#include "tests/core/merge_fixture.hpp"
#include "tests/support/counting_workers.hpp"
#include "tests/support/processes.hpp"

namespace marlun {
namespace {

using namespace merge_test;
using testing::fixed_clock;

// ---- Relative paths ----

TEST(SafeRelativePath, OnlySlashSeparatesAndDotDotEscapes) {
  // Only a forward slash separates here, so backslashes and drive letters are ordinary parts of a
  // name. Two dots escape only as a whole component: a/../b.jpg is refused though it ends inside
  // the folder, while ..a, a.. and a/... pass. Empty components and single dots in the middle are
  // accepted.
  const std::pair<const char*, bool> cases[] = {
      {"", false},         {"/x.jpg", false},   {"../x.jpg", false}, {"a/../b.jpg", false}, {"a/..", false},
      {"..", false},       {"x.jpg", true},     {"a//b.jpg", true},  {"./a.jpg", true},     {"a/./b", true},
      {"..a/b.jpg", true}, {"a../b.jpg", true}, {"\\x.jpg", true},   {"C:x.jpg", true},     {"C:\\x.jpg", true},
      {"..\\x.jpg", true}, {"a/.../b", true},
  };
  for (const auto& [path, safe] : cases) EXPECT_EQ(is_safe_relative_path(path), safe) << path;
}

// ---- Opening the source ----

TEST_F(MergeTest, SourceRefusals) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Only the start is compared, so the cases with the bare prefixes "io: " and "sqlite: " leave
    // the rest of the message open.
    std::string error_prefix;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "io: "},
      {"empty", [](const fs::path& p) { testing::write_file(p, ""); }, "invalid argument: not a Marlun Studio library"},
      {"version 0",
       [](const fs::path& p) {
         auto c = writer_connection(p);
         exec(c, "CREATE TABLE items(id INTEGER PRIMARY KEY);");
       },
       "invalid argument: not a Marlun Studio library"},
      {"version 2", [](const fs::path& p) { make_source(p, 2, ""); },
       "invalid argument: source library schema v2 is too old, open it once in this app to upgrade it first"},
      {"version 9",
       [](const fs::path& p) {
         // This file is given no tables, yet the error speaks of the version: a version that is
         // too new is reported before missing tables are.
         auto c = writer_connection(p);
         exec(c, "PRAGMA user_version=9;");
       },
       "database schema version 9 is newer than this app supports"},
      {"not a database", [](const fs::path& p) { testing::write_file(p, std::string(4096, 'x')); }, "sqlite: "},
  };
  for (const Case& c : cases) {
    const fs::path p = tmp_ / (std::string(c.name) + ".sqlite");
    c.make(p);
    auto src = open_merge_source(target(), p);
    ASSERT_FALSE(src) << c.name;
    EXPECT_TRUE(src.error().display().starts_with(c.error_prefix)) << c.name << ": " << src.error().display();
    // The whole merge must stop at the same refusal as the opening of the source does.
    auto merged = merge_library_into(threads_, target(), p, [](auto, auto) {});
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().display().starts_with(c.error_prefix)) << c.name;
  }
  // Nothing was backed up for a source that was refused.
  EXPECT_TRUE(files_starting(tmp_ / "t", "backup-merge-").empty());
}

TEST_F(MergeTest, TheTargetByAnotherPathIsTheSameLibrary) {
  fs::create_symlink(tmp_ / "t", tmp_ / "link");
  // The same file is reached through a single dot, through a linked folder and through a step up
  // and down again, so comparing the path texts would not find the match.
  for (const fs::path& p : {tmp_ / "t" / "." / "target.sqlite", tmp_ / "link" / "target.sqlite",
                            tmp_ / "t" / ".." / "t" / "target.sqlite"}) {
    auto src = open_merge_source(target(), p);
    ASSERT_FALSE(src) << p;
    EXPECT_EQ(src.error().display(), "invalid argument: same library") << p;
  }
}

TEST_F(MergeTest, EveryAcceptedVersionOpens) {
  // The accepted range begins at 3, since version 2 is refused as too old in the refusal test, and
  // the opened source reports the version of its own file.
  for (int v = 3; v <= 7; ++v) {
    const fs::path p = tmp_ / fmt::format("v{}.sqlite", v);
    make_source(p, v, "");
    auto src = open_merge_source(target(), p);
    ASSERT_TRUE(src) << v << ": " << src.error().display();
    EXPECT_EQ(src->version, v);
  }
}

// ---- The item query ----

struct ColumnCase {
  const char* name;
  int version;
  std::string sql;
  std::string error;  // empty: the query builds
};

TEST_F(MergeTest, ItemQueryMakesUpForOlderColumns) {
  // Version 3 has neither the EXIF columns nor the checked flag.
  make_source(source(), 3,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s','s',1);\n" + item_sql(1, 1, "a.jpg"));
  auto src = open_merge_source(target(), source());
  ASSERT_TRUE(src);
  // The query is fitted to the columns this file really has and fills in for those it lacks, so
  // the reader finds its 40 columns even in a version 3 file.
  auto sql = build_source_item_select(*src);
  ASSERT_TRUE(sql) << sql.error().display();
  auto st = src->conn.prepare(*sql);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->bind_args(0));
  ASSERT_TRUE(*st->step());
  const db::Row row = st->row();
  ASSERT_EQ(row.column_count(), 40);
  EXPECT_EQ(*row.text(3), "a.jpg");
  EXPECT_EQ(row.type(2), db::ValueType::Null);
  // Columns 0 to 2 come before the named ones, so the name at index i is column i + 3: rel_path at
  // index 0 is column 3, and import_id at index 21 is column 24. An unknown name gives -1.
  auto at = [&](std::string_view col) {
    for (std::size_t i = 0; i < kSourceItemColumns.size(); ++i)
      if (kSourceItemColumns[i] == col) return static_cast<int>(i + 3);
    return -1;
  };
  // The checked flag and the failure count come out as 0 and not as null, while EXIF values that
  // the file cannot supply come out as null.
  EXPECT_EQ(*row.i64(at("exif_checked")), 0);
  EXPECT_EQ(*row.i64(at("read_failures")), 0);
  EXPECT_EQ(row.type(at("lens")), db::ValueType::Null);
  EXPECT_EQ(row.type(at("iso")), db::ValueType::Null);
  EXPECT_EQ(at("rel_path"), 3);
  EXPECT_EQ(at("import_id"), 24);
}

TEST_F(MergeTest, LegacyImportColumns) {
  // An items table of its own making: older import names, no companion column.
  const std::string base =
      "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT, name TEXT, kind TEXT, volume_key TEXT, "
      "volume_kind TEXT, volume_name TEXT);\n"
      "PRAGMA user_version=3;\n";
  // In the first two cases a lone text column with a name ending in _id is taken as import_id;
  // folder_id is an integer and no candidate. The second column's name holds a double quote, so
  // the query has to quote it by doubling. With two candidates, the lower-case type counting as
  // text too, the query is refused and no guess is made.
  const ColumnCase cases[] = {
      {"one", 0,
       base + "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER, rel_path TEXT, batch_id TEXT);\n"
              "INSERT INTO items VALUES(1,1,'a.jpg','B-1');",
       ""},
      {"quoted", 0,
       base + "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER, rel_path TEXT, \"we\"\"ird_id\" TEXT);\n"
              "INSERT INTO items VALUES(1,1,'a.jpg','B-1');",
       ""},
      {"two", 0,
       base + "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER, rel_path TEXT, a_id TEXT, b_id text);",
       "invalid argument: items: more than one column could be import_id"},
  };
  for (const ColumnCase& c : cases) {
    const fs::path p = tmp_ / (std::string(c.name) + ".sqlite");
    auto conn = writer_connection(p);
    exec(conn, c.sql);
    auto src = open_merge_source(target(), p);
    // Opening succeeds even with two candidates: the ambiguity is reported only when the query is
    // built.
    ASSERT_TRUE(src) << c.name;
    auto sql = build_source_item_select(*src);
    if (!c.error.empty()) {
      ASSERT_FALSE(sql) << c.name;
      EXPECT_EQ(sql.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(sql) << c.name << ": " << sql.error().display();
    auto st = src->conn.prepare(*sql);
    ASSERT_TRUE(st) << *sql;
    ASSERT_TRUE(st->bind_args(0));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->row().text(24), "B-1") << c.name;
    EXPECT_EQ(st->row().type(2), db::ValueType::Null) << c.name;
  }
}

TEST_F(MergeTest, TwoImportCandidatesFailAtTheFolderStepAfterBackupAndTags) {
  auto c = writer_connection(source());
  // Only the items table is ambiguous; folders, tags and version are in order, so the merge gets
  // past the opening, the backup and the tags before it fails.
  exec(c,
       "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT, name TEXT, kind TEXT, volume_key TEXT, "
       "volume_kind TEXT, volume_name TEXT);\n"
       "CREATE TABLE tags(id INTEGER PRIMARY KEY, name TEXT, starred INTEGER);\n"
       "INSERT INTO tags VALUES(1,'Beach',0);\n"
       "CREATE TABLE items(id INTEGER PRIMARY KEY, folder_id INTEGER, rel_path TEXT, a_id TEXT, b_id TEXT);\n"
       "INSERT INTO folders VALUES(1,'/s','s','dir',NULL,'local',NULL);\n"
       "INSERT INTO items VALUES(1,1,'a.jpg','x','y');\n"
       "PRAGMA user_version=4;");
  auto r = merge();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: items: more than one column could be import_id");
  EXPECT_EQ(files_starting(tmp_ / "t", "backup-merge-").size(), 1u);
  // What was written before the failure stays: the steps are not one transaction, so Beach is in
  // the target while folders and items are still empty.
  EXPECT_EQ(texts(target(), "SELECT name FROM tags"), std::vector<std::string>{"Beach"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 0);
}

// ---- The driver ----

TEST_F(MergeTest, EmptySourceReportsZeroOfZeroTwice) {
  // An empty source still yields two calls, one at the start and one at the end, so a listener
  // sees the merge finish.
  make_source(source(), kSchemaVersion, "");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = merge(&calls);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, MergeReport{});
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
}

TEST_F(MergeTest, ItemsArriveInPagesOf500) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/nowhere/s','s',1);\n";
  // 1234 items make two full pages and a last one of 234.
  for (int i = 1; i <= 1234; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = merge(&calls);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 1234u);
  // One call at the start, one after each page with the running total, and a last one that repeats
  // the end value.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {0, 1234}, {500, 1234}, {1000, 1234}, {1234, 1234}, {1234, 1234}}));
  // The folder is not on this computer: its items wait for it, not missing.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE missing=0"), 1234);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1234);
}

// A merged folder that is offline here shows the items the library holds for
// it; a file gone from a folder that is here is missing, and not counted.
TEST_F(MergeTest, AnOfflineFoldersItemsAreCountedAndAFileGoneFromAFolderHereIsMissing) {
  // Only a.jpg is put on disk, so of the two items in this folder gone.jpg is the missing one; the
  // other folder of the source does not exist here at all.
  const fs::path here = tmp_ / "here";
  fs::create_directories(here);
  testing::write_file(here / "a.jpg", "a");
  std::string sql = fmt::format(
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/nowhere/card','card',1),(2,'{}','here',2);\n",
      here.string());
  for (int i = 1; i <= 3; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
  sql += item_sql(4, 2, "a.jpg") + item_sql(5, 2, "gone.jpg");
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // Missing items are added all the same, so the count is 5: three from the absent folder and two
  // from the present one.
  EXPECT_EQ(r->items_added, 5u);
  EXPECT_EQ(texts(target(), "SELECT rel_path || '|' || missing FROM items ORDER BY rel_path"),
            (std::vector<std::string>{"a.jpg|0", "gone.jpg|1", "p1.jpg|0", "p2.jpg|0", "p3.jpg|0"}));
  auto folders = list_source_folders(target());
  ASSERT_TRUE(folders) << folders.error().display();
  ASSERT_EQ(folders->size(), 2u);
  for (const FolderRow& f : *folders) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(f.item_count, f.path == "/nowhere/card" ? 3 : 1);
  }
}

TEST_F(MergeTest, BackupHoldsThePreMergeTargetUnderAFreeName) {
  exec(target(), "INSERT INTO tags(name) VALUES('before');");
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name) VALUES('after');");
  // Both the plain name and the first numbered one are taken; the clock stands still.
  const fs::path dir = tmp_ / "t";
  testing::write_file(dir / fmt::format("backup-merge-{}.sqlite", fixed_clock()), "taken");
  testing::write_file(dir / fmt::format("backup-merge-{}-1.sqlite", fixed_clock()), "taken");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  const fs::path backup = dir / fmt::format("backup-merge-{}-2.sqlite", fixed_clock());
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(testing::read_file(dir / fmt::format("backup-merge-{}.sqlite", fixed_clock())), "taken");
  struct stat st {};
  ASSERT_EQ(::stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto copy = open_readonly_source(backup);
  ASSERT_TRUE(copy);
  auto st2 = copy->prepare("SELECT name FROM tags ORDER BY name");
  // The backup has only the tag from before, which shows that it was taken before the merge wrote
  // its own.
  EXPECT_EQ(*st2->collect([](db::Row row) { return row.text(0); }), std::vector<std::string>{"before"});
  EXPECT_EQ(texts(target(), "SELECT name FROM tags ORDER BY name"), (std::vector<std::string>{"after", "before"}));
  // No half-written copy is left beside it.
  EXPECT_TRUE(files_starting(dir, ".backup-merge-").empty());
}

TEST_F(MergeTest, BackupThatCannotBeWrittenStopsTheMergeBeforeAnyChange) {
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name) VALUES('after');");
  // The copy's working name is taken by a folder that cannot be removed.
  const fs::path blocker = tmp_ / "t" / fmt::format(".backup-merge-{}-{}.partial", fixed_clock(), ::getpid());
  // The file inside is what keeps the folder from being removed as an empty one would be.
  testing::write_file(blocker / "keep", "x");
  auto r = merge();
  ASSERT_FALSE(r);
  // The source's tag must not arrive: without a backup the merge may not touch the target.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tags"), 0);
  EXPECT_TRUE(files_starting(tmp_ / "t", "backup-merge-").empty());
  EXPECT_TRUE(fs::exists(blocker / "keep"));
}

TEST_F(MergeTest, WorkingCopiesOfAKilledBackupAreRemovedAtTheNextMerge) {
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name) VALUES('after');");
  const fs::path dir = tmp_ / "t";
  // The id of a process that has ended marks a copy as abandoned; the id of this process marks it
  // as in use.
  const pid_t gone = testing::ended_process_id();
  enum class Kind { File, Folder, Link };
  struct Case {
    std::string name;
    Kind kind;
    bool stays;
  };
  // A name goes only if it is .backup-merge-, digits, a dash, the id of an ended process and
  // .partial, with at most one of SQLite's -journal, -wal or -shm after it, and if it is a plain
  // file. An empty id, 0 and an id too large for a process are not taken as ended.
  const Case cases[] = {
      {fmt::format(".backup-merge-1773057600000-{}.partial", gone), Kind::File, false},
      {fmt::format(".backup-merge-5-{}.partial", gone), Kind::File, false},
      {fmt::format(".backup-merge-5-{}.partial-journal", gone), Kind::File, false},
      {fmt::format(".backup-merge-6-{}.partial-journal", ::getpid()), Kind::File, true},
      // Opening the copy to mark it may leave SQLite's log and index beside it.
      {fmt::format(".backup-merge-6-{}.partial-wal", gone), Kind::File, false},
      {fmt::format(".backup-merge-6-{}.partial-shm", gone), Kind::File, false},
      {fmt::format(".backup-merge-6-{}.partial-wal", ::getpid()), Kind::File, true},
      {fmt::format(".backup-merge-6-{}.partial-wal.keep", gone), Kind::File, true},
      {fmt::format(".backup-merge-6-{}-journal", gone), Kind::File, true},
      // A merge that still runs keeps its copy.
      {fmt::format(".backup-merge-1773057600001-{}.partial", ::getpid()), Kind::File, true},
      // Only plain files under exactly our working name.
      {fmt::format(".backup-merge-7-{}.partial", gone), Kind::Folder, true},
      {fmt::format(".backup-merge-8-{}.partial", gone), Kind::Link, true},
      {fmt::format("backup-merge-9-{}.partial", gone), Kind::File, true},
      {fmt::format(".backup-merge-9-{}.partial.keep", gone), Kind::File, true},
      {fmt::format(".backup-merge-x9-{}.partial", gone), Kind::File, true},
      {fmt::format(".backup-merge-9-{}-1.partial", gone), Kind::File, true},
      {".backup-merge-9-.partial", Kind::File, true},
      {".backup-merge-9-0.partial", Kind::File, true},
      {".backup-merge-9-99999999999999.partial", Kind::File, true},
      {fmt::format(".backup-merge-{}.sqlite", gone), Kind::File, true},
  };
  // The link among the cases points here; neither the link nor its target may be removed.
  testing::write_file(tmp_ / "elsewhere", "x");
  for (const Case& c : cases) {
    const fs::path p = dir / c.name;
    if (c.kind == Kind::File) testing::write_file(p, "half a copy");
    if (c.kind == Kind::Folder) fs::create_directory(p);
    if (c.kind == Kind::Link) fs::create_symlink(tmp_ / "elsewhere", p);
  }
  // Not beside this library.
  const fs::path other_folder = tmp_ / fmt::format(".backup-merge-1-{}.partial", gone);
  testing::write_file(other_folder, "x");

  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // symlink_status asks about the name itself, so the link case does not depend on its target.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), c.stays) << c.name;
  EXPECT_TRUE(fs::exists(other_folder));
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere"));
  EXPECT_EQ(files_starting(dir, "backup-merge-").size(), 2u);  // ours and the look-alike
}

// A merge as large as its target builds the item indexes again after its
// pages: however it ends, the target has every index it had, each whole,
// and the writer's own settings back.
TEST_F(MergeTest, ALargeMergeLeavesTheIndexesAndSettingsAsItFoundThem) {
  // The indexes SQLite makes by itself for unique and primary keys have no SQL text and cannot be
  // dropped or created by name, so they are left out.
  const std::string index_sql =
      "SELECT name || ': ' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name";
  const auto indexes = texts(target(), index_sql);
  ASSERT_FALSE(indexes.empty());
  // Asks the writer, because these settings belong to a connection and a reader would give its
  // own. -999 stands for a failed query.
  auto setting = [&](const char* pragma) {
    auto r = target().write([&](db::Connection& c) { return c.query_scalar<std::int64_t>(pragma); });
    EXPECT_TRUE(r);
    return r ? *r : -999;
  };
  const std::int64_t checkpoint = setting("PRAGMA wal_autocheckpoint");
  const std::int64_t cache = setting("PRAGMA cache_size");
  const std::int64_t temp_store = setting("PRAGMA temp_store");
  struct Case {
    const char* what;
    const char* breakage;  // SQL run on the source
    bool merges;
  };
  // Dropping a table that only a late step reads lets the source open and the items arrive before
  // the merge fails.
  const Case cases[] = {
      {"whole", "", true},
      {"fails at the virtual folders, after the items", "DROP TABLE vfolder_items;", false},
      {"fails at the last step", "DROP TABLE tag_group_members;", false},
  };
  // 1100 items are far more than the 40 the target holds, which makes this a large merge, and they
  // take pages of 500, 500 and 100.
  constexpr int kTargetItems = 40, kSourceItems = 1100;  // three pages into a new folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rounds share one target, so the items of the last round go first; otherwise the counts
    // would add up.
    exec(target(), "DELETE FROM items_fts; DELETE FROM items; DELETE FROM folders;");
    std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/t/mine','mine',1);\n";
    for (int i = 1; i <= kTargetItems; ++i)
      sql += item_sql(i, 1, fmt::format("m{}.jpg", i), "rating", std::to_string(i % 6));
    exec(target(), sql);
    fs::remove(source());
    sql =
        "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/theirs','theirs',1);\n"
        "INSERT INTO tags(id,name) VALUES(1,'one'),(2,'two');\n";
    for (int i = 1; i <= kSourceItems; ++i) {
      // Items whose number divides by 3 get tag 2 and the others tag 1, so the tag_id>1 query
      // below has rows to find and rows to leave out.
      sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},{});\n", i, i % 3 ? 1 : 2);
      // 7919 leaves 5 when divided by 6, so the ratings run 5, 4, 3, 2, 1, 0 and start again,
      // which brings the values to the rating index out of order.
      sql += item_sql(i, 1, fmt::format("t{}.jpg", i), "rating,camera", fmt::format("{},'cam{}'", i * 7919 % 6, i % 3));
    }
    make_source(source(), kSchemaVersion, sql + c.breakage);
    auto r = merge();
    EXPECT_EQ(static_cast<bool>(r), c.merges) << (r ? "" : r.error().display());
    // The sum holds for the failing cases as well: the pages were committed before the later step
    // broke.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), kTargetItems + kSourceItems);
    EXPECT_EQ(texts(target(), index_sql), indexes);
    EXPECT_EQ(texts(target(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The rebuilt indexes answer as the rows do.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items INDEXED BY idx_items_rating WHERE rating=3"),
              scalar(target(), "SELECT COUNT(*) FROM items NOT INDEXED WHERE rating=3"));
    // INDEXED BY makes SQLite use that index or fail, and NOT INDEXED makes it go without, so an
    // index that lost rows would give a different count. The items made here all have size 10,
    // which gives 40 + 1100 = 1140.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items INDEXED BY idx_items_size WHERE size=10"),
              kTargetItems + kSourceItems);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags INDEXED BY idx_item_tags_tag WHERE tag_id>1"),
              scalar(target(), "SELECT COUNT(*) FROM item_tags NOT INDEXED WHERE tag_id>1"));
    // The values to compare with were read before the first round, so a setting left behind by any
    // round fails here.
    EXPECT_EQ(setting("PRAGMA wal_autocheckpoint"), checkpoint);
    EXPECT_EQ(setting("PRAGMA cache_size"), cache);
    EXPECT_EQ(setting("PRAGMA temp_store"), temp_store);
    // No source may stay attached to the writer, after a failure as after a success.
    EXPECT_EQ(attached_sources(target()), 0);
  }
}

// Another opening of the library while a large merge runs builds the
// indexes that the merge set aside; the merge still ends well.
TEST_F(MergeTest, AnotherOpeningDuringALargeMergeDoesNotStopIt) {
  const std::string index_sql =
      "SELECT name || ': ' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name";
  const auto indexes = texts(target(), index_sql);
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/theirs','theirs',1);\n";
  // The target has no items, so 1200 make a large merge, with pages of 500, 500 and 200.
  for (int i = 1; i <= 1200; ++i) sql += item_sql(i, 1, fmt::format("t{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  bool opened = false;
  auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    // The first call has done at 0, before any page; the library is opened once, at the first call
    // after that, while more pages are still to come. It closes again when the callback returns.
    if (done == 0 || opened) return;
    opened = true;
    auto other = open_library(tmp_ / "t" / "target.sqlite", kFixedClock);
    EXPECT_TRUE(other) << other.error().display();
  });
  // Without this the test would pass even if the callback had never opened anything.
  ASSERT_TRUE(opened);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 1200u);
  // Neither gone nor doubled: the merge has to cope with indexes that are there already when it
  // comes to build them.
  EXPECT_EQ(texts(target(), index_sql), indexes);
  EXPECT_EQ(texts(target(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// The next page is read on a thread beside the writer, the target's log copied
// on another; without a thread to borrow each page is read after the last is
// written, and the merge comes out the same.
TEST_F(MergeTest, PagesAreReadBesideTheWriterOrAfterItAlike) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/theirs','theirs',1);\n";
  for (int i = 1; i <= 1200; ++i) sql += item_sql(i, 1, fmt::format("t{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  // Compares paths and sizes but not ids, and ORDER BY 1 sorts by the built text, so the order of
  // insertion does not matter.
  const std::string rows =
      "SELECT f.path || '/' || i.rel_path || ' ' || i.size FROM items i JOIN folders f ON f.id=i.folder_id ORDER BY 1";

  testing::CountingWorkers counting(threads_);
  auto lent = merge_library_into(counting, target(), source(), [](auto, auto) {});
  ASSERT_TRUE(lent) << lent.error().display();
  // Three pages: the second, the third and the empty one after them.
  EXPECT_EQ(counting.launched(), (std::map<std::string, int>{{"merge-checkpoint", 1}, {"merge-read", 3}}));

  // A second, fresh target, since the first already has the items and would only merge them. The
  // folder is declared before the library so that it outlives it.
  TempDir alone_dir;
  auto alone_target = open_library(alone_dir / "target.sqlite", kFixedClock);
  ASSERT_TRUE(alone_target) << alone_target.error().display();
  NoThreads none;
  auto alone = merge_library_into(none, **alone_target, source(), [](auto, auto) {});
  ASSERT_TRUE(alone) << alone.error().display();
  EXPECT_EQ(alone->items_added, 1200u);
  EXPECT_EQ(alone->items_added, lent->items_added);
  EXPECT_EQ(alone->errors, lent->errors);
  const auto merged = texts(target(), rows);
  EXPECT_EQ(merged.size(), 1200u);
  EXPECT_EQ(texts(**alone_target, rows), merged);
}

// ---- Crafted sources ----

TEST_F(MergeTest, CraftedSourcesAreReadOnlyAndNeverTrusted) {
  struct Case {
    const char* name;
    std::string sql;
    bool merges;
  };
  const std::string base =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "a.jpg");
  // A view where a table belongs runs a query of the file's own, which may
  // never end: refused before anything is read.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) ";
  // Views are refused by their kind, and SQLite compares table names without regard to ASCII case,
  // so VFOLDER_ITEMS is the same name as the table's. A trigger is allowed because it fires on
  // writes, and the merge only reads the source. Unsafe folder paths do not stop the merge; those
  // folders are left out.
  const Case cases[] = {
      {"view named tags",
       base + "DROP TABLE tag_group_members; DROP TABLE item_tags; DROP TABLE tags;\n"
              "CREATE TABLE tag_group_members(group_id,tag_id); CREATE TABLE item_tags(item_id,tag_id);\n"
              "CREATE VIEW tags AS SELECT 1 AS id, 'viewed' AS name, 0 AS starred;",
       false},
      {"endless view named items",
       "DROP TABLE items_fts; DROP TABLE item_tags; DROP TABLE comments; DROP TABLE vfolder_items; DROP TABLE "
       "item_phash; DROP TABLE proof_photo_twins; DROP TABLE proof_twin_regions; DROP TABLE proof_finals; "
       "DROP TABLE proof_photos; DROP TABLE events; DROP TABLE items;\n"
       "CREATE VIEW items AS " +
           endless + "SELECT x AS id, 1 AS folder_id, 'a.jpg' AS rel_path FROM c;",
       false},
      {"endless view in another letter case",
       base + "DROP TABLE vfolder_items; CREATE VIEW VFOLDER_ITEMS AS " + endless +
           "SELECT x AS vfolder_id, x AS item_id FROM c;",
       false},
      {"trigger on a read table",
       base + "CREATE TABLE log(x); CREATE TRIGGER folders_t AFTER INSERT ON folders BEGIN INSERT INTO log VALUES(1); "
              "END;",
       true},
      {"unsafe paths",
       "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'rel/p','p',1),(2,'/s/../etc','e',1);\n" +
           item_sql(1, 1, "a.jpg") + item_sql(2, 2, "b.jpg"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each source gets its own folder, while the target is shared, so the last two checks look at
    // all that was merged so far.
    TempDir dir;
    const fs::path src = dir / "src.sqlite";
    make_source(src, kSchemaVersion, c.sql);
    const std::string before = testing::read_file(src);
    auto r = merge_library_into(threads_, target(), src, [](auto, auto) {});
    EXPECT_EQ(static_cast<bool>(r), c.merges) << (r ? "" : r.error().display());
    if (!r) {
      EXPECT_NE(r.error().display().find("where Marlun Studio keeps a table"), std::string::npos);
    }
    // Byte for byte the same: had the trigger added its row to the log table, the file would
    // differ.
    EXPECT_EQ(testing::read_file(src), before);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE rel_path LIKE '%..%'"), 0);
    // The relative folder and the one with .. in its path must not reach the target.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM folders WHERE path NOT LIKE '/%' OR path LIKE '%..%'"), 0);
  }
}

// A crafted file may hold what no command stores: the rows are held to the
// commands' rules. A name they refuse skips its row with a line; a value out
// of range on a row that is merged all the same is cut or cleared, and counted.
TEST_F(MergeTest, ValuesNoCommandTakesAreCorrectedOrLeftOut) {
  // SQL for a text of n bytes (n even) of one letter.
  auto run_of = [](char letter, std::size_t n) {
    // hex writes two zeros for each byte of the blob, and replace turns them into the letter: n =
    // 4 gives two bytes, '0000' and then 'tttt'. An odd n would come out one short.
    return fmt::format("replace(hex(zeroblob({})),'0','{}')", n / 2, letter);
  };
  const std::size_t name = json::kMaxNameBytes, text = json::kMaxTextBytes;
  // a.jpg breaks a limit in each field it sets. b.jpg stays within them, with a width of
  // 4294967295, the largest unsigned 32-bit number, and c.jpg has a NUL inside its title. d.jpg
  // has nothing wrong itself but lies in the folder whose path holds a NUL.
  make_source(
      source(), 7,
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1),(2,'/s/q' || char(0) || '/x','q',1);\n" +
          item_sql(1, 1, "a.jpg", "rating,width,height,label,title,note,duration_ms",
                   fmt::format("9999,9223372036854775807,-5,'Red',{},{},-1", run_of('t', name + 10),
                               run_of('o', text + 6))) +
          item_sql(2, 1, "b.jpg", "rating,width,height,label,title,note,duration_ms",
                   "3,4294967295,10,'red','Fine','kept',2000") +
          item_sql(3, 1, "c.jpg", "title", "'ab' || char(0) || 'cd'") + item_sql(4, 2, "d.jpg") +
          "INSERT INTO tags(id,name) VALUES(1,'good'),(2,'x' || char(0) || 'y')," +
          fmt::format("(3,{});\n", run_of('n', name + 2)) +
          "UPDATE items SET size=-1 WHERE id=1;\n"
          "INSERT INTO item_tags(item_id,tag_id) VALUES(1,1),(1,2),(1,3);\n" +
          fmt::format("INSERT INTO comments(item_id,text,created_ms) VALUES(1,{},5);\n", run_of('c', text + 2)) +
          fmt::format("INSERT INTO vfolders(id,parent_id,name,description,created_ms) VALUES(10,NULL,'ok',{},1),"
                      "(11,NULL,'bad' || char(0),'',1),(12,11,'child','',1);\n",
                      run_of('d', text + 2)) +
          "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(10,1);\n"
          "INSERT INTO smart_folders(id,parent_id,name,is_group,rules_json,sort_order,created_ms) VALUES"
          "(20,NULL,'s' || char(0),0,NULL,0,1)," +
          fmt::format("(21,NULL,{},0,NULL,0,1),(22,NULL,'fine',0,'not json',0,1);\n", run_of('s', name + 2)) +
          "INSERT INTO tag_groups(id,name,color,sort_order) VALUES(30,'g' || char(0),NULL,0),(31,'Group',NULL,1);\n"
          "INSERT INTO tag_group_members VALUES(30,1),(31,1),(31,2);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // Long names are quoted by their first 80 letters and an ellipsis.
  const std::string long_name = "\"" + std::string(80, 'n') + "\"…";
  // The lines come in the order of the merge's steps: tags, folders, items, virtual folders, smart
  // folders, tag groups. A refusal carries on to what depends on it: d.jpg fails for its folder
  // and child for its parent.
  EXPECT_EQ(r->errors,
            (std::vector<std::string>{
                "tag \"x\\0y\": invalid argument: the name holds a NUL byte",
                "tag " + long_name + ": invalid argument: the name is longer than 1024 bytes",
                "folder \"/s/q\\0/x\": unsafe path, skipped",
                "item d.jpg: invalid argument: its folder was not merged",
                "virtual folder \"bad\\0\": invalid argument: the name holds a NUL byte",
                "virtual folder child: invalid argument: parent was not copied",
                "smart folder \"s\\0\": invalid argument: the name holds a NUL byte",
                "smart folder \"" + std::string(80, 's') + "\"…: invalid argument: the name is longer than 1024 bytes",
                "tag group \"g\\0\": invalid argument: the name holds a NUL byte",
            }))
      << fmt::format("{}", fmt::join(r->errors, "\n"));
  // a.jpg: rating, label, title, note, size, both sides, duration, two tag
  // links and its comment; c.jpg: its title; the folder "ok": its description.
  EXPECT_EQ(r->corrected, 13u);
  EXPECT_EQ(r->items_added, 3u);
  EXPECT_EQ(r->vfolders, 1u);
  EXPECT_EQ(r->smart_folders, 1u);
  // COALESCE is needed because joining a null with || makes the whole text null. For a.jpg rating
  // and size fall back to 0; sides, label and duration become null; title and note are cut to
  // their limits. The label 'Red' is cleared although 'red' is kept, so letter case matters.
  EXPECT_EQ(texts(target(),
                  "SELECT rel_path || ':' || rating || ':' || size || ':' || COALESCE(width,'-') || ':' || "
                  "COALESCE(height,'-') || ':' || COALESCE(label,'-') || ':' || COALESCE(length(title),'-') || ':' || "
                  "length(note) || ':' || COALESCE(duration_ms,'-') FROM items ORDER BY rel_path"),
            (std::vector<std::string>{fmt::format("a.jpg:0:0:-:-:-:{}:{}:-", name, text),
                                      "b.jpg:3:10:4294967295:10:red:4:4:2000", "c.jpg:0:10:-:-:-:2:0:-"}));
  EXPECT_EQ(texts(target(), "SELECT title FROM items WHERE rel_path='c.jpg'"), std::vector<std::string>{"ab"});
  EXPECT_EQ(texts(target(), "SELECT name FROM tags ORDER BY name"), std::vector<std::string>{"good"});
  // Only the link to the tag good is left; the other two pointed to refused tags.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), 1);
  EXPECT_EQ(scalar(target(), "SELECT MAX(length(text)) FROM comments"), static_cast<std::int64_t>(text));
  EXPECT_EQ(texts(target(), "SELECT name || ':' || length(description) FROM vfolders"),
            std::vector<std::string>{fmt::format("ok:{}", text)});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolder_items"), 1);
  // The rules are kept as written: a smart folder with rules that do not
  // parse matches nothing, as in the file it came from.
  EXPECT_EQ(texts(target(), "SELECT name || ':' || rules_json FROM smart_folders"),
            std::vector<std::string>{"fine:not json"});
  EXPECT_EQ(texts(target(), "SELECT name FROM tag_groups"), std::vector<std::string>{"Group"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tag_group_members"), 1);
  // The search table must be filled from the cut title, not from the one in the source.
  EXPECT_EQ(scalar(target(), "SELECT MAX(length(title_folded)) FROM items_fts"), static_cast<std::int64_t>(name));
}

TEST_F(MergeTest, OlderSourcesMergeAndAgainWithoutDoubling) {
  for (int v = 3; v <= 7; ++v) {
    SCOPED_TRACE(v);
    TempDir dir;
    const fs::path src = dir / "src.sqlite";
    // Each version has its own folder path but shares the tag and group names, so folders add up
    // while tag and group have to be matched by name.
    make_source(src, v,
                fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/v{}','p',1);\n", v) +
                    item_sql(1, 1, "a.jpg", "rating,companion_of", "2,NULL") + item_sql(2, 1, "b.jpg") +
                    "INSERT INTO tags(id,name) VALUES(1,'t');\nINSERT INTO item_tags VALUES(1,1);\n"
                    "INSERT INTO tag_groups(id,name) VALUES(1,'g');\nINSERT INTO tag_group_members VALUES(1,1);\n");
    // The second round finds both items already there: they count as merged and none is added.
    for (int round = 0; round < 2; ++round) {
      auto r = merge_library_into(threads_, target(), src, [](auto, auto) {});
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(r->items_added, round == 0 ? 2u : 0u);
      EXPECT_EQ(r->items_merged, round == 0 ? 0u : 2u);
    }
    EXPECT_EQ(scalar(target(), fmt::format("SELECT COUNT(*) FROM items i JOIN folders f ON f.id=i.folder_id "
                                           "WHERE f.path='/v{}'",
                                           v)),
              2);
  }
  // Five sources bring five folders and five tag links, one each, but a single tag and a single
  // group.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM folders"), 5);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tag_groups"), 1);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), 5);
}

}  // namespace
}  // namespace marlun
