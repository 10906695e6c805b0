#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <algorithm>

#include "core/database/folder_locks.hpp"
#include "core/database/library_db.hpp"
#include "core/database/migrate.hpp"
#include "core/editing/item_edits.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/merge/attached_source.hpp"
#include "core/merge/item_merge.hpp"
#include "core/merge/library_merge.hpp"
#include "core/merge/merge_source.hpp"
#include "core/merge/merge_steps.hpp"
#include "core/merge/subset_export.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/counting_workers.hpp"
#include "tests/support/library_files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::fixed_clock;
using testing::kFixedClock;
using testing::writer_connection;

void exec(db::Connection& c, const std::string& sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
}

void exec(LibraryDb& db, const std::string& sql) {
  auto r = db.write([&](db::Connection& c) { return c.execute_batch(sql); });
  ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
}

std::int64_t scalar(LibraryDb& db, const std::string& sql) {
  auto r = db.read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
  EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
  return r ? *r : -999;
}

std::vector<std::string> texts(LibraryDb& db, const std::string& sql) {
  auto r = db.read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = TRY(c.prepare(sql));
    return st.collect([](db::Row row) -> Result<std::string> {
      auto v = TRY(row.value(0));
      if (auto* s = std::get_if<std::string>(&v.v)) return *s;
      if (auto* i = std::get_if<std::int64_t>(&v.v)) return std::to_string(*i);
      return std::string("NULL");
    });
  });
  EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
  return r ? *r : std::vector<std::string>{};
}

// A source library file at the given schema version, filled by `sql`.
void make_source(const fs::path& p, int version, const std::string& sql) {
  if (version == kSchemaVersion) {
    auto lib = open_library(p, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
  } else {
    auto c = writer_connection(p);
    auto up = upgrade_schema_to(c, version);
    ASSERT_TRUE(up) << up.error().display();
  }
  auto c = writer_connection(p);
  exec(c, sql);
}

std::string item_sql(int id, int folder, const std::string& rel, const std::string& cols = "",
                     const std::string& vals = "") {
  return fmt::format(
      "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms{}) "
      "VALUES({},{},'{}','{}','jpg',10,20,30{});\n",
      cols.empty() ? "" : "," + cols, id, folder, rel, fs::path(rel).filename().string(),
      vals.empty() ? "" : "," + vals);
}

// The source's items rebuilt without their constraints, keyed by id or not:
// a source not keyed by id is taken row by row, so the two must end alike.
std::string loosen_items(bool keyed) {
  std::string cols = "id,folder_id,companion_of";
  for (std::string_view col : kSourceItemColumns) cols += fmt::format(",{}", col);
  const std::string make =
      keyed
          ? fmt::format("CREATE TABLE items(id INTEGER PRIMARY KEY,{});\nINSERT INTO items SELECT {} FROM items_old;\n",
                        cols.substr(3), cols)
          : "CREATE TABLE items AS SELECT * FROM items_old;\n";
  return "PRAGMA foreign_keys=OFF;\nALTER TABLE items RENAME TO items_old;\n" + make + "DROP TABLE items_old;\n";
}

// One error for each beginning, in order.
void expect_errors_starting(const std::vector<std::string>& errors, const std::vector<std::string>& beginnings) {
  ASSERT_EQ(errors.size(), beginnings.size()) << fmt::format("{}", fmt::join(errors, "; "));
  for (std::size_t i = 0; i < beginnings.size(); ++i) EXPECT_TRUE(errors[i].starts_with(beginnings[i])) << errors[i];
}

std::vector<fs::path> files_starting(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "t");
    auto lib = open_library(tmp_ / "t" / "target.sqlite", kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    target_ = *lib;
  }
  LibraryDb& target() { return *target_; }
  fs::path source() const { return tmp_ / "source.sqlite"; }

  Result<MergeReport> merge(std::vector<std::pair<std::uint64_t, std::uint64_t>>* calls = nullptr) {
    return merge_library_into(threads_, target(), source(), [&](std::uint64_t d, std::uint64_t t) {
      if (calls) calls->emplace_back(d, t);
    });
  }

  marlun::Threads threads_;
  TempDir tmp_;
  std::shared_ptr<LibraryDb> target_;
};

// ---- Relative paths ----

TEST(SafeRelativePath, OnlySlashSeparatesAndDotDotEscapes) {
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
    auto merged = merge_library_into(threads_, target(), p, [](auto, auto) {});
    ASSERT_FALSE(merged);
    EXPECT_TRUE(merged.error().display().starts_with(c.error_prefix)) << c.name;
  }
  // Nothing was backed up for a source that was refused.
  EXPECT_TRUE(files_starting(tmp_ / "t", "backup-merge-").empty());
}

TEST_F(MergeTest, TheTargetByAnotherPathIsTheSameLibrary) {
  fs::create_symlink(tmp_ / "t", tmp_ / "link");
  for (const fs::path& p : {tmp_ / "t" / "." / "target.sqlite", tmp_ / "link" / "target.sqlite",
                            tmp_ / "t" / ".." / "t" / "target.sqlite"}) {
    auto src = open_merge_source(target(), p);
    ASSERT_FALSE(src) << p;
    EXPECT_EQ(src.error().display(), "invalid argument: same library") << p;
  }
}

TEST_F(MergeTest, EveryAcceptedVersionOpens) {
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
  auto at = [&](std::string_view col) {
    for (std::size_t i = 0; i < kSourceItemColumns.size(); ++i)
      if (kSourceItemColumns[i] == col) return static_cast<int>(i + 3);
    return -1;
  };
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
  EXPECT_EQ(texts(target(), "SELECT name FROM tags"), std::vector<std::string>{"Beach"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 0);
}

// ---- The driver ----

TEST_F(MergeTest, EmptySourceReportsZeroOfZeroTwice) {
  make_source(source(), kSchemaVersion, "");
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = merge(&calls);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, MergeReport{});
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 0}}));
}

TEST_F(MergeTest, ItemsArriveInPagesOf500) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/nowhere/s','s',1);\n";
  for (int i = 1; i <= 1234; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  auto r = merge(&calls);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 1234u);
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {0, 1234}, {500, 1234}, {1000, 1234}, {1234, 1234}, {1234, 1234}}));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE missing=1"), 1234);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1234);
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
  EXPECT_EQ(*st2->collect([](db::Row row) { return row.text(0); }), std::vector<std::string>{"before"});
  EXPECT_EQ(texts(target(), "SELECT name FROM tags ORDER BY name"), (std::vector<std::string>{"after", "before"}));
  // No half-written copy is left beside it.
  EXPECT_TRUE(files_starting(dir, ".backup-merge-").empty());
}

TEST_F(MergeTest, BackupThatCannotBeWrittenStopsTheMergeBeforeAnyChange) {
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name) VALUES('after');");
  // The copy's working name is taken by a folder that cannot be removed.
  const fs::path blocker = tmp_ / "t" / fmt::format(".backup-merge-{}-{}.partial", fixed_clock(), ::getpid());
  testing::write_file(blocker / "keep", "x");
  auto r = merge();
  ASSERT_FALSE(r);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tags"), 0);
  EXPECT_TRUE(files_starting(tmp_ / "t", "backup-merge-").empty());
  EXPECT_TRUE(fs::exists(blocker / "keep"));
}

TEST_F(MergeTest, WorkingCopiesOfAKilledBackupAreRemovedAtTheNextMerge) {
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name) VALUES('after');");
  const fs::path dir = tmp_ / "t";
  const pid_t gone = testing::ended_process_id();
  enum class Kind { File, Folder, Link };
  struct Case {
    std::string name;
    Kind kind;
    bool stays;
  };
  const Case cases[] = {
      {fmt::format(".backup-merge-1773057600000-{}.partial", gone), Kind::File, false},
      {fmt::format(".backup-merge-5-{}.partial", gone), Kind::File, false},
      {fmt::format(".backup-merge-5-{}.partial-journal", gone), Kind::File, false},
      {fmt::format(".backup-merge-6-{}.partial-journal", ::getpid()), Kind::File, true},
      {fmt::format(".backup-merge-6-{}.partial-wal", gone), Kind::File, true},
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
  for (const Case& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), c.stays) << c.name;
  EXPECT_TRUE(fs::exists(other_folder));
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere"));
  EXPECT_EQ(files_starting(dir, "backup-merge-").size(), 2u);  // ours and the look-alike
}

// The merge rules of an item the target already has, one item per case.
TEST_F(MergeTest, MergeRulesFillOnlyWhatTheTargetLacks) {
  struct Case {
    std::string target_cols, target_vals, source_cols, source_vals;
    std::string column, want;
  };
  const Case cases[] = {
      {"rating", "3", "rating", "5", "rating", "3"},
      {"rating", "0", "rating", "4", "rating", "4"},
      {"rating", "0", "rating", "0", "rating", "0"},
      {"rating", "0", "rating", "7", "rating", "0"},
      {"label", "NULL", "label", "'Red'", "label", "NULL"},
      {"label", "NULL", "label", "'red'", "label", "red"},
      {"label", "'blue'", "label", "'red'", "label", "blue"},
      {"note", "'A'", "note", "'  B  '", "note", "A\nB"},
      {"note", "'A\nB'", "note", "'B'", "note", "A\nB"},
      {"note", "'   '", "note", "'B'", "note", "B"},
      {"url", "'x'", "url", "'y'", "url", "x"},
      {"url", "' '", "url", "' y '", "url", "y"},
      {"title", "NULL", "title", "'  T '", "title", "T"},
      {"title", "'Kept'", "title", "'T'", "title", "Kept"},
      {"title", "' '", "title", "'T'", "title", "T"},
  };
  std::string tsql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n";
  std::string ssql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(5,'/p/Photos','Photos',1);\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string rel = fmt::format("case{}.jpg", i);
    tsql += item_sql(static_cast<int>(i + 1), 1, rel, c.target_cols + ",path_key", c.target_vals + ",'" + rel + "'");
    ssql += item_sql(static_cast<int>(i + 100), 5, rel, c.source_cols, c.source_vals);
  }
  exec(target(), tsql);
  make_source(source(), kSchemaVersion, ssql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_merged, std::size(cases));
  EXPECT_EQ(r->items_added, 0u);
  EXPECT_TRUE(r->source_folders.empty());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto got = texts(target(), fmt::format("SELECT {} FROM items WHERE id={}", cases[i].column, i + 1));
    EXPECT_EQ(got, std::vector<std::string>{cases[i].want}) << "case " << i;
  }
  // Merging the same source again changes nothing.
  auto again = merge();
  ASSERT_TRUE(again);
  EXPECT_EQ(texts(target(), "SELECT note FROM items WHERE id=8"), std::vector<std::string>{"A\nB"});
}

TEST_F(MergeTest, ItemsTagsCommentsAndCompanions) {
  exec(target(),
       "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
       "INSERT INTO tags(id,name) VALUES(1,'travel');\n" +
           item_sql(1, 1, "Same.jpg", "path_key", "'Same.jpg'") +
           "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5);\n"
           "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,import_id) "
           "VALUES(2,1,'other.jpg','other.jpg','jpg',1,1,1,'IMP');\n");
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
              "INSERT INTO tags(id,name) VALUES(7,'Travel'),(8,'New');\n" +
                  item_sql(1, 1, "Same.jpg") + item_sql(2, 1, "same.jpg") +
                  item_sql(3, 1, "r.jpg", "companion_of", "4") + item_sql(4, 1, "r.raw") + item_sql(5, 1, "../up.jpg") +
                  item_sql(6, 1, "n.jpg", "import_id", "'IMP'") +
                  "INSERT INTO item_tags VALUES(1,7),(1,8),(3,7);\n"
                  "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5),(1,'hello',6),(1,'new',1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // Letter case makes another file here: "same.jpg" is new.
  EXPECT_EQ(r->items_merged, 1u);
  EXPECT_EQ(r->items_added, 4u);
  EXPECT_EQ(r->errors, std::vector<std::string>{"item ../up.jpg: invalid argument: unsafe file path"});
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(texts(target(), "SELECT name FROM tags ORDER BY id"), (std::vector<std::string>{"travel", "New"}));
  EXPECT_EQ(texts(target(),
                  "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=1 "
                  "ORDER BY t.id"),
            (std::vector<std::string>{"travel", "New"}));
  EXPECT_EQ(texts(target(), "SELECT text || created_ms FROM comments WHERE item_id=1 ORDER BY id"),
            (std::vector<std::string>{"hello5", "hello6", "new1"}));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'hello' AND rowid=1"), 1);
  // The JPEG is linked to its RAW, which came after it.
  EXPECT_EQ(scalar(target(),
                   "SELECT c.rel_path='r.raw' FROM items j JOIN items c ON c.id=j.companion_of "
                   "WHERE j.rel_path='r.jpg'"),
            1);
  EXPECT_EQ(texts(target(), "SELECT import_id FROM items WHERE rel_path='n.jpg'"), std::vector<std::string>{"NULL"});
}

