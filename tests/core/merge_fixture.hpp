#pragma once
// What the tests of a library merge share: libraries and source files made
// from SQL, looks at what a merge left, and a target library per test.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/database/migrate.hpp"
#include "core/merge/attached_source.hpp"
#include "core/merge/library_merge.hpp"
#include "tests/support/library_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::merge_test {

namespace fs = std::filesystem;
using testing::kFixedClock;
using testing::TempDir;
using testing::writer_connection;

inline void exec(db::Connection& c, const std::string& sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
}

inline void exec(LibraryDb& db, const std::string& sql) {
  auto r = db.write([&](db::Connection& c) { return c.execute_batch(sql); });
  ASSERT_TRUE(r) << r.error().display() << "\n" << sql;
}

inline std::int64_t scalar(LibraryDb& db, const std::string& sql) {
  auto r = db.read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
  EXPECT_TRUE(r) << r.error().display() << "\n" << sql;
  return r ? *r : -999;
}

inline std::vector<std::string> texts(LibraryDb& db, const std::string& sql) {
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
inline void make_source(const fs::path& p, int version, const std::string& sql) {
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

inline std::string item_sql(int id, int folder, const std::string& rel, const std::string& cols = "",
                            const std::string& vals = "") {
  return fmt::format(
      "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms{}) "
      "VALUES({},{},'{}','{}','jpg',10,20,30{});\n",
      cols.empty() ? "" : "," + cols, id, folder, rel, fs::path(rel).filename().string(),
      vals.empty() ? "" : "," + vals);
}

// The source's items rebuilt without their constraints, keyed by id or not:
// a source not keyed by id is taken row by row, so the two must end alike.
inline std::string loosen_items(bool keyed) {
  std::string cols = "id,folder_id,companion_of";
  for (std::string_view col : kSourceItemColumns) cols += fmt::format(",{}", col);
  const std::string make =
      keyed
          ? fmt::format("CREATE TABLE items(id INTEGER PRIMARY KEY,{});\nINSERT INTO items SELECT {} FROM items_old;\n",
                        cols.substr(3), cols)
          : "CREATE TABLE items AS SELECT * FROM items_old;\n";
  return "PRAGMA foreign_keys=OFF;\nALTER TABLE items RENAME TO items_old;\n" + make + "DROP TABLE items_old;\n";
}

// What makes the source's items `ids` fail to write in the target once
// loosen_items has taken their constraints: a NULL size, which the target's
// table refuses. With it, the beginning of each one's error line, `rel`
// giving an item's path from its id.
struct FailingRows {
  std::string sql;
  std::vector<std::string> errors;
};

inline FailingRows failing_rows(const std::set<int>& ids, fmt::format_string<int> rel) {
  FailingRows out;
  for (int id : ids) {
    out.sql += fmt::format("UPDATE items SET size=NULL WHERE id={};\n", id);
    out.errors.push_back(fmt::format("item {}: sqlite: ", fmt::format(rel, int{id})));
  }
  return out;
}

// One error for each beginning, in order.
inline void expect_errors_starting(const std::vector<std::string>& errors, const std::vector<std::string>& beginnings) {
  ASSERT_EQ(errors.size(), beginnings.size()) << fmt::format("{}", fmt::join(errors, "; "));
  for (std::size_t i = 0; i < beginnings.size(); ++i) EXPECT_TRUE(errors[i].starts_with(beginnings[i])) << errors[i];
}

inline std::vector<fs::path> files_starting(const fs::path& dir, std::string_view prefix) {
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

// Every row of a table as text, in id order, through the given connection.
inline std::vector<std::string> dump_table(LibraryDb& db, const std::string& table, const std::string& order) {
  const auto cols = texts(db, fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table));
  std::string row;
  for (const std::string& col : cols) row += fmt::format("{}quote({})", row.empty() ? "" : "||'|'||", col);
  return texts(db, fmt::format("SELECT {} FROM {} ORDER BY {}", row, table, order));
}

// A count on the writer connection, which alone sees what is attached to it.
inline std::int64_t writer_count(LibraryDb& db, const std::string& sql) {
  auto n = db.write([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
  EXPECT_TRUE(n) << n.error().display();
  return n ? *n : -1;
}

inline std::int64_t attached_sources(LibraryDb& db) {
  return writer_count(
      db, fmt::format("SELECT COUNT(*) FROM pragma_database_list WHERE name='{}'", AttachedSource::kSchema));
}

// The copies of the virtual folders whose roots have ids in (after, upto]:
// each folder's names from its root -> the relative paths of its members.
inline std::map<std::string, std::set<std::string>> vfolder_copies(LibraryDb& db, std::int64_t after,
                                                                   std::int64_t upto) {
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

inline LockedTrees locked_trees(int items) {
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

}  // namespace marlun::merge_test