TEST_F(MergeTest, ATagThatDiedWithItsItemIsNotHandedOutAgain) {
  // The first item creates tag "fresh" and then fails on a constraint of the
  // target (its size is NULL); the second uses the same tag and must be given
  // a tag that exists.
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
              "INSERT INTO tags(id,name) VALUES(1,'fresh');\n"
              "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
              "(1,1,'a.jpg','a.jpg','jpg',1,1,1),(2,1,'b.jpg','b.jpg','jpg',1,1,1);\n" +
                  loosen_items(false) +
                  "UPDATE items SET size=NULL WHERE id=1;\n"
                  "INSERT INTO item_tags VALUES(1,1),(2,1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->errors.size(), 1u) << fmt::format("{}", fmt::join(r->errors, "; "));
  EXPECT_TRUE(r->errors[0].starts_with("item a.jpg: sqlite: ")) << r->errors[0];
  EXPECT_EQ(r->items_added, 1u);
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path || '=' || t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                  "JOIN items i ON i.id=it.item_id"),
            std::vector<std::string>{"b.jpg=fresh"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), 1);
}

// Pages of which some rows fail to write: the others of the same page still
// arrive whole, with their tags and search rows, and each failure is one line.
TEST_F(MergeTest, RowsThatFailToWriteCostOnlyThemselves) {
  constexpr int kItems = 1200;  // three pages
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
      "INSERT INTO tags(id,name) VALUES(1,'kept');\n";
  std::vector<std::string> want_errors;
  std::set<int> bad;
  for (int i = 1; i <= kItems; ++i) {
    sql += item_sql(i, 1, fmt::format("f{}.jpg", i), "note", fmt::format("'word{}'", i));
    sql += fmt::format("INSERT INTO item_tags VALUES({},1);\n", i);
    if (i % 97 == 0 || i == 500 || i == 501) bad.insert(i);
  }
  // A NULL size breaks the target's constraint; the source's copy of the table has none.
  sql += loosen_items(false);
  for (int i : bad) {
    sql += fmt::format("UPDATE items SET size=NULL WHERE id={};\n", i);
    want_errors.push_back(fmt::format("item f{}.jpg: sqlite: ", i));
  }
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_NO_FATAL_FAILURE(expect_errors_starting(r->errors, want_errors));
  const auto good = static_cast<std::int64_t>(kItems - bad.size());
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(good));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), good);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), good);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), good);
  for (int i : {1, 96, 98, 499, 502, kItems}) {
    EXPECT_EQ(scalar(target(), fmt::format("SELECT COUNT(*) FROM items_fts f JOIN items i ON i.id=f.rowid "
                                           "WHERE items_fts MATCH 'word{0}' AND i.rel_path='f{0}.jpg'",
                                           i)),
              1)
        << i;
  }
  // Merged again, every row is matched and nothing doubles.
  auto again = merge();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->items_merged, static_cast<std::uint64_t>(good));
  EXPECT_EQ(again->items_added, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), good);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), good);
}

// Companion links wherever the primary sits: the same page, an earlier or a
// later one, or nowhere.
// The search rows of new items are written from what the page wrote; they
// must be the rows that a rebuild from the stored item gives.
TEST_F(MergeTest, NewItemsGetTheSearchRowsARebuildWouldGive) {
  exec(target(),
       "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
       "INSERT INTO tags(id,name) VALUES(1,'travel'),(2,'Ẩm thực');\n");
  struct Case {
    const char *rel, *name, *title, *note, *url;  // SQL literals but the path
  };
  // Tags whose target ids run against the source's order, a tag new to the
  // target, a comment twice with one time, a name that is not text, and a
  // second row for one file, which merges into the item the page just added.
  const Case cases[] = {
      {"a.jpg", "'a.jpg'", "NULL", "''", "''"},
      {"b.jpg", "'Bún bò.jpg'", "'Đám cưới Huế'", "'  ghi chú '", "'http://x.example/ẢNH'"},
      {"c.jpg", "'c.jpg'", "''", "'x'", "''"},
      {"d.jpg", "42", "NULL", "''", "''"},
      {"e.jpg", "'e.jpg'", "'Trùng'", "''", "''"},
      {"e-twin.jpg", "'e.jpg'", "'bỏ qua'", "'thêm vào'", "''"},
  };
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
      "INSERT INTO tags(id,name) VALUES(5,'Zeta'),(6,'TRAVEL'),(7,'Ẩm thực'),(8,'Mới');\n";
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    sql += fmt::format(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,title,note,url) "
        "VALUES({},1,'{}',{},'jpg',10,20,30,{},{},{});\n",
        id, c.rel, c.name, c.title, c.note, c.url);
    sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({0},5),({0},6),({0},7);\n", id);
    if (id % 2 == 0) sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},8);\n", id);
    sql += fmt::format(
        "INSERT INTO comments(item_id,text,created_ms) VALUES({0},'Lời {0}',5),({0},'Lời {0}',5),({0},'sau',6);\n", id);
  }
  // A copy of the items table without its unique pair, so that one file can have two rows.
  sql += loosen_items(false) + "UPDATE items SET rel_path='e.jpg' WHERE rel_path='e-twin.jpg';\n";
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->errors, std::vector<std::string>{});
  EXPECT_EQ(r->items_added, 5u);
  EXPECT_EQ(r->items_merged, 1u);

  const std::string rows_sql =
      "SELECT rowid || '|' || name_folded || '|' || title_folded || '|' || note_folded || '|' || tags_folded || '|' "
      "|| url_folded || '|' || comments_folded FROM items_fts ORDER BY rowid";
  const auto written = texts(target(), rows_sql);
  ASSERT_EQ(written.size(), 5u);
  auto rebuilt = target().write_transaction([&](db::Connection& c) -> Status {
    auto ids = TRY(c.prepare("SELECT id FROM items"));
    for (std::int64_t item : TRY(ids.collect([](db::Row row) { return row.i64(0); })))
      TRY_VOID(refresh_item_search_row(c, item));
    return {};
  });
  ASSERT_TRUE(rebuilt) << rebuilt.error().display();
  EXPECT_EQ(written, texts(target(), rows_sql));
  // Spot checks of what the rows hold: tags by target id under the target's
  // names, a comment given twice once, a name that was a number.
  EXPECT_EQ(texts(target(),
                  "SELECT tags_folded || '/' || comments_folded FROM items_fts f JOIN items i ON "
                  "i.id=f.rowid WHERE i.rel_path='a.jpg'"),
            std::vector<std::string>{"travel am thuc zeta/loi 1 sau"});
  EXPECT_EQ(
      texts(target(), "SELECT name_folded FROM items_fts f JOIN items i ON i.id=f.rowid WHERE i.rel_path='d.jpg'"),
      std::vector<std::string>{"42"});
  EXPECT_EQ(scalar(target(),
                   "SELECT COUNT(*) FROM items_fts f JOIN items i ON i.id=f.rowid "
                   "WHERE items_fts MATCH 'them' AND i.rel_path='e.jpg'"),
            1);
}

// Rows that go to one file of a folder the merge made meet on later pages,
// and meet a file that another write put there between pages.
TEST_F(MergeTest, RowsMeetOnLaterPagesInTheFoldersTheMergeMade) {
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/new','new',1),(2,'/s/new/sub','sub',1);\n";
  for (int i = 1; i <= 1199; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
  sql +=
      "UPDATE items SET rel_path='sub/q.jpg', name='q.jpg' WHERE id=601;\n"
      "UPDATE items SET rel_path='sub/r.jpg', name='r.jpg' WHERE id=602;\n" +
      item_sql(1200, 2, "./q.jpg", "note", "'from the sub folder'") + item_sql(1201, 2, ".//r.jpg");
  make_source(source(), kSchemaVersion, sql);
  for (const bool other_write : {false, true}) {
    SCOPED_TRACE(other_write ? "with another write after the first page" : "alone");
    exec(target(), "DELETE FROM items_fts; DELETE FROM items; DELETE FROM folders;");
    // After the first page, another write puts a file of the second page there.
    bool put = false;
    auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
      if (!other_write || done != kMergePageSize || put) return;
      put = true;
      exec(target(),
           "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
           "SELECT id,'./p700.jpg','p700.jpg','jpg',1,1,1,'p700.jpg' FROM folders WHERE path='/s/new'");
    });
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(put, other_write);
    EXPECT_EQ(r->errors, std::vector<std::string>{});
    EXPECT_EQ(r->items_added, other_write ? 1198u : 1199u);
    EXPECT_EQ(r->items_merged, other_write ? 3u : 2u);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 1199);
    EXPECT_EQ(texts(target(),
                    "SELECT rel_path || '|' || note FROM items WHERE rel_path LIKE 'sub/%' OR rel_path "
                    "LIKE '%p700.jpg' ORDER BY rel_path"),
              (std::vector<std::string>{other_write ? "./p700.jpg|" : "p700.jpg|", "sub/q.jpg|from the sub folder",
                                        "sub/r.jpg|"}));
    // One search row each, that of the merged item with what it gained.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1199);
    EXPECT_EQ(texts(target(),
                    "SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid "
                    "WHERE items_fts MATCH 'folder'"),
              std::vector<std::string>{"sub/q.jpg"});
  }
}

// A new item edited by another write between pages keeps the search row of
// its edit, and every other new item gets its own.
TEST_F(MergeTest, SearchRowsFollowAnEditBetweenPages) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/new','new',1);\n";
  for (int i = 1; i <= 1300; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i), "note", fmt::format("'n{}'", i));
  make_source(source(), kSchemaVersion, sql);
  bool edited = false;
  auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    if (done != kMergePageSize || edited) return;
    edited = true;
    const std::int64_t id = scalar(target(), "SELECT id FROM items WHERE rel_path='p5.jpg'");
    auto titled = set_item_title(target(), id, "Giữa chừng");
    EXPECT_TRUE(titled) << titled.error().display();
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(edited);
  EXPECT_EQ(r->items_added, 1300u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1300);
  EXPECT_EQ(
      scalar(target(), "SELECT COUNT(*) FROM items i WHERE NOT EXISTS(SELECT 1 FROM items_fts f WHERE f.rowid=i.id)"),
      0);
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid "
                  "WHERE items_fts MATCH 'giua'"),
            std::vector<std::string>{"p5.jpg"});
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid WHERE items_fts MATCH "
                  "'n1299'"),
            std::vector<std::string>{"p1299.jpg"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM settings WHERE key LIKE '%search%'"), 0);
}

TEST_F(MergeTest, CompanionsAreLinkedAcrossPages) {
  struct Case {
    int item, primary;
    std::string want;  // the primary's path in the target, or "-"
  };
  const Case cases[] = {
      {600, 601, "f601.jpg"},  // same page, after it
      {602, 599, "f599.jpg"},  // same page, before it
      {2, 1050, "f1050.jpg"},  // a later page
      {1020, 3, "f3.jpg"},     // an earlier page
      {700, 99999, "-"},       // no such item
      {800, 800, "-"},         // itself
  };
  std::map<int, int> primary_of;
  for (const Case& c : cases) primary_of[c.item] = c.primary;
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n";
  for (int i = 1; i <= 1100; ++i) sql += item_sql(i, 1, fmt::format("f{}.jpg", i));
  sql += "PRAGMA foreign_keys=OFF;\n";
  for (const auto& [item, primary] : primary_of)
    sql += fmt::format("UPDATE items SET companion_of={} WHERE id={};\n", primary, item);
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 1100u);
  for (const Case& c : cases)
    EXPECT_EQ(texts(target(), fmt::format("SELECT COALESCE(p.rel_path,'-') FROM items i LEFT JOIN items p "
                                          "ON p.id=i.companion_of WHERE i.rel_path='f{}.jpg'",
                                          c.item)),
              std::vector<std::string>{c.want})
        << c.item;
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 4);
}

// A matched item takes the source's link only when it has no primary, so
// that a merge run again links what a cut-short one added; a primary it has
// stays.
TEST_F(MergeTest, AMatchedItemWithoutAPrimaryTakesTheSourcesLink) {
  exec(target(), "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n" +
                     item_sql(1, 1, "a.jpg", "path_key", "'a.jpg'") +
                     item_sql(2, 1, "RAW/a.cr3", "path_key", "'RAW/a.cr3'") +
                     item_sql(3, 1, "b.raw", "path_key", "'b.raw'") +
                     item_sql(4, 1, "b.jpg", "path_key,companion_of", "'b.jpg',3"));
  make_source(
      source(), kSchemaVersion,
      "PRAGMA foreign_keys=OFF;\nINSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n" +
          item_sql(1, 1, "a.jpg", "companion_of", "2") + item_sql(2, 1, "RAW/a.cr3") +
          item_sql(3, 1, "b.jpg", "companion_of", "4") + item_sql(4, 1, "b.dng"));
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_merged, 3u);
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path || ' -> ' || p.rel_path FROM items i JOIN items p ON p.id=i.companion_of "
                  "ORDER BY i.rel_path"),
            (std::vector<std::string>{"a.jpg -> RAW/a.cr3", "b.jpg -> b.raw"}));
}

// Another program removes a folder while the merge runs: after the first
// page (one of the merge's folders, with what it holds), or after the last
// (before the companions and virtual folders). The merge ends naming the
// cause, and its report says what it had written until then.
TEST_F(MergeTest, AFolderRemovedDuringTheMergeEndsItWithWhatItWrote) {
  constexpr int kItems = 1300;  // three pages: folder a holds the first 700, b the rest
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/a','a',1),(2,'/s/b','b',1);\n"
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Album',1);\n";
  for (int i = 1; i <= kItems; ++i)
    sql += item_sql(i, i <= 700 ? 1 : 2, fmt::format("p{}.jpg", i), "companion_of", i % 100 == 0 ? "1" : "NULL") +
           (i % 50 == 0 ? fmt::format("INSERT INTO vfolder_items VALUES(1,{});\n", i) : "");
  struct Case {
    const char* what;
    std::uint64_t removed_at;  // the progress call after which a folder goes
    const char* folder;
    std::uint64_t added;      // what the report says was written
    std::int64_t items_left;  // what the library holds after
  };
  const Case cases[] = {
      {"after the first page", 500, "/s/a", 500, 0},
      {"after the last page", kItems, "/s/b", kItems, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir / "t");
    const fs::path path = dir / "t" / "target.sqlite";
    auto lib = open_library(path, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    const fs::path src = dir / "src.sqlite";
    make_source(src, kSchemaVersion, sql);
    bool removed = false;
    const MergeOutcome out = merge_library_reporting(threads_, **lib, src, [&](std::uint64_t done, std::uint64_t) {
      if (removed || done != c.removed_at) return;
      removed = true;
      auto other = writer_connection(path);
      exec(other, "PRAGMA foreign_keys=ON; DELETE FROM folders WHERE path='" + std::string(c.folder) + "'");
    });
    ASSERT_TRUE(removed);
    ASSERT_TRUE(out.failed) << out.report.items_added << " added, " << out.report.errors.size() << " lines";
    EXPECT_EQ(out.failed->display(), "not found: a folder was removed during the merge");
    EXPECT_EQ(out.report.items_added, c.added);
    EXPECT_EQ(out.report.source_folders.size(), 2u);
    EXPECT_EQ(out.report.vfolders, 0u);
    EXPECT_EQ(out.report.errors, std::vector<std::string>{});
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM items"), c.items_left);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM folders"), 1);
  }
}

// ---- New items copied from the attached source ----

// Every row of a table as text, in id order, through the given connection.
std::vector<std::string> dump_table(LibraryDb& db, const std::string& table, const std::string& order) {
  const auto cols = texts(db, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table));
  std::string row;
  for (const std::string& col : cols) row += fmt::format("{}quote({})", row.empty() ? "" : "||'|'||", col);
  return texts(db, fmt::format("SELECT {} FROM {} ORDER BY {}", row, table, order));
}

// A count on the writer connection, which alone sees what is attached to it.
std::int64_t writer_count(LibraryDb& db, const std::string& sql) {
  auto n = db.write([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
  EXPECT_TRUE(n) << n.error().display();
  return n ? *n : -1;
}

std::int64_t attached_sources(LibraryDb& db) {
  return writer_count(
      db, fmt::format("SELECT COUNT(*) FROM pragma_database_list WHERE name='{}'", AttachedSource::kSchema));
}

// Pages whose new items are copied inside SQLite end as pages taken row by
// row, whatever a row's outcome: the same items with the same ids, tags,
// comments, companion links, memberships, search rows and report, pages
// that fail or that hold rows which meet one another included.
TEST_F(MergeTest, PagesCopiedFromTheAttachedSourceEndAsPagesTakenRowByRow) {
  const fs::path disk = tmp_ / "disk";
  fs::create_directories(disk);
  testing::write_file(disk / "here.jpg", "x");
  const std::string folders =
      fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1),(2,'{}','disk',1);\n",
                  disk.string());
  const std::string target_base = folders + "INSERT INTO tags(id,name) VALUES(1,'travel');\n" +
                                  item_sql(1, 1, "Same.jpg", "path_key,note,rating", "'Same.jpg','A',0") +
                                  item_sql(2, 1, "taken.jpg", "path_key,import_id", "'taken.jpg','IMP'") +
                                  "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5);\n";
  struct Case {
    const char* what;
    std::string source_sql;
    std::string breakage = "";  // run after the items are loosened
    std::string target_sql = "";
  };
  const std::string tags = "INSERT INTO tags(id,name) VALUES(7,'Travel'),(8,'New'),(9,'Mới');\n";
  const std::string added =
      folders + tags + item_sql(2, 1, "n1.jpg", "import_id,note", "'IMP','từ khoá'") +
      item_sql(3, 1, "n2.jpg", "import_id,title,url", "'FREE','Tiêu đề','https://x'") + item_sql(4, 1, "n3.jpg") +
      "INSERT INTO item_tags VALUES(2,9),(2,8),(3,7),(4,7),(4,8);\n"
      "INSERT INTO comments(item_id,text,created_ms) VALUES(2,'lời',2),(2,'lời',2),(3,'sau',3);\n";
  const std::string matched = folders + tags +
                              item_sql(1, 1, "Same.jpg", "note,label,title,url", "'  B  ','red','  T ','https://y'") +
                              item_sql(2, 1, "taken.jpg", "note", "'A'") + item_sql(3, 1, "bypath.jpg", "rating", "3") +
                              "INSERT INTO item_tags VALUES(1,7),(1,8),(2,9);\n"
                              "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5),(1,'hello',6),"
                              "(1,'new',1),(2,'lời',2);\n";
  // The target's lock hides vault.jpg; the source's lock hides Same.jpg,
  // vault.jpg and secret.jpg, and open.jpg is in a folder of its own.
  const std::string target_lock =
      item_sql(3, 1, "vault.jpg", "path_key", "'vault.jpg'") +
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Két',1);\nINSERT INTO vfolder_items VALUES(1,3);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n";
  const std::string hidden = folders + tags + item_sql(1, 1, "Same.jpg", "rating,note", "5,'hidden note'") +
                             item_sql(2, 1, "vault.jpg", "note", "'v'") + item_sql(3, 1, "secret.jpg", "rating", "2") +
                             item_sql(4, 1, "open.jpg") +
                             "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1),"
                             "(2,1,'Inner',1),(3,NULL,'Open',1);\n"
                             "INSERT INTO vfolder_items VALUES(1,1),(1,2),(2,3),(3,4),(3,2);\n"
                             "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h2','hint');\n"
                             "INSERT INTO item_tags VALUES(1,8),(3,9);\n"
                             "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'secret',1),(3,'kín',2);\n";
  const std::string missing = folders + "INSERT INTO folders(id,path,name,added_at_ms) VALUES(3,'rel','r',1);\n" +
                              item_sql(1, 2, "here.jpg", "missing", "1") + item_sql(2, 2, "gone.jpg", "missing", "0") +
                              item_sql(3, 1, "../up.jpg") + item_sql(4, 3, "lost.jpg") + item_sql(5, 2, "sub/x.jpg");
  const std::string companion = folders + "PRAGMA foreign_keys=OFF;\n" + item_sql(1, 1, "r.jpg", "companion_of", "2") +
                                item_sql(2, 1, "r.raw") + item_sql(3, 1, "c.jpg", "companion_of", "4") +
                                item_sql(4, 1, "Same.jpg") + item_sql(5, 1, "self.jpg", "companion_of", "5") +
                                item_sql(6, 1, "far.jpg", "companion_of", "999") +
                                item_sql(7, 1, "a.jpg", "companion_of", "8") + item_sql(8, 1, "RAW/a.cr3") +
                                item_sql(9, 1, "taken.jpg", "companion_of", "10") + item_sql(10, 1, "RAW/taken.cr3");
  const std::string rating = folders + item_sql(1, 1, "Same.jpg", "rating,label,title,url", "4,'red','S','https://s'") +
                             item_sql(2, 1, "rated.jpg", "rating,label,title,url", "5,'green','New','https://n'") +
                             item_sql(3, 1, "zero.jpg", "rating", "0");
  const std::string rated_target =
      item_sql(3, 1, "rated.jpg", "path_key,rating,label,title,url", "'rated.jpg',3,'blue','Old','https://o'") +
      item_sql(4, 1, "zero.jpg", "path_key,rating", "'zero.jpg',2") +
      item_sql(5, 1, "Red.jpg", "path_key", "'Red.jpg'");
  std::string mixed = folders + tags + item_sql(1, 1, "Same.jpg", "note,rating,label", "'B',4,'red'") +
                      item_sql(2, 1, "n1.jpg", "import_id,note", "'IMP','từ khoá'") +
                      item_sql(3, 1, "n2.jpg", "import_id,title", "'FREE','Tiêu đề'") +
                      item_sql(4, 1, "r.jpg", "companion_of", "5") + item_sql(5, 1, "r.raw") +
                      item_sql(6, 1, "c.jpg", "companion_of", "1") + item_sql(7, 1, "self.jpg", "companion_of", "7") +
                      item_sql(8, 1, "../up.jpg") + item_sql(9, 2, "here.jpg") + item_sql(10, 2, "gone.jpg") +
                      item_sql(11, 1, "far.jpg", "companion_of", "999") +
                      "INSERT INTO item_tags VALUES(1,7),(1,8),(2,9),(2,8),(3,7),(9,9);\n"
                      "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5),(1,'new',1),(2,'lời',2),"
                      "(2,'lời',2),(6,'sau',3),(1,'later',9);\n";
  std::string pages =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/theirs','theirs',1);\n"
      "INSERT INTO tags(id,name) VALUES(1,'one'),(2,'two');\n";
  std::string bad;
  for (int i = 1; i <= 1100; ++i) {
    pages += item_sql(i, 1, i == 120 ? "../out.jpg" : fmt::format("t{}.jpg", i), "note,companion_of",
                      fmt::format("'word{}',{}", i, i % 50 == 0 ? std::to_string((i * 7) % 1100 + 1) : "NULL"));
    pages += fmt::format("INSERT INTO item_tags VALUES({},{});\n", i, i % 3 ? 1 : 2);
    if (i % 5 == 0) pages += fmt::format("INSERT INTO comments(item_id,text,created_ms) VALUES({},'c{}',1);\n", i, i);
    if (i == 633 || i == 844) bad += fmt::format("UPDATE items SET size=NULL WHERE id={};\n", i);
  }
  const std::string twins = folders + item_sql(1, 1, "e.jpg", "title", "'first'") + item_sql(2, 1, "f.jpg") +
                            item_sql(3, 1, "e-twin.jpg", "note", "'second'");
  const std::string one_import = folders + item_sql(1, 1, "g.jpg", "import_id", "'DUP'") + item_sql(2, 1, "f.jpg") +
                                 item_sql(3, 1, "h.jpg", "import_id", "'OTHER'");
  const Case cases[] = {
      {"added: new items with tags, comments and import ids, one taken", added},
      {"matched: items by their path key and one by its path take what they lack", matched, "",
       item_sql(3, 1, "bypath.jpg", "path_key", "'an older key'")},
      {"lock-hidden: at a visible item, at an item a lock hides here too, and new", hidden, "", target_lock},
      {"missing: files on disk and not, an unsafe path and a folder not merged", missing},
      {"companion: in the page either way, to a matched item, to itself, to nothing, and a matched item without a "
       "primary",
       companion, "",
       item_sql(3, 1, "a.jpg", "path_key", "'a.jpg'") + item_sql(4, 1, "RAW/a.cr3", "path_key", "'RAW/a.cr3'")},
      {"conflicting rating: the target keeps its rating, label, title and link", rating, "", rated_target},
      {"all of these in one page", mixed},
      {"three pages with failing rows and an unsafe path", pages, bad},
      {"two rows for one file", twins, "UPDATE items SET rel_path='e.jpg' WHERE rel_path='e-twin.jpg';\n"},
      {"two new items with one import id", one_import, "UPDATE items SET import_id='DUP' WHERE id=3;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> dumps[2];
    MergeReport reports[2];
    for (int keyed = 0; keyed < 2; ++keyed) {
      TempDir dir;
      fs::create_directories(dir / "t");
      auto lib = open_library(dir / "t" / "target.sqlite", kFixedClock);
      ASSERT_TRUE(lib) << lib.error().display();
      exec(**lib, target_base + c.target_sql);
      const fs::path src = dir / "src.sqlite";
      make_source(src, kSchemaVersion, c.source_sql + loosen_items(keyed == 1) + c.breakage);
      std::int64_t attached_at_pages = 0;
      // Every call after a page comes while the pages are still taken, but the last.
      auto r = merge_library_into(threads_, **lib, src, [&](std::uint64_t done, std::uint64_t) {
        if (done > 0) attached_at_pages = std::max(attached_at_pages, attached_sources(**lib));
      });
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(attached_at_pages, keyed);
      EXPECT_EQ(attached_sources(**lib), 0);
      EXPECT_EQ(writer_count(**lib, "SELECT COUNT(*) FROM temp.sqlite_master"), 0);
      reports[keyed] = *r;
      for (const auto& [table, order] :
           std::initializer_list<std::pair<std::string, std::string>>{{"items", "id"},
                                                                      {"item_tags", "item_id, tag_id"},
                                                                      {"tags", "id"},
                                                                      {"comments", "id"},
                                                                      {"folders", "id"},
                                                                      {"vfolders", "id"},
                                                                      {"vfolder_items", "vfolder_id, item_id"},
                                                                      {"vfolder_locks", "vfolder_id"}})
        dumps[keyed].push_back(dump_table(**lib, table, order));
      dumps[keyed].push_back(texts(**lib,
                                   "SELECT rowid||'|'||name_folded||'|'||title_folded||'|'||note_folded||'|'||"
                                   "tags_folded||'|'||url_folded||'|'||comments_folded FROM items_fts ORDER BY rowid"));
    }
    EXPECT_EQ(reports[1], reports[0]);
    for (std::size_t t = 0; t < dumps[0].size(); ++t) EXPECT_EQ(dumps[1][t], dumps[0][t]) << "table " << t;
  }
}

// A merge that starts while another has its source attached goes row by row
// and leaves the other's attachment to it.
TEST_F(MergeTest, AMergeDuringAnotherLeavesItsAttachmentAlone) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/a','a',1);\n";
  for (int i = 1; i <= 1100; ++i) sql += item_sql(i, 1, fmt::format("a{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  const fs::path other = tmp_ / "other.sqlite";
  make_source(other, kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/b','b',1);\n" + item_sql(1, 1, "b.jpg"));
  std::optional<Result<MergeReport>> inner;
  auto outer = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    if (done == 0 || inner) return;
    inner = merge_library_into(threads_, target(), other, [](auto, auto) {});
    EXPECT_EQ(attached_sources(target()), 1);
  });
  ASSERT_TRUE(outer) << outer.error().display();
  ASSERT_TRUE(inner && *inner) << (inner ? (*inner).error().display() : "not run");
  EXPECT_EQ(outer->items_added, 1100u);
  EXPECT_EQ((*inner)->items_added, 1u);
  EXPECT_EQ(outer->errors, std::vector<std::string>{});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 1101);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1101);
  EXPECT_EQ(attached_sources(target()), 0);
}

// A page's files are looked at while the page before it is written. A
// folder moved between two pages moves the later page's look with it: the
// items there are found at the folder's new place, not where it was.
TEST_F(MergeTest, MissingFlagsFollowAFolderMovedBetweenPages) {
  const fs::path old_place = tmp_ / "old", new_place = tmp_ / "new";
  fs::create_directories(old_place);
  fs::create_directories(new_place);
  std::string sql =
      fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'{}','s',1);\n", old_place.string());
  constexpr int kItems = 1100;  // three pages
  for (int i = 1; i <= kItems; ++i) {
    const std::string rel = fmt::format("p{}.jpg", i);
    sql += item_sql(i, 1, rel, "missing", "0");
    // On disk at the old place: the first page's files; at the new one: every file.
    if (i <= 500) testing::write_file(old_place / rel, "x");
    testing::write_file(new_place / rel, "x");
  }
  make_source(source(), kSchemaVersion, sql);
  bool moved = false;
  auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    if (done != 500 || moved) return;
    moved = true;
    auto w = target().write([&](db::Connection& c) {
      return c.execute("UPDATE folders SET path=? WHERE path=?", new_place.string(), old_place.string());
    });
    EXPECT_TRUE(w) << w.error().display();
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(moved);
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE missing=0"), kItems);
}

// What the copied items hold, beyond being alike in both ways, from a source
// attached under a name full of URI syntax.
TEST_F(MergeTest, CopiedItemsTakeTheirPlaceOnDiskImportIdsAndSearchRows) {
  const fs::path disk = tmp_ / "disk";
  fs::create_directories(disk / "sub");
  testing::write_file(disk / "sub" / "here.jpg", "x");
  exec(target(), "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/elsewhere','e',1);\n" +
                     item_sql(1, 1, "x.jpg", "import_id", "'IMP'"));
  // A name that would read as a query or an escape in a URI.
  const fs::path src = tmp_ / "a?mode=rw#b%41 c.sqlite";
  make_source(src, kSchemaVersion,
              fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'{}','disk',1);\n", disk.string()) +
                  item_sql(1, 1, "sub/here.jpg", "import_id,missing", "'IMP',1") +
                  item_sql(2, 1, "gone.jpg", "import_id,missing,note", "'OWN',0,'  mùa thu  '") +
                  "INSERT INTO tags(id,name) VALUES(1,'Phố cổ');\nINSERT INTO item_tags VALUES(2,1);\n"
                  "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'bình luận',1);\n");
  std::int64_t attached_at_pages = 0;
  auto r = merge_library_into(threads_, target(), src, [&](std::uint64_t done, std::uint64_t) {
    if (done > 0) attached_at_pages = std::max(attached_at_pages, attached_sources(target()));
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(attached_at_pages, 1);
  EXPECT_EQ(r->items_added, 2u);
  struct Want {
    const char* rel;
    const char* missing;
    const char* import_id;
    const char* match;  // a search that finds the item
  };
  const Want wants[] = {
      {"sub/here.jpg", "0", "NULL", "binh"},
      {"gone.jpg", "1", "OWN", "mua AND pho"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.rel);
    EXPECT_EQ(texts(target(), fmt::format("SELECT missing || '|' || COALESCE(import_id,'NULL') FROM items "
                                          "WHERE rel_path='{}'",
                                          w.rel)),
              std::vector<std::string>{fmt::format("{}|{}", w.missing, w.import_id)});
    EXPECT_EQ(texts(target(), fmt::format("SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid "
                                          "WHERE items_fts MATCH '{}'",
                                          w.match)),
              std::vector<std::string>{w.rel});
  }
}

// ---- Folders ----

TEST_F(MergeTest, FolderStepMatchesByComponents) {
  struct Case {
    std::vector<std::string> target;
    std::vector<MergeFolderRow> source;
    std::optional<std::string> legacy;
    std::vector<std::pair<std::int64_t, std::string>> want_map;  // source id -> (target path, prefix) as "path|prefix"
    std::vector<std::string> want_errors;
    std::size_t want_created;
  };
  auto row = [](std::int64_t id, std::string path, std::string kind = "dir") {
    return MergeFolderRow{id, path, "n", kind, std::nullopt, "local", std::nullopt};
  };
  const Case cases[] = {
      {{"/p/Photos"}, {row(1, "/p/Photos/2020")}, {}, {{1, "/p/Photos|2020/"}}, {}, 0},
      {{"/p/Photos"}, {row(1, "/p//Photos/./2020/Jan/")}, {}, {{1, "/p/Photos|2020/Jan/"}}, {}, 0},
      {{"/p/Photos/2020"},
       {row(1, "/p/Photos")},
       {},
       {},
       {"folder /p/Photos: contains /p/Photos/2020 already in this library, skipped"},
       0},
      {{}, {row(1, "/e/A"), row(2, "/e/A/B")}, {}, {{1, "/e/A|"}, {2, "/e/A|B/"}}, {}, 1},
      {{},
       {row(1, "/e/A/B"), row(2, "/e/A")},
       {},
       {{1, "/e/A/B|"}},
       {"folder /e/A: contains /e/A/B already in this library, skipped"},
       1},
      {{},
       {row(1, "Photos"), row(2, "/p/Photos/../Other")},
       {},
       {},
       {"folder Photos: unsafe path, skipped", "folder /p/Photos/../Other: unsafe path, skipped"},
       0},
      // Letter case makes another folder; a backslash is a name character.
      {{"/p/Photos"},
       {row(1, "/p/photos/2020"), row(2, "/p/Photos\\2020")},
       {},
       {{1, "/p/photos/2020|"}, {2, "/p/Photos\\2020|"}},
       {},
       2},
      {{"/p/Photos"}, {row(1, "/p/Photos")}, {}, {{1, "/p/Photos|"}}, {}, 0},
      {{"/p/Pho"}, {row(1, "/p/Photos")}, {}, {{1, "/p/Photos|"}}, {}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    exec(target(), "DELETE FROM folders;");
    for (const auto& p : c.target)
      exec(target(), fmt::format("INSERT INTO folders(path,name,added_at_ms) VALUES('{}','x',1);", p));
    MergeState state;
    ASSERT_TRUE(merge_source_folders(target(), c.source, c.legacy, state));
    EXPECT_EQ(state.report.errors, c.want_errors);
    EXPECT_EQ(state.report.source_folders.size(), c.want_created);
    EXPECT_EQ(state.folders.size(), c.want_map.size());
    for (const auto& [id, want] : c.want_map) {
      ASSERT_TRUE(state.folders.contains(id)) << id;
      const auto& m = state.folders.at(id);
      const auto path = texts(target(), fmt::format("SELECT path FROM folders WHERE id={}", m.id));
      ASSERT_EQ(path.size(), 1u);
      EXPECT_EQ(path[0] + "|" + m.prefix, want);
    }
  }
}

TEST_F(MergeTest, FolderKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"import", "import"}, {"legacy", "import"}, {"bookmarks", "dir"}, {"dir", "dir"}, {"other", "dir"}};
  std::vector<MergeFolderRow> rows;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    rows.push_back(MergeFolderRow{static_cast<std::int64_t>(i + 1), fmt::format("/k/{}", i), "n", cases[i].first, "vk",
                                  "usb", "V"});
  MergeState state;
  ASSERT_TRUE(merge_source_folders(target(), rows, std::string("legacy"), state));
  std::vector<std::string> want;
  for (const auto& c : cases) want.push_back(c.second);
  EXPECT_EQ(texts(target(), "SELECT kind FROM folders ORDER BY id"), want);
  EXPECT_EQ(texts(target(), "SELECT volume_key || volume_kind || volume_name FROM folders LIMIT 1"),
            std::vector<std::string>{"vkusbV"});
}

TEST_F(MergeTest, TagsAreMatchedWithoutLetterCaseAndOnlyGainStars) {
  exec(target(), "INSERT INTO tags(name,starred) VALUES('beach',0),('kept',1);");
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name,starred) VALUES('Beach',1),('Sunset',0),('Kept',0);");
  auto r = merge();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(texts(target(), "SELECT name || starred FROM tags ORDER BY id"),
            (std::vector<std::string>{"beach1", "kept1", "Sunset0"}));
}

// ---- Virtual folders, smart folders, tag groups ----

TEST_F(MergeTest, VirtualFoldersOrdersParentsAndImportIds) {
  exec(target(),
       "INSERT INTO vfolders(name,sort_order,created_ms,import_id) VALUES('t0',0,1,'taken'),('t1',1,1,NULL),"
       "('t2',2,1,NULL),('t3',3,1,NULL),('t4',4,1,NULL);");
  make_source(source(), kSchemaVersion,
              "INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms,import_id) VALUES"
              "(1,NULL,'a',0,1,'taken'),(2,NULL,'b',1,1,'free'),(3,NULL,'c',-3,1,'other'),"
              "(4,1,'child',9,1,NULL);\n"
              "PRAGMA foreign_keys=OFF;\n"
              "INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms) VALUES(10,99,'orphan',0,1),"
              "(11,10,'below orphan',0,1),(12,13,'cyc1',0,1),(13,12,'cyc2',0,1),(14,13,'below cycle',0,1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->vfolders, 4u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"virtual folder orphan: parent missing or cyclic, skipped",
                                                 "virtual folder below orphan: parent missing or cyclic, skipped",
                                                 "virtual folder cyc1: parent missing or cyclic, skipped",
                                                 "virtual folder cyc2: parent missing or cyclic, skipped",
                                                 "virtual folder below cycle: parent missing or cyclic, skipped"}));
  EXPECT_EQ(texts(target(),
                  "SELECT name || ':' || sort_order || ':' || COALESCE(import_id,'-') FROM vfolders "
                  "WHERE id>5 ORDER BY id"),
            (std::vector<std::string>{"a:5:-", "b:6:free", "c:5:other", "child:9:-"}));
  EXPECT_EQ(scalar(target(),
                   "SELECT p.name='a' FROM vfolders c JOIN vfolders p ON p.id=c.parent_id "
                   "WHERE c.name='child'"),
            1);
}

TEST_F(MergeTest, ALockedVirtualFolderArrivesLockedWithWhatItHides) {
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "open.jpg") +
                  item_sql(2, 1, "secret.jpg", "note", "'private'") + item_sql(3, 1, "deep.jpg") +
                  item_sql(4, 1, "both.jpg") +
                  "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1),(2,1,'Inner',1),"
                  "(3,NULL,'Public',1);\n"
                  "INSERT INTO vfolder_items VALUES(1,2),(2,3),(3,1),(3,4),(1,4);\n"
                  "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(1,'$argon2id$x','the hint',1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 4u);
  EXPECT_EQ(texts(target(),
                  "SELECT v.name || '|' || l.hash || '|' || l.hint || '|' || l.unlocked FROM vfolder_locks l "
                  "JOIN vfolders v ON v.id=l.vfolder_id"),
            std::vector<std::string>{"Vault|$argon2id$x|the hint|0"});
  const std::string visible =
      "SELECT rel_path FROM items i WHERE " + std::string(LOCK_EXCLUSION_SQL) + " ORDER BY rel_path";
  EXPECT_EQ(texts(target(), visible), std::vector<std::string>{"open.jpg"});
  EXPECT_EQ(texts(target(),
                  "SELECT v.name FROM vfolder_items vi JOIN vfolders v ON v.id=vi.vfolder_id "
                  "JOIN items i ON i.id=vi.item_id WHERE i.rel_path='deep.jpg'"),
            std::vector<std::string>{"Inner"});
}

// A photo both libraries index, hidden in the source by a closed lock: the
// target's visible item must not take anything of it, and stays visible.
TEST_F(MergeTest, AHiddenSourceItemAddsNothingToTheTargetsItem) {
  struct Case {
    std::string rel, cols, vals;
    std::string check;  // on the target item, after the merge
    std::string want;
  };
  const Case cases[] = {
      {"note.jpg", "note", "'secret note'", "note", ""},
      {"title.jpg", "title", "'secret title'", "COALESCE(title,'')", ""},
      {"url.jpg", "url", "'https://secret'", "url", ""},
      {"rating.jpg", "rating", "5", "rating", "0"},
      {"label.jpg", "label", "'red'", "COALESCE(label,'')", ""},
      {"tagged.jpg", "", "", "(SELECT COUNT(*) FROM item_tags WHERE item_id=i.id)", "0"},
      {"commented.jpg", "", "", "(SELECT COUNT(*) FROM comments WHERE item_id=i.id)", "0"},
      {"tagged.jpg", "", "", "(SELECT COUNT(*) FROM vfolder_items WHERE item_id=i.id)", "0"},
      {"note.jpg", "", "", "(SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'secret' AND rowid=i.id)", "0"},
  };
  std::string target_sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n";
  std::string source_sql = target_sql;
  std::set<std::string> rels;
  for (const Case& c : cases) {
    if (!rels.insert(c.rel).second) continue;
    const int id = static_cast<int>(rels.size());
    target_sql += item_sql(id, 1, c.rel);
    source_sql += item_sql(id, 1, c.rel, c.cols, c.vals) +
                  fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});\n", id);
  }
  exec(target(), target_sql);
  source_sql +=
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n"
      "INSERT INTO tags(id,name) VALUES(1,'secret');\n"
      "INSERT INTO item_tags(item_id,tag_id) SELECT id,1 FROM items WHERE rel_path='tagged.jpg';\n"
      "INSERT INTO comments(item_id,text,created_ms) SELECT id,'secret words',5 FROM items "
      "WHERE rel_path='commented.jpg';\n";
  make_source(source(), kSchemaVersion, source_sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), static_cast<std::int64_t>(rels.size()));
  for (const Case& c : cases) {
    const auto got = texts(target(), fmt::format("SELECT {} FROM items i WHERE rel_path='{}' AND {}", c.check, c.rel,
                                                 std::string(LOCK_EXCLUSION_SQL)));
    EXPECT_EQ(got, std::vector<std::string>{c.want}) << c.rel << ": " << c.check;
  }
  // The lock still arrives, over an empty folder.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolder_locks"), 1);
}

TEST_F(MergeTest, HiddenItemsWhoseLockCannotComeAreLeftOut) {
  // The locked folder's parent is missing: the folder is skipped, and its
  // items must not arrive without it.
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "h.jpg") +
                  "PRAGMA foreign_keys=OFF;\n"
                  "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,77,'Vault',1);\n"
                  "INSERT INTO vfolder_items VALUES(1,1);\n"
                  "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 0);
}

// Each page is read while the one before it is written: what a lock hides
// is gathered from every page, with its tags and comments.
TEST_F(MergeTest, HiddenItemsOfEveryPageArriveWithTheirLock) {
  constexpr int kItems = 1300, kEvery = 97;  // three pages, hidden items in each
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n"
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n"
      "INSERT INTO tags(id,name) VALUES(1,'kept'),(2,'secret');\n";
  int hidden = 0;
  for (int i = 1; i <= kItems; ++i) {
    sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
    const bool locked = i % kEvery == 0;
    sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},{});\n", i, locked ? 2 : 1);
    if (i % 10 == 0 || locked)
      sql += fmt::format("INSERT INTO comments(item_id,text,created_ms) VALUES({},'words {}',{});\n", i, i, i);
    if (locked) {
      sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});\n", i);
      ++hidden;
    }
  }
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(kItems));
  const std::string in_vault =
      "FROM items i JOIN vfolder_items vi ON vi.item_id=i.id JOIN vfolders v ON v.id=vi.vfolder_id "
      "WHERE v.name='Vault'";
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) " + in_vault), hidden);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) " + in_vault + " AND CAST(substr(i.rel_path,2) AS INTEGER) % 97 = 0"),
            hidden);
  // Each hidden item with its own tag and comment, nothing of it on another.
  EXPECT_EQ(scalar(target(),
                   "SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                   "JOIN items i ON i.id=it.item_id WHERE t.name='secret' AND i.id IN (SELECT i.id " +
                       in_vault + ")"),
            hidden);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE t.name='secret'"),
            hidden);
  EXPECT_EQ(scalar(target(),
                   "SELECT COUNT(*) FROM comments c JOIN items i ON i.id=c.item_id "
                   "WHERE c.text = 'words ' || substr(i.rel_path, 2, length(i.rel_path) - 5)"),
            kItems / 10 + hidden - kItems / (10 * kEvery));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM comments"), kItems / 10 + hidden - kItems / (10 * kEvery));
  const std::string visible = "SELECT COUNT(*) FROM items i WHERE " + std::string(LOCK_EXCLUSION_SQL);
  EXPECT_EQ(scalar(target(), visible), kItems - hidden);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), kItems);
}

// What a lock hides arrives with the folders in one transaction: a hidden
// row that fails to write costs only itself there, as on a page of its own.
TEST_F(MergeTest, AHiddenRowThatFailsToWriteCostsOnlyItself) {
  constexpr int kItems = 1200, kHidden = 700;  // the hidden ones fill two pages
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n"
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1),(2,NULL,'Open',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n";
  std::set<int> bad;
  for (int i = 1; i <= kItems; ++i) {
    sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
    if (i <= kHidden) sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});\n", i);
    if (i % 3 == 0) sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(2,{});\n", i);
    if (i == 3 || i == 501 || i == 699) bad.insert(i);  // each hidden and in the open folder too
  }
  // A NULL size breaks the target's constraint; the source's copy of the table has none.
  sql += loosen_items(false);
  std::vector<std::string> want_errors;
  for (int i : bad) {
    sql += fmt::format("UPDATE items SET size=NULL WHERE id={};\n", i);
    want_errors.push_back(fmt::format("item p{}.jpg: sqlite: ", i));
  }
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_NO_FATAL_FAILURE(expect_errors_starting(r->errors, want_errors));
  EXPECT_EQ(r->vfolders, 2u);
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(kItems - bad.size()));
  const auto members_of = [&](const char* name) {
    return scalar(target(), fmt::format("SELECT COUNT(*) FROM vfolder_items vi JOIN vfolders v ON v.id=vi.vfolder_id "
                                        "WHERE v.name='{}'",
                                        name));
  };
  EXPECT_EQ(members_of("Vault"), static_cast<std::int64_t>(kHidden - bad.size()));
  EXPECT_EQ(members_of("Open"), static_cast<std::int64_t>(kItems / 3 - bad.size()));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items i WHERE NOT (" + std::string(LOCK_EXCLUSION_SQL) + ")"),
            static_cast<std::int64_t>(kHidden - bad.size()));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), static_cast<std::int64_t>(kItems - bad.size()));
}

// The copies of the virtual folders whose roots have ids in (after, upto]:
// each folder's names from its root -> the relative paths of its members.
std::map<std::string, std::set<std::string>> vfolder_copies(LibraryDb& db, std::int64_t after, std::int64_t upto) {
  std::map<std::string, std::set<std::string>> out;
  const auto rows = texts(db, fmt::format("WITH RECURSIVE p(id, path) AS (SELECT id, name FROM vfolders "
                                          "WHERE parent_id IS NULL AND id > {} AND id <= {} "
                                          "UNION ALL SELECT v.id, p.path || '/' || v.name FROM vfolders v "
                                          "JOIN p ON v.parent_id = p.id) "
                                          "SELECT p.path || '|' || COALESCE(i.rel_path, '') FROM p "
                                          "LEFT JOIN vfolder_items vi ON vi.vfolder_id = p.id "
                                          "LEFT JOIN items i ON i.id = vi.item_id",
                                          after, upto));
  for (const std::string& row : rows) {
    const auto bar = row.rfind('|');
    auto& members = out[row.substr(0, bar)];
    if (bar + 1 < row.size()) members.insert(row.substr(bar + 1));
  }
  return out;
}

// A source of one folder's items under four trees of virtual folders, nested
// up to two deep: the first tree locked whole, a leaf of the third and a leaf
// two down in the fourth locked on their own. Item i is in folder f when
// (i*7 + f*13) % 23 == 0.
struct LockedTrees {
  std::string sql;
  std::map<std::string, std::set<std::string>> want;  // folder names from the root -> members' paths
  std::set<std::string> hidden;                       // the items a lock hides
  int folders = 0;
};

LockedTrees locked_trees(int items) {
  constexpr int kRoots = 4, kChildren = 3, kGrandchildren = 2;
  LockedTrees out;
  out.sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/g/shoot','shoot',1);\n";
  for (int i = 1; i <= items; ++i) out.sql += item_sql(i, 1, fmt::format("IMG_{:04}.jpg", i));
  auto add = [&](std::optional<int> parent, const std::string& name, const std::string& path) {
    const int id = ++out.folders;
    out.sql += fmt::format("INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms) VALUES({},{},'{}',{},1);\n",
                           id, parent ? std::to_string(*parent) : "NULL", name, id);
    auto& members = out.want[path];
    for (int i = 1; i <= items; ++i)
      if ((i * 7 + id * 13) % 23 == 0) {
        out.sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES({},{});\n", id, i);
        members.insert(fmt::format("IMG_{:04}.jpg", i));
      }
    return id;
  };
  std::vector<int> locked;
  for (int r = 1; r <= kRoots; ++r) {
    const std::string root_name = fmt::format("Khách {}", r);
    const int root = add(std::nullopt, root_name, root_name);
    if (r == 1) locked.push_back(root);  // a whole tree
    for (int c = 1; c <= kChildren; ++c) {
      const std::string child_path = fmt::format("{}/Album {}", root_name, c);
      const int child = add(root, fmt::format("Album {}", c), child_path);
      if (r == 3 && c == kChildren) locked.push_back(child);  // a leaf
      if (c > 1) continue;
      for (int g = 1; g <= kGrandchildren; ++g) {
        const int grand = add(child, fmt::format("Ngày {}", g), fmt::format("{}/Ngày {}", child_path, g));
        if (r == 4 && g == 1) locked.push_back(grand);  // a leaf two down
      }
    }
  }
  for (int v : locked)
    out.sql += fmt::format("INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES({},'h','');\n", v);
  for (const auto& [path, members] : out.want)
    if (path.starts_with("Khách 1") || path == "Khách 3/Album 3" || path == "Khách 4/Album 1/Ngày 1")
      out.hidden.insert(members.begin(), members.end());
  return out;
}

// Virtual folders are never matched, so each merge of one library adds a
// copy of every folder, and each copy holds its members: also those a lock
// hides, which the second merge finds already in the target.
TEST_F(MergeTest, MergedTwiceEveryVirtualFolderCopyHoldsItsMembers) {
  constexpr int kItems = 700;
  const LockedTrees source_trees = locked_trees(kItems);
  const auto& want = source_trees.want;
  make_source(source(), kSchemaVersion, source_trees.sql);
  const auto folders = static_cast<std::uint64_t>(source_trees.folders);

  auto first = merge();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->items_added, static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(first->vfolders, folders);
  const std::int64_t first_last = scalar(target(), "SELECT MAX(id) FROM vfolders");
  EXPECT_EQ(vfolder_copies(target(), 0, first_last), want);

  auto second = merge();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->errors, std::vector<std::string>{});
  EXPECT_EQ(second->items_added, 0u);
  EXPECT_EQ(second->items_merged, static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(second->vfolders, folders);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolders"), static_cast<std::int64_t>(2 * folders));
  const auto again = vfolder_copies(target(), first_last, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(again, want);
  std::vector<std::string> empty;
  for (const auto& [path, members] : again)
    if (members.empty()) empty.push_back(path);
  EXPECT_EQ(empty, std::vector<std::string>{}) << "copies left without their members";
  // The first copies are as they were, and what the locks hide stays hidden.
  EXPECT_EQ(vfolder_copies(target(), 0, first_last), want);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items i WHERE NOT (" + std::string(LOCK_EXCLUSION_SQL) + ")"),
            static_cast<std::int64_t>(source_trees.hidden.size()));
}

// Counts the writer's commits and kills the process before the one numbered
// `kill_at` lands.
struct CommitKiller {
  int kill_at = 0;  // 0: never
  int seen = 0;
  static int on_commit(void* self) {
    auto* k = static_cast<CommitKiller*>(self);
    if (++k->seen == k->kill_at) ::kill(::getpid(), SIGKILL);
    return 0;
  }
};

void watch_commits(LibraryDb& db, CommitKiller* killer) {
  auto r = db.write([&](db::Connection& c) -> Status {
    sqlite3_commit_hook(c.handle(), killer ? &CommitKiller::on_commit : nullptr, killer);
    return {};
  });
  ASSERT_TRUE(r);
}

// Merges `source` into `target` whole, counting the writer's commits.
void merge_counting_commits(marlun::Threads& threads, const fs::path& target, const fs::path& source, int& commits,
                            MergeReport* report = nullptr) {
  auto lib = open_library(target, kFixedClock);
  ASSERT_TRUE(lib) << lib.error().display();
  CommitKiller counter;
  watch_commits(**lib, &counter);
  auto r = merge_library_into(threads, **lib, source, [](auto, auto) {});
  ASSERT_TRUE(r) << r.error().display();
  watch_commits(**lib, nullptr);
  if (report) *report = *r;
  commits = counter.seen;
}

// Merges `source` into `target` in a child process that is killed before its
// commit numbered `at` lands.
void merge_killed_before_commit(const fs::path& target, const fs::path& source, int at) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    marlun::Threads own;
    auto lib = open_library(target, kFixedClock);
    if (!lib) ::_exit(2);
    CommitKiller killer{at};
    watch_commits(**lib, &killer);
    auto r = merge_library_into(own, **lib, source, [](auto, auto) {});
    ::_exit(r ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the merge ended on its own: " << status;
}

// The copies of the virtual folders with ids above `after`, cut into the sets
// that single merges made, `folders` ids each, oldest first.
std::vector<std::map<std::string, std::set<std::string>>> copy_sets(LibraryDb& db, std::int64_t after, int folders) {
  const std::int64_t last = scalar(db, "SELECT COALESCE(MAX(id),0) FROM vfolders");
  std::vector<std::map<std::string, std::set<std::string>>> out;
  for (std::int64_t from = after; from < last; from += folders) out.push_back(vfolder_copies(db, from, from + folders));
  return out;
}

// What `set` lacks of `want`, or holds beyond it: "" when they are equal.
std::string copy_difference(const std::map<std::string, std::set<std::string>>& set,
                            const std::map<std::string, std::set<std::string>>& want) {
  std::size_t lacking = 0, extra = 0, empty = 0;
  for (const auto& [path, members] : want) {
    auto it = set.find(path);
    const std::size_t have =
        it == set.end() ? 0
                        : std::ranges::count_if(members, [&](const std::string& m) { return it->second.contains(m); });
    lacking += members.size() - have;
    if (it != set.end() && it->second.empty() && !members.empty()) ++empty;
  }
  for (const auto& [path, members] : set)
    if (auto it = want.find(path); it == want.end())
      extra += members.size() + 1;
    else
      extra += std::ranges::count_if(members, [&](const std::string& m) { return !it->second.contains(m); });
  if (lacking == 0 && extra == 0 && set.size() == want.size()) return "";
  return fmt::format("{} of {} folders, {} memberships lacking ({} folders empty), {} more", set.size(), want.size(),
                     lacking, empty, extra);
}

// A second merge of one library killed before each of its commits in turn,
// then run again: the killed run's copies of the virtual folders are there
// whole or not at all, and nothing a lock hides shows; the run after it adds
// one whole set more, doubles no item and reports what a whole run reports.
TEST(MergeKilled, EveryCopyOfTheVirtualFoldersIsWholeOrAbsent) {
  constexpr int kItems = 1600;  // four pages; what the locks hide fills two
  marlun::Threads threads;
  TempDir tmp;
  const LockedTrees trees = locked_trees(kItems);
  ASSERT_GT(trees.hidden.size(), kMergePageSize);
  const fs::path source = tmp / "source.sqlite";
  make_source(source, kSchemaVersion, trees.sql);
  const fs::path merged = tmp / "merged" / "target.sqlite";
  fs::create_directories(merged.parent_path());
  std::int64_t items = 0;
  {
    auto lib = open_library(merged, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    auto first = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(copy_sets(**lib, 0, trees.folders).size(), 1u);
    items = scalar(**lib, "SELECT COUNT(*) FROM items");
  }
  const std::string hidden_sql = "SELECT COUNT(*) FROM items i WHERE NOT (" + std::string(LOCK_EXCLUSION_SQL) + ")";
  auto target_for = [&](const std::string& name) {
    const fs::path dir = tmp / name;
    fs::create_directories(dir);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::path from = merged;
      from += suffix;
      fs::path to = dir / "target.sqlite";
      to += suffix;
      if (fs::exists(from)) fs::copy_file(from, to);
    }
    return dir / "target.sqlite";
  };

  // The commits of a whole second merge, and what it reports.
  MergeReport clean;
  int commits = 0;
  ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, target_for("whole"), source, commits, &clean));
  ASSERT_EQ(clean.errors, std::vector<std::string>{});
  ASSERT_GT(commits, 6);

  for (int at = 1; at <= commits; ++at) {
    SCOPED_TRACE(fmt::format("killed before commit {} of {}", at, commits));
    const fs::path target = target_for(fmt::format("kill{}", at));
    ASSERT_NO_FATAL_FAILURE(merge_killed_before_commit(target, source, at));

    auto lib = open_library(target, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    const auto killed = copy_sets(**lib, static_cast<std::int64_t>(trees.folders), trees.folders);
    ASSERT_LE(killed.size(), 1u);
    for (const auto& set : killed) EXPECT_EQ(copy_difference(set, trees.want), "") << "the killed run's copies";
    EXPECT_EQ(scalar(**lib, hidden_sql), static_cast<std::int64_t>(trees.hidden.size()));

    auto again = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->errors, clean.errors);
    EXPECT_EQ(again->vfolders, clean.vfolders);
    EXPECT_EQ(again->items_added, 0u);
    EXPECT_EQ(again->items_merged, clean.items_merged);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM items"), items);
    const auto sets = copy_sets(**lib, 0, trees.folders);
    EXPECT_EQ(sets.size(), 2 + killed.size());
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM vfolders"), static_cast<std::int64_t>(sets.size()) * trees.folders);
    for (std::size_t k = 0; k < sets.size(); ++k)
      EXPECT_EQ(copy_difference(sets[k], trees.want), "") << "copy set " << k;
    EXPECT_EQ(scalar(**lib, hidden_sql), static_cast<std::int64_t>(trees.hidden.size()));
    lib->reset();
    fs::remove_all(target.parent_path());
  }
}

// A merge of new items killed before each of its commits in turn: once the
// library is open again, every item has its one search row, and nothing is
// owed any more.
TEST(MergeKilled, EveryItemHasItsSearchRowAfterTheNextOpen) {
  constexpr int kItems = 1300;  // three pages, about as many as the target holds: its indexes are set aside
  marlun::Threads threads;
  TempDir tmp;
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/new','new',1);\n"
      "INSERT INTO tags(id,name) VALUES(1,'Biển'),(2,'Núi');\n";
  for (int i = 1; i <= kItems; ++i)
    sql += item_sql(i, 1, fmt::format("p{}.jpg", i), "note", fmt::format("'n{}'", i)) +
           fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},{});\n", i, i % 2 + 1);
  const fs::path source = tmp / "source.sqlite";
  make_source(source, kSchemaVersion, sql);
  const fs::path empty = tmp / "empty.sqlite";
  {
    auto lib = open_library(empty, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
  }
  auto target_for = [&](const std::string& name) {
    const fs::path dir = tmp / name;
    fs::create_directories(dir);
    fs::copy_file(empty, dir / "target.sqlite");
    return dir / "target.sqlite";
  };
  int commits = 0;
  ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, target_for("whole"), source, commits));
  ASSERT_GT(commits, 4);
  for (int at = 1; at <= commits; ++at) {
    SCOPED_TRACE(fmt::format("killed before commit {} of {}", at, commits));
    const fs::path target = target_for(fmt::format("kill{}", at));
    ASSERT_NO_FATAL_FAILURE(merge_killed_before_commit(target, source, at));

    auto lib = open_library(target, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    const std::int64_t items = scalar(**lib, "SELECT COUNT(*) FROM items");
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM items_fts"), items);
    EXPECT_EQ(scalar(**lib,
                     "SELECT COUNT(*) FROM items i WHERE NOT EXISTS(SELECT 1 FROM items_fts f WHERE "
                     "f.rowid=i.id)"),
              0);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'bien'"), (items + 1) / 2);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM settings WHERE key LIKE '%search%'"), 0);
    lib->reset();
    fs::remove_all(target.parent_path());
  }
}

// A source of RAW and JPEG pairs over four pages, each RAW before its JPEG
// under "RAW/" as a camera writes them, and pairs whose halves lie on the
// first and the last page; a closed lock hides the RAW of many pairs, which
// therefore arrives only with the virtual folders, after every page.
struct PairedSource {
  std::string sql;
  std::size_t pairs = 0;
};

PairedSource paired_source(int items) {
  std::vector<std::string> rel(static_cast<std::size_t>(items) + 1);
  std::vector<int> primary(rel.size(), 0);
  std::set<int> reserved, hidden, open;
  for (int j = 0; j < 8; ++j) {
    const int first = 491 + j, last = items - 7 + j;
    reserved.insert({first, last});
    const int jpeg = j % 2 ? last : first, raw = j % 2 ? first : last;
    rel[jpeg] = fmt::format("late_{}.jpg", j);
    rel[raw] = fmt::format("RAW/late_{}.cr3", j);
    primary[jpeg] = raw;
    if (j % 4 < 2) hidden.insert(raw);
  }
  std::vector<int> rest;
  for (int i = 1; i <= items; ++i)
    if (!reserved.contains(i)) rest.push_back(i);
  for (std::size_t at = 0; at + 1 < rest.size(); at += 2) {
    const int k = static_cast<int>(at / 2) + 1, raw = rest[at], jpeg = rest[at + 1];
    if (k % 3 == 0) {
      rel[raw] = fmt::format("single_{}.jpg", raw);
      rel[jpeg] = fmt::format("single_{}.jpg", jpeg);
      continue;
    }
    rel[raw] = fmt::format("RAW/IMG_{:04}.cr3", k);
    rel[jpeg] = fmt::format("IMG_{:04}.jpg", k);
    primary[jpeg] = raw;
    if (k % 2 == 0) hidden.insert(raw);
    if (k % 5 == 0) open.insert(jpeg);
  }
  PairedSource out;
  out.sql =
      "PRAGMA foreign_keys=OFF;\n"
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/g/shoot','shoot',1);\n"
      "INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms) VALUES(1,NULL,'Vault',0,1),(2,NULL,'Open',1,1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n";
  for (int i = 1; i <= items; ++i) {
    if (rel[static_cast<std::size_t>(i)].empty()) continue;
    const int p = primary[static_cast<std::size_t>(i)];
    out.sql += item_sql(i, 1, rel[static_cast<std::size_t>(i)], "companion_of", p ? std::to_string(p) : "NULL");
    out.pairs += p != 0;
  }
  for (int i : hidden) out.sql += fmt::format("INSERT INTO vfolder_items VALUES(1,{});\n", i);
  for (int i : open) out.sql += fmt::format("INSERT INTO vfolder_items VALUES(2,{});\n", i);
  return out;
}

// What `have` lacks of `want` and holds beyond it, each with its first
// element: "" when the two are equal.
std::string set_difference_text(const std::set<std::string>& have, const std::set<std::string>& want) {
  std::vector<std::string> lacking, more;
  std::ranges::set_difference(want, have, std::back_inserter(lacking));
  std::ranges::set_difference(have, want, std::back_inserter(more));
  if (lacking.empty() && more.empty()) return "";
  return fmt::format("{} of {} lacking (first {}), {} more (first {})", lacking.size(), want.size(),
                     lacking.empty() ? "-" : lacking.front(), more.size(), more.empty() ? "-" : more.front());
}

// Every item by its place, and every companion link as "JPEG -> RAW".
std::pair<std::set<std::string>, std::set<std::string>> items_and_links(const fs::path& library) {
  auto lib = open_library(library, kFixedClock);
  EXPECT_TRUE(lib) << lib.error().display();
  if (!lib) return {};
  const auto items = texts(**lib, "SELECT f.path || '/' || i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id");
  const auto links =
      texts(**lib, "SELECT i.rel_path || ' -> ' || p.rel_path FROM items i JOIN items p ON p.id=i.companion_of");
  return {{items.begin(), items.end()}, {links.begin(), links.end()}};
}

// A first merge of RAW and JPEG pairs killed before each of its commits in
// turn, then run again to its end: the library holds the items and the
// companion links that an uncut merge leaves, whichever of them the killed
// run had added.
TEST(MergeKilled, ARunAgainLinksEveryCompanionAnUncutMergeLinks) {
  constexpr int kItems = 1600;  // four pages
  marlun::Threads threads;
  TempDir tmp;
  const PairedSource paired = paired_source(kItems);
  const fs::path source = tmp / "source.sqlite";
  make_source(source, kSchemaVersion, paired.sql);
  const fs::path start = tmp / "start.sqlite";
  {
    auto lib = open_library(start, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    exec(**lib, "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/t/mine','mine',1);\n" +
                    item_sql(1, 1, "RAW/own.cr3") + item_sql(2, 1, "own.jpg", "companion_of", "1"));
  }
  auto target_for = [&](const std::string& name) {
    const fs::path dir = tmp / name;
    fs::create_directories(dir);
    fs::copy_file(start, dir / "target.sqlite");
    return dir / "target.sqlite";
  };
  int commits = 0;
  const fs::path whole = target_for("whole");
  ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, whole, source, commits));
  const auto [want_items, want_links] = items_and_links(whole);
  ASSERT_EQ(want_items.size(), static_cast<std::size_t>(kItems) + 2);
  ASSERT_EQ(want_links.size(), paired.pairs + 1);
  ASSERT_GT(commits, 6);
  for (int at = 1; at <= commits; ++at) {
    SCOPED_TRACE(fmt::format("killed before commit {} of {}", at, commits));
    const fs::path target = target_for(fmt::format("kill{}", at));
    ASSERT_NO_FATAL_FAILURE(merge_killed_before_commit(target, source, at));
    {
      auto lib = open_library(target, kFixedClock);
      ASSERT_TRUE(lib) << lib.error().display();
      auto again = merge_library_into(threads, **lib, source, [](auto, auto) {});
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(again->errors, std::vector<std::string>{});
    }
    const auto [items, links] = items_and_links(target);
    EXPECT_EQ(set_difference_text(items, want_items), "") << "items";
    EXPECT_EQ(set_difference_text(links, want_links), "") << "companion links";
    fs::remove_all(target.parent_path());
  }
}

TEST(SmartRules, FolderRulesPointAtTheCopiedFolders) {
  const std::unordered_map<std::int64_t, std::int64_t> map{{12, 40}, {3, 4}};
  struct Case {
    const char* in;
    const char* out;
    std::uint64_t lost;
  };
  const Case cases[] = {
      {R"({"kind":"rule","field":"folders","op":"is","value":12})",
       R"({"field":"folders","kind":"rule","op":"is","value":40})", 0},
      {R"({"kind":"rule","field":"folders","op":"isNot","value":7})",
       R"({"field":"folders","kind":"rule","op":"isNot","value":-1})", 1},
      {R"({"kind":"rule","field":"folders","op":"is","value":"12"})",
       R"({"field":"folders","kind":"rule","op":"is","value":-1})", 1},
      {R"({"kind":"rule","field":"folders","op":"contains","value":12})",
       R"({"field":"folders","kind":"rule","op":"contains","value":12})", 0},
      {R"({"kind":"rule","field":"rating","op":"is","value":3})",
       R"({"field":"rating","kind":"rule","op":"is","value":3})", 0},
      {R"({"kind":"group","children":[{"kind":"rule","field":"folders","op":"is","value":3},)"
       R"({"kind":"group","children":[{"kind":"rule","field":"folders","op":"is","value":-5}]}]})",
       R"({"children":[{"field":"folders","kind":"rule","op":"is","value":4},)"
       R"({"children":[{"field":"folders","kind":"rule","op":"is","value":-1}],"kind":"group"}],"kind":"group"})",
       1},
      {R"({"kind":"group"})", R"({"kind":"group"})", 0},
      {R"([1,2])", R"([1,2])", 0},
  };
  for (const Case& c : cases) {
    auto v = json::parse_value(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(remap_smart_rule_folders(*v, map), c.lost) << c.in;
    EXPECT_EQ(json::to_text(*v), c.out) << c.in;
  }
}

TEST_F(MergeTest, SmartFoldersAndTagGroups) {
  exec(target(),
       "INSERT INTO tag_groups(name,color,sort_order) VALUES('Clients',NULL,0),('Colored','red',1);\n"
       "INSERT INTO smart_folders(name,created_ms,sort_order) VALUES('mine',1,2);");
  make_source(source(), kSchemaVersion,
              "INSERT INTO vfolders(id,name,created_ms) VALUES(12,'v',1);\n"
              "INSERT INTO smart_folders(id,parent_id,name,is_group,rules_json,sort_order,created_ms) VALUES"
              "(1,NULL,'grp',1,NULL,0,1),"
              "(2,1,'to v',0,'{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"is\",\"value\":12}',3,1),"
              "(3,NULL,'lost',0,'{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"is\",\"value\":7}',0,1),"
              "(4,NULL,'bad json',0,'{not json',0,1);\n"
              "INSERT INTO tags(id,name) VALUES(1,'a'),(2,'b');\n"
              "INSERT INTO tag_groups(id,name,color,sort_order) VALUES(1,'clients','blue',0),(2,'colored','green',0),"
              "(3,'Fresh',NULL,2);\n"
              "INSERT INTO tag_group_members VALUES(1,1),(3,2);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->smart_folders, 4u);
  EXPECT_EQ(r->errors,
            std::vector<std::string>{"smart folder lost: 1 rule(s) pointed at a virtual folder that was not copied"});
  const std::int64_t v = scalar(target(), "SELECT id FROM vfolders WHERE name='v'");
  EXPECT_EQ(
      texts(target(),
            "SELECT name || ':' || sort_order || ':' || COALESCE(rules_json,'-') FROM smart_folders "
            "ORDER BY id"),
      (std::vector<std::string>{
          "mine:2:-", "grp:3:-",
          fmt::format("to v:3:{{\"field\":\"folders\",\"kind\":\"rule\",\"op\":\"is\",\"value\":{}}}", v),
          "lost:3:{\"field\":\"folders\",\"kind\":\"rule\",\"op\":\"is\",\"value\":-1}", "bad json:3:{not json"}));
  EXPECT_EQ(
      texts(target(), "SELECT name || ':' || COALESCE(color,'-') || ':' || sort_order FROM tag_groups ORDER BY id"),
      (std::vector<std::string>{"Clients:blue:0", "Colored:red:1", "Fresh:-:4"}));
  EXPECT_EQ(texts(target(),
                  "SELECT g.name || '=' || t.name FROM tag_group_members m JOIN tag_groups g ON "
                  "g.id=m.group_id JOIN tags t ON t.id=m.tag_id ORDER BY g.id"),
            (std::vector<std::string>{"Clients=a", "Fresh=b"}));
}

TEST_F(MergeTest, FailingTagGroupStepKeepsEverythingBefore) {
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "a.jpg") +
                  "DROP TABLE tag_group_members;\n");
  auto r = merge();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("sqlite: ")) << r.error().display();
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(files_starting(tmp_ / "t", "backup-merge-").size(), 1u);
}

// A merge as large as its target builds the item indexes again after its
// pages: however it ends, the target has every index it had, each whole,
// and the writer's own settings back.
TEST_F(MergeTest, ALargeMergeLeavesTheIndexesAndSettingsAsItFoundThem) {
  const std::string index_sql =
      "SELECT name || ': ' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name";
  const auto indexes = texts(target(), index_sql);
  ASSERT_FALSE(indexes.empty());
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
  const Case cases[] = {
      {"whole", "", true},
      {"fails at the virtual folders, after the items", "DROP TABLE vfolder_items;", false},
      {"fails at the last step", "DROP TABLE tag_group_members;", false},
  };
  constexpr int kTargetItems = 40, kSourceItems = 1100;  // three pages into a new folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
      sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},{});\n", i, i % 3 ? 1 : 2);
      sql += item_sql(i, 1, fmt::format("t{}.jpg", i), "rating,camera", fmt::format("{},'cam{}'", i * 7919 % 6, i % 3));
    }
    make_source(source(), kSchemaVersion, sql + c.breakage);
    auto r = merge();
    EXPECT_EQ(static_cast<bool>(r), c.merges) << (r ? "" : r.error().display());
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), kTargetItems + kSourceItems);
    EXPECT_EQ(texts(target(), index_sql), indexes);
    EXPECT_EQ(texts(target(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The rebuilt indexes answer as the rows do.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items INDEXED BY idx_items_rating WHERE rating=3"),
              scalar(target(), "SELECT COUNT(*) FROM items NOT INDEXED WHERE rating=3"));
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items INDEXED BY idx_items_size WHERE size=10"),
              kTargetItems + kSourceItems);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags INDEXED BY idx_item_tags_tag WHERE tag_id>1"),
              scalar(target(), "SELECT COUNT(*) FROM item_tags NOT INDEXED WHERE tag_id>1"));
    EXPECT_EQ(setting("PRAGMA wal_autocheckpoint"), checkpoint);
    EXPECT_EQ(setting("PRAGMA cache_size"), cache);
    EXPECT_EQ(setting("PRAGMA temp_store"), temp_store);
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
  for (int i = 1; i <= 1200; ++i) sql += item_sql(i, 1, fmt::format("t{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  bool opened = false;
  auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    if (done == 0 || opened) return;
    opened = true;
    auto other = open_library(tmp_ / "t" / "target.sqlite", kFixedClock);
    EXPECT_TRUE(other) << other.error().display();
  });
  ASSERT_TRUE(opened);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 1200u);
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
  const std::string rows =
      "SELECT f.path || '/' || i.rel_path || ' ' || i.size FROM items i JOIN folders f ON f.id=i.folder_id ORDER BY 1";

  testing::CountingWorkers counting(threads_);
  auto lent = merge_library_into(counting, target(), source(), [](auto, auto) {});
  ASSERT_TRUE(lent) << lent.error().display();
  // Three pages: the second, the third and the empty one after them.
  EXPECT_EQ(counting.launched(), (std::map<std::string, int>{{"merge-checkpoint", 1}, {"merge-read", 3}}));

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
    TempDir dir;
    const fs::path src = dir / "src.sqlite";
    make_source(src, kSchemaVersion, c.sql);
    const std::string before = testing::read_file(src);
    auto r = merge_library_into(threads_, target(), src, [](auto, auto) {});
    EXPECT_EQ(static_cast<bool>(r), c.merges) << (r ? "" : r.error().display());
    if (!r) {
      EXPECT_NE(r.error().display().find("where Marlun Studio keeps a table"), std::string::npos);
    }
    EXPECT_EQ(testing::read_file(src), before);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE rel_path LIKE '%..%'"), 0);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM folders WHERE path NOT LIKE '/%' OR path LIKE '%..%'"), 0);
  }
}

// A crafted file may hold what no command stores: the rows are held to the
// commands' rules. A name they refuse skips its row with a line; a value out
// of range on a row that is merged all the same is cut or cleared, and counted.
TEST_F(MergeTest, ValuesNoCommandTakesAreCorrectedOrLeftOut) {
  // SQL for a text of n bytes (n even) of one letter.
  auto run_of = [](char letter, std::size_t n) {
    return fmt::format("replace(hex(zeroblob({})),'0','{}')", n / 2, letter);
  };
  const std::size_t name = json::kMaxNameBytes, text = json::kMaxTextBytes;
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
  const std::string long_name = "\"" + std::string(80, 'n') + "\"…";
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
  EXPECT_EQ(texts(target(),
                  "SELECT rel_path || ':' || rating || ':' || size || ':' || COALESCE(width,'-') || ':' || "
                  "COALESCE(height,'-') || ':' || COALESCE(label,'-') || ':' || COALESCE(length(title),'-') || ':' || "
                  "length(note) || ':' || COALESCE(duration_ms,'-') FROM items ORDER BY rel_path"),
            (std::vector<std::string>{fmt::format("a.jpg:0:0:-:-:-:{}:{}:-", name, text),
                                      "b.jpg:3:10:4294967295:10:red:4:4:2000", "c.jpg:0:10:-:-:-:2:0:-"}));
  EXPECT_EQ(texts(target(), "SELECT title FROM items WHERE rel_path='c.jpg'"), std::vector<std::string>{"ab"});
  EXPECT_EQ(texts(target(), "SELECT name FROM tags ORDER BY name"), std::vector<std::string>{"good"});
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
  EXPECT_EQ(scalar(target(), "SELECT MAX(length(title_folded)) FROM items_fts"), static_cast<std::int64_t>(name));
}

TEST_F(MergeTest, OlderSourcesMergeAndAgainWithoutDoubling) {
  for (int v = 3; v <= 7; ++v) {
    SCOPED_TRACE(v);
    TempDir dir;
    const fs::path src = dir / "src.sqlite";
    make_source(src, v,
                fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/v{}','p',1);\n", v) +
                    item_sql(1, 1, "a.jpg", "rating,companion_of", "2,NULL") + item_sql(2, 1, "b.jpg") +
                    "INSERT INTO tags(id,name) VALUES(1,'t');\nINSERT INTO item_tags VALUES(1,1);\n"
                    "INSERT INTO tag_groups(id,name) VALUES(1,'g');\nINSERT INTO tag_group_members VALUES(1,1);\n");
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
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM folders"), 5);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tags"), 1);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM tag_groups"), 1);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), 5);
}

// ---- Copy of a part into another library ----

class SubsetTest : public MergeTest {
 protected:
  void SetUp() override {
    MergeTest::SetUp();
    fs::create_directories(tmp_ / "o");
    auto other = open_library(tmp_ / "o" / "other.sqlite", kFixedClock);
    ASSERT_TRUE(other) << other.error().display();
    exec(target(), "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1),(2,'/s/q','q',1);\n" +
                       item_sql(1, 1, "raw.cr2") + item_sql(2, 1, "raw.jpg", "companion_of", "1") +
                       item_sql(3, 1, "alone.jpg") + item_sql(4, 2, "trashed.jpg", "trashed_at_ms", "5") +
                       item_sql(5, 2, "hidden.jpg") + item_sql(6, 1, "also-hidden.jpg") +
                       "INSERT INTO tags(id,name) VALUES(1,'on raw'),(2,'unused'),(3,'grouped');\n"
                       "INSERT INTO item_tags VALUES(1,1),(3,2);\n"
                       "INSERT INTO tag_groups(id,name) VALUES(1,'G'),(2,'H');\n"
                       "INSERT INTO tag_group_members VALUES(1,3),(2,2);\n"
                       "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Top',1),(2,1,'Sub',1),"
                       "(3,2,'SubSub',1),(4,NULL,'Vault',1),(5,NULL,'Opened',1),(6,5,'Under opened',1);\n"
                       "INSERT INTO vfolder_items VALUES(2,3),(3,1),(2,6),(4,5),(4,6),(1,4),(6,3);\n"
                       "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(4,'h','',0),(5,'h2','',1);\n"
                       "INSERT INTO smart_folders(name,created_ms) VALUES('s',1);\n");
    ASSERT_TRUE(set_folder_unlocked(target(), 5, true));
  }
  fs::path other_path() const { return tmp_ / "o" / "other.sqlite"; }
  fs::path temp_copy() const { return tmp_ / "copy.sqlite"; }
  Result<MergeReport> copy(const OtherLibraryScope& scope) {
    return copy_library_subset(threads_, target(), other_path(), scope, temp_copy(), volumes_);
  }
  std::vector<std::string> other_texts(const std::string& sql) {
    auto lib = open_library(other_path(), kFixedClock);
    EXPECT_TRUE(lib);
    return texts(**lib, sql);
  }
  platform::FakeVolumeProvider volumes_;
};

TEST_F(SubsetTest, Refusals) {
  using K = OtherLibraryScope::Kind;
  struct Case {
    OtherLibraryScope scope;
    std::string error;
  };
  const Case cases[] = {
      {{K::Items, 0, {4}}, "invalid argument: no item"},
      {{K::Items, 0, {99}}, "invalid argument: no item"},
      {{K::Items, 0, {5}}, "invalid argument: no item"},
      {{K::Items, 0, {}}, "invalid argument: no item"},
      {{K::TagGroups, 0, {}}, "invalid argument: no tag group"},
      {{K::TagGroups, 0, {42}}, "invalid argument: tag group not found"},
      {{K::VFolder, 99, {}}, "invalid argument: virtual folder 99 not found"},
      {{K::VFolder, 4, {}}, "invalid argument: folderLocked"},
  };
  for (const Case& c : cases) {
    auto r = copy(c.scope);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_FALSE(fs::exists(temp_copy()));
  }
  exec(target(), "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(3,'h','',0);");
  for (std::int64_t id : {1, 2, 3}) {
    auto r = copy({K::VFolder, id, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: folderLocked") << id;
  }
  auto same = copy_library_subset(threads_, target(), tmp_ / "t" / "." / "target.sqlite", {K::Items, 0, {1}},
                                  temp_copy(), volumes_);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().display(), "invalid argument: same library");
  EXPECT_TRUE(files_starting(tmp_ / "o", "backup-merge-").empty());
}

TEST_F(SubsetTest, ItemsWithTheirCompanionsAndTags) {
  auto r = copy({OtherLibraryScope::Kind::Items, 0, {1, 4, 5}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 2u);
  EXPECT_EQ(r->source_folders.size(), 1u);
  EXPECT_EQ(other_texts("SELECT rel_path || ':' || COALESCE(companion_of,'-') FROM items ORDER BY id"),
            (std::vector<std::string>{"raw.cr2:-", "raw.jpg:1"}));
  EXPECT_EQ(other_texts("SELECT name FROM tags"), std::vector<std::string>{"on raw"});
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM vfolders"), std::vector<std::string>{"0"});
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM smart_folders"), std::vector<std::string>{"0"});
  EXPECT_EQ(files_starting(tmp_ / "o", "backup-merge-").size(), 1u);
  EXPECT_FALSE(fs::exists(temp_copy()));
  // A companion listed without its primary arrives without the link.
  auto j = copy({OtherLibraryScope::Kind::Items, 0, {2}});
  ASSERT_TRUE(j) << j.error().display();
  EXPECT_EQ(j->items_merged, 1u);
}

TEST_F(SubsetTest, VirtualFolderBecomesARootWithoutHiddenItemsOrLocks) {
  auto r = copy({OtherLibraryScope::Kind::VFolder, 2, {}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->vfolders, 2u);
  EXPECT_EQ(other_texts("SELECT name || ':' || COALESCE(parent_id,'root') FROM vfolders ORDER BY id"),
            (std::vector<std::string>{"Sub:root", "SubSub:1"}));
  // alone.jpg and raw.cr2 (with its companion); also-hidden.jpg sits in the vault.
  EXPECT_EQ(other_texts("SELECT rel_path FROM items ORDER BY rel_path"),
            (std::vector<std::string>{"alone.jpg", "raw.cr2", "raw.jpg"}));
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM vfolder_locks"), std::vector<std::string>{"0"});
  // A lock the user opened does not count, and does not travel.
  auto opened = copy({OtherLibraryScope::Kind::VFolder, 5, {}});
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM vfolder_locks"), std::vector<std::string>{"0"});
}

TEST_F(SubsetTest, TagGroupsOnly) {
  auto r = copy({OtherLibraryScope::Kind::TagGroups, 0, {1, 42}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added + r->items_merged, 0u);
  EXPECT_TRUE(r->source_folders.empty());
  EXPECT_EQ(other_texts("SELECT name FROM tag_groups"), std::vector<std::string>{"G"});
  EXPECT_EQ(other_texts("SELECT name FROM tags"), std::vector<std::string>{"grouped"});
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM items"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace marlun
