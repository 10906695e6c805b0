// A merge killed at random moments (backup, tags and folders, item pages,
// virtual folders) leaves the source as it was, the target whole and every
// earlier row in it, a backup that is the target as it was, and a second
// merge that completes without doubling anything or leaving a cut-short copy,
// with every membership of a virtual folder that one whole merge gives.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "core/database/folder_locks.hpp"
#include "core/database/library_db.hpp"
#include "core/merge/library_merge.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

#ifdef MARLUN_INVOKE

constexpr int kTrials = 20;
constexpr int kSourceItems = 1300;  // three pages, the last one short

using Row = std::vector<db::SqlValue>;
using Table = std::map<std::string, Row>;  // by key text
using Dump = std::map<std::string, Table>;
// Column names of each table, in the order of "SELECT *".
using Columns = std::map<std::string, std::vector<std::string>>;

// Tables and the number of leading columns that identify a row.
const std::pair<const char*, int> kTables[] = {
    {"folders", 1},           {"items", 1},         {"tags", 1},          {"item_tags", 2},     {"comments", 1},
    {"vfolders", 1},          {"vfolder_items", 2}, {"vfolder_locks", 1}, {"smart_folders", 1}, {"tag_groups", 1},
    {"tag_group_members", 2},
};

std::string value_text(const db::SqlValue& v) {
  if (v.is_null()) return "NULL";
  if (auto* i = std::get_if<std::int64_t>(&v.v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v.v)) return fmt::format("{}", *d);
  if (auto* s = std::get_if<std::string>(&v.v)) return "'" + *s + "'";
  return "blob";
}

Columns columns_of(db::Connection& c) {
  Columns out;
  for (const auto& [table, key_width] : kTables) {
    auto st = c.prepare(fmt::format("SELECT name FROM pragma_table_info('{}') ORDER BY cid", table));
    out[table] = *st->collect([](db::Row r) { return r.text(0); });
  }
  return out;
}

Dump dump(db::Connection& c) {
  Dump out;
  for (const auto& [table, key_width] : kTables) {
    auto st = c.prepare(fmt::format("SELECT * FROM {}", table));
    EXPECT_TRUE(st) << table;
    if (!st) continue;
    auto rows = st->collect([](db::Row r) -> Result<Row> {
      Row row;
      for (int i = 0; i < r.column_count(); ++i) row.push_back(TRY(r.value(i)));
      return row;
    });
    EXPECT_TRUE(rows);
    for (auto& row : *rows) {
      std::string key;
      for (int i = 0; i < key_width; ++i) key += value_text(row[static_cast<std::size_t>(i)]) + "|";
      out[table][key] = std::move(row);
    }
  }
  return out;
}

Dump dump_file(const fs::path& p) {
  auto c = open_readonly_source(p);
  EXPECT_TRUE(c) << p;
  return c ? dump(*c) : Dump{};
}

std::int64_t count(db::Connection& c, const std::string& sql) {
  auto n = c.query_scalar<std::int64_t>(sql);
  EXPECT_TRUE(n) << sql << ": " << (n ? "" : n.error().display());
  return n ? *n : -1;
}

std::string trimmed(const db::SqlValue& v) {
  const auto* s = std::get_if<std::string>(&v.v);
  if (!s) return "";
  const auto b = s->find_first_not_of(" \t\n");
  return b == std::string::npos ? "" : s->substr(b, s->find_last_not_of(" \t\n") - b + 1);
}

// Every row of `before` is still in `after`; a changed value is one that a
// merge rule may fill in.
void expect_rows_kept(const Dump& before, const Dump& after, const Columns& columns) {
  for (const auto& [table, rows] : before) {
    const auto& now = after.at(table);
    const auto& names = columns.at(table);
    for (const auto& [key, old_row] : rows) {
      auto it = now.find(key);
      ASSERT_NE(it, now.end()) << table << " lost " << key;
      const Row& row = it->second;
      for (std::size_t i = 0; i < old_row.size(); ++i) {
        if (old_row[i] == row[i]) continue;
        const std::string& col = names[i];
        const std::string what =
            fmt::format("{} {} {}: {} -> {}", table, key, col, value_text(old_row[i]), value_text(row[i]));
        bool filled = false;
        if (table == "items") {
          filled = (col == "rating" && old_row[i] == db::SqlValue{std::int64_t{0}}) ||
                   ((col == "label" || col == "companion_of") && old_row[i].is_null()) ||
                   ((col == "title" || col == "url") && trimmed(old_row[i]).empty()) ||
                   (col == "note" && std::get<std::string>(row[i].v).starts_with(std::get<std::string>(old_row[i].v)));
        } else if (table == "tags") {
          filled = col == "starred";
        } else if (table == "tag_groups") {
          filled = col == "color" && old_row[i].is_null();
        }
        EXPECT_TRUE(filled) << what;
      }
    }
  }
}

// The library the tests merge into, and the one they merge from: overlapping
// folders and items, tags that differ in case, a locked virtual folder.
void make_libraries(const fs::path& target, const fs::path& source) {
  {
    auto lib = open_library(target);
    ASSERT_TRUE(lib) << lib.error().display();
    std::string sql =
        "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/m/shared','shared',1),(2,'/m/mine','mine',1);\n"
        "INSERT INTO tags(id,name) VALUES(1,'beach'),(2,'mine');\n"
        "INSERT INTO tag_groups(id,name) VALUES(1,'Places');\n"
        "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Target root',1);\n";
    for (int i = 1; i <= 300; ++i)
      sql += fmt::format(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key,rating,note) "
          "VALUES({0},{1},'f{0}.jpg','f{0}.jpg','jpg',1,1,1,'f{0}.jpg',{2},'{3}');\n"
          "INSERT INTO item_tags VALUES({0},{4});\n",
          i, i % 2 + 1, i % 3, i % 4 ? "" : "target note", i % 2 + 1);
    sql += "INSERT INTO vfolder_items VALUES(1,1),(1,2);\n";
    auto r = (*lib)->write([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << r.error().display();
  }
  auto lib = open_library(source);
  ASSERT_TRUE(lib) << lib.error().display();
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/m/shared','shared',1),(2,'/m/theirs','theirs',1),"
      "(3,'/m/shared/sub','sub',1);\n"
      "INSERT INTO tags(id,name,starred) VALUES(1,'Beach',1),(2,'Sunset',0),(3,'Night',0);\n"
      "INSERT INTO tag_groups(id,name,color) VALUES(1,'places','blue'),(2,'Moods','red');\n"
      "INSERT INTO tag_group_members VALUES(1,1),(2,2),(2,3);\n"
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Album',1),(2,1,'Picks',1),"
      "(3,NULL,'Private',1),(4,3,'Deeper',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(3,'$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA','hint');\n"
      "INSERT INTO smart_folders(id,name,rules_json,created_ms) VALUES(1,'Picked',"
      "'{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"is\",\"value\":2}',1);\n";
  for (int i = 1; i <= kSourceItems; ++i) {
    const int folder = i % 3 + 1;
    sql += fmt::format(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,label,note,title) "
        "VALUES({0},{1},'f{0}.jpg','f{0}.jpg','jpg',2,2,2,{2},{3},'{4}',{5});\n"
        "INSERT INTO item_tags VALUES({0},{6});\n",
        i, folder, i % 6, i % 5 ? "NULL" : "'red'", i % 7 ? "" : "source note", i % 9 ? "NULL" : "'T'", i % 3 + 1);
    if (i % 10 == 0)
      sql += fmt::format("INSERT INTO comments(item_id,text,created_ms) VALUES({},'c{}',{});\n", i, i, i);
    if (i % 50 == 0) sql += fmt::format("INSERT INTO vfolder_items VALUES({},{});\n", i % 100 ? 2 : 1, i);
    if (i % 97 == 0) sql += fmt::format("INSERT INTO vfolder_items VALUES({},{});\n", i % 2 ? 3 : 4, i);
  }
  auto r = (*lib)->write([&](db::Connection& c) { return c.execute_batch(sql); });
  ASSERT_TRUE(r) << r.error().display();
}

// Where source item i lands in the target: its folder's path, and "sub/" for
// the source folder that lies inside a target folder.
std::string source_item_path(int i) {
  static const char* const folders[] = {"/m/shared/", "/m/theirs/", "/m/shared/sub/"};
  return fmt::format("{}f{}.jpg", folders[i % 3], i);
}

// Runs the tool in `dir` with its input from dir/in, its output into dir/out
// and dir/out.stderr, and a home of its own.
pid_t spawn_tool(const fs::path& dir, const std::vector<std::string>& argv) {
  return testing::spawn_with_files(argv, testing::home_environment(dir / "home"), dir / "in", dir / "out");
}

pid_t spawn_merge(const fs::path& dir, const fs::path& target, const fs::path& source) {
  write_file(dir / "in", R"({"cmd":"merge_library","args":{"path":")" + source.string() + "\"}}\n");
  return spawn_tool(
      dir, {MARLUN_INVOKE, "--events", "--no-scan", "--data", (dir / "data").string(), "--library", target.string()});
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the tool's output holds `events` progress events (0: its reply
// to the command), then a little more, and kills it; true when it had ended
// on its own before.
bool kill_after(pid_t pid, const fs::path& out, std::size_t events, std::chrono::microseconds extra) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    if (marlun::testing::pid_ended(pid)) {
      (void)marlun::testing::wait_exit_code(pid);
      return true;
    }
    const std::string text = read_file(out);
    const bool reached =
        events == 0 ? text.find("{\"ok\"") != std::string::npos : occurrences(text, "merge-progress") >= events;
    if (reached || text.find("merge-done") != std::string::npos) break;
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the merge wrote " << occurrences(text, "merge-progress") << " of " << events
                    << " progress events within 2 minutes";
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  std::this_thread::sleep_for(extra);
  ::kill(pid, SIGKILL);
  auto ended = marlun::testing::wait_for_pid(pid, std::chrono::seconds(30), "the merge killed");
  if (!ended) ADD_FAILURE() << ended.error();
  return ended && ended->exited();
}

struct Expected {
  std::int64_t items, tags, folders, tag_groups;
};

Expected counts_of(db::Connection& c) {
  return {count(c, "SELECT COUNT(*) FROM items"), count(c, "SELECT COUNT(*) FROM tags"),
          count(c, "SELECT COUNT(*) FROM folders"), count(c, "SELECT COUNT(*) FROM tag_groups")};
}

// Each membership as "<virtual folder's names from its root> | <item's path>":
// what a user finds, whatever the ids and however many copies of a tree.
std::set<std::string> memberships_of(db::Connection& c) {
  auto st = c.prepare(
      "WITH RECURSIVE tree(id, names) AS (SELECT id, name FROM vfolders WHERE parent_id IS NULL "
      "UNION ALL SELECT v.id, tree.names || ' > ' || v.name FROM vfolders v JOIN tree ON v.parent_id=tree.id) "
      "SELECT tree.names || ' | ' || f.path || '/' || i.rel_path FROM vfolder_items vi "
      "JOIN tree ON tree.id=vi.vfolder_id JOIN items i ON i.id=vi.item_id JOIN folders f ON f.id=i.folder_id");
  EXPECT_TRUE(st);
  if (!st) return {};
  auto rows = st->collect([](db::Row r) { return r.text(0); });
  EXPECT_TRUE(rows);
  return rows ? std::set<std::string>(rows->begin(), rows->end()) : std::set<std::string>{};
}

// What of `want` is not in `have`.
std::vector<std::string> missing_from(const std::set<std::string>& have, const std::set<std::string>& want) {
  std::vector<std::string> out;
  std::ranges::set_difference(want, have, std::back_inserter(out));
  return out;
}

TEST(MergeCrash, AKilledMergeLeavesWholeStepsAndAFaithfulBackup) {
  marlun::Threads threads;
  TempDir tmp;
  const fs::path pristine = tmp / "pristine.sqlite";
  const fs::path source = tmp / "source.sqlite";
  make_libraries(pristine, source);
  if (::testing::Test::HasFatalFailure()) return;
  // Opened once by the application first, as every trial's target will be.
  {
    const fs::path dir = tmp / "prep";
    fs::create_directories(dir / "home");
    write_file(dir / "in", "");
    std::vector<std::string> argv = {MARLUN_INVOKE,           "--no-scan", "--data",
                                     (dir / "data").string(), "--library", pristine.string()};
    const pid_t pid = spawn_tool(dir, argv);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(marlun::testing::wait_exit_code(pid), 0) << read_file(dir / "out.stderr");
  }
  const std::string source_bytes = read_file(source);
  const Dump before = dump_file(pristine);
  const auto index_list = [](db::Connection& c) {
    auto st =
        c.prepare("SELECT name || ': ' || sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name");
    return st->collect([](db::Row r) { return r.text(0); }).value();
  };
  std::vector<std::string> indexes;
  {
    auto c = open_readonly_source(pristine);
    indexes = index_list(*c);
  }
  Columns columns;
  {
    auto c = open_readonly_source(pristine);
    columns = columns_of(*c);
  }

  // What a whole merge gives, for the counts and memberships after a merge run again.
  Expected full{};
  std::set<std::string> full_members;
  {
    TempDir ref;
    fs::copy_file(pristine, ref / "t.sqlite");
    auto lib = open_library(ref / "t.sqlite");
    ASSERT_TRUE(lib);
    auto r = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(r) << r.error().display();
    full = *(*lib)->read([](db::Connection& c) -> Result<Expected> { return counts_of(c); });
    full_members = *(*lib)->read([](db::Connection& c) -> Result<std::set<std::string>> { return memberships_of(c); });
  }
  // Items of the source that a lock hides, by path.
  std::set<std::string> hidden;
  {
    auto c = open_readonly_source(source);
    auto st =
        c->prepare("SELECT f.path || '/' || i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id WHERE NOT (" +
                   std::string(LOCK_EXCLUSION_SQL) + ")");
    for (const auto paths = st->collect([](db::Row r) { return r.text(0); }).value(); auto& p : paths) hidden.insert(p);
    ASSERT_FALSE(hidden.empty());
  }
  std::set<std::string> existed;
  {
    auto c = open_readonly_source(pristine);
    auto st = c->prepare("SELECT f.path || '/' || i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id");
    for (const auto paths = st->collect([](db::Row r) { return r.text(0); }).value(); auto& p : paths)
      existed.insert(p);
  }

  std::mt19937 rng(20261218);
  int ended_alone = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const fs::path dir = tmp / fmt::format("trial{}", trial);
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "home");
    const fs::path target = dir / "lib" / "target.sqlite";
    fs::copy_file(pristine, target);
    // Moments: after the reply (backup, tags, folders), after a page, after
    // the last page (companions, virtual folders and the steps after them).
    const std::size_t events = trial % 4 == 0 ? 0 : std::uniform_int_distribution<std::size_t>(1, 3)(rng);
    const auto extra =
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, trial % 4 == 0 ? 30000 : 3000)(rng));
    const pid_t pid = spawn_merge(dir, target, source);
    ASSERT_GT(pid, 0);
    if (kill_after(pid, dir / "out", events, extra)) ++ended_alone;

    EXPECT_EQ(read_file(source), source_bytes);
    auto c = open_readonly_source(target);
    ASSERT_TRUE(c);
    auto check = c->prepare("PRAGMA integrity_check");
    EXPECT_EQ(*check->collect([](db::Row r) { return r.text(0); }), std::vector<std::string>{"ok"});
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
    const Dump after = dump(*c);
    expect_rows_kept(before, after, columns);

    // Whole steps and pages: the new items are the first pages of the source.
    const std::int64_t added = count(*c, "SELECT COUNT(*) FROM items") - 300;
    const std::int64_t new_tags = count(*c, "SELECT COUNT(*) FROM tags") - 2;
    const std::int64_t new_folders = count(*c, "SELECT COUNT(*) FROM folders") - 2;
    const std::int64_t new_vfolders = count(*c, "SELECT COUNT(*) FROM vfolders") - 1;
    const std::int64_t new_smart = count(*c, "SELECT COUNT(*) FROM smart_folders");
    const std::int64_t new_groups = count(*c, "SELECT COUNT(*) FROM tag_groups") - 1;
    EXPECT_TRUE(new_tags == 0 || new_tags == 2) << new_tags;
    EXPECT_TRUE(new_folders == 0 || new_folders == 1) << new_folders;
    EXPECT_TRUE(new_vfolders == 0 || new_vfolders == 4) << new_vfolders;
    EXPECT_TRUE(new_smart == 0 || new_smart == 1) << new_smart;
    EXPECT_TRUE(new_groups == 0 || new_groups == 1) << new_groups;
    // Each step comes only after the ones before it.
    EXPECT_TRUE(new_folders == 0 || new_tags == 2);
    EXPECT_TRUE(added == 0 || new_folders == 1);
    EXPECT_TRUE(new_smart == 0 || added + 300 == full.items) << added;
    EXPECT_TRUE(new_smart == 0 || new_vfolders == 4);
    EXPECT_TRUE(new_groups == 0 || new_smart == 1);
    // The new items are those of whole pages: source ids 1..B for a page
    // boundary B; what a lock hides comes after the virtual folders only.
    std::set<std::string> present;
    {
      auto st = c->prepare("SELECT f.path || '/' || i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id");
      for (const auto paths = st->collect([](db::Row r) { return r.text(0); }).value(); auto& p : paths)
        present.insert(p);
    }
    std::vector<int> arrived;
    for (int i = 1; i <= kSourceItems; ++i) {
      const std::string path = source_item_path(i);
      if (existed.contains(path) || hidden.contains(path)) continue;
      if (present.contains(path)) arrived.push_back(i);
    }
    bool whole_pages = false;
    for (int b = 0; b <= kSourceItems + 499 && !whole_pages; b += 500) {
      std::vector<int> want;
      for (int i = 1; i <= std::min(b, kSourceItems); ++i) {
        const std::string path = source_item_path(i);
        if (!existed.contains(path) && !hidden.contains(path)) want.push_back(i);
      }
      whole_pages = want == arrived;
    }
    EXPECT_TRUE(whole_pages) << arrived.size() << " new items, the last " << (arrived.empty() ? 0 : arrived.back());
    std::size_t hidden_in = 0;
    for (const auto& p : hidden) hidden_in += present.contains(p);
    EXPECT_TRUE(new_vfolders > 0 || hidden_in == 0) << hidden_in;
    EXPECT_TRUE(new_smart == 0 || hidden_in == hidden.size()) << hidden_in;
    // Nothing the source's lock hides is visible in the target.
    auto visible = c->prepare(
        "SELECT f.path || '/' || i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id "
        "WHERE " +
        std::string(LOCK_EXCLUSION_SQL));
    for (const auto paths = visible->collect([](db::Row r) { return r.text(0); }).value(); auto& p : paths)
      EXPECT_FALSE(hidden.contains(p)) << p;

    // Any backup is the target as it was; a changed target has one.
    std::size_t backups = 0;
    for (const auto& e : fs::directory_iterator(dir / "lib")) {
      if (!e.path().filename().string().starts_with("backup-merge-")) continue;
      ++backups;
      EXPECT_TRUE(dump_file(e.path()) == before) << e.path();
    }
    EXPECT_TRUE(after == before || backups == 1u) << backups;
    c->close();

    // Merging again completes and doubles nothing.
    auto lib = open_library(target);
    ASSERT_TRUE(lib) << lib.error().display();
    // Indexes that the merge had set aside are built again by the open.
    EXPECT_EQ((*lib)->read([&](db::Connection& rc) -> Result<std::vector<std::string>> { return index_list(rc); }),
              indexes);
    auto again = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(again) << again.error().display();
    const Expected now = *(*lib)->read([](db::Connection& rc) -> Result<Expected> { return counts_of(rc); });
    EXPECT_EQ(now.items, full.items);
    EXPECT_EQ(now.tags, full.tags);
    EXPECT_EQ(now.folders, full.folders);
    EXPECT_EQ(now.tag_groups, full.tag_groups);
    const auto members =
        *(*lib)->read([](db::Connection& rc) -> Result<std::set<std::string>> { return memberships_of(rc); });
    EXPECT_EQ(missing_from(members, full_members).size(), 0u);
    // A copy the kill cut short is gone once a merge has run again.
    for (const auto& e : fs::directory_iterator(dir / "lib"))
      EXPECT_FALSE(e.path().filename().string().starts_with(".backup-merge-")) << e.path();
    lib->reset();
    fs::remove_all(dir);
  }
  RecordProperty("ended_before_the_kill", ended_alone);
}

constexpr int kMemberTargetItems = 600;
constexpr int kMemberSourceItems = 1300;  // three pages, most of them new items: the indexes are set aside
constexpr int kMemberTrees = 3, kMemberChildren = 4;
constexpr int kMemberFolders = kMemberTrees * (1 + kMemberChildren);

// A source about twice its target, with three trees of virtual folders whose
// children share their names, the first tree and one child of the last
// locked, and every item in two folders: much of what a lock hides is also
// in open folders. A quarter of the source's items lie in the target's
// folder, some of them its own photos.
void make_member_libraries(const fs::path& target, const fs::path& source) {
  {
    auto lib = open_library(target);
    ASSERT_TRUE(lib) << lib.error().display();
    std::string sql =
        "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/m/mine','mine',1);\n"
        "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Target root',1);\n";
    for (int i = 1; i <= kMemberTargetItems; ++i)
      sql += fmt::format(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
          "VALUES({0},1,'m{0}.jpg','m{0}.jpg','jpg',1,1,1,'m{0}.jpg');\n",
          i);
    sql += "INSERT INTO vfolder_items SELECT 1, id FROM items WHERE id % 10 = 0;\n";
    auto r = (*lib)->write([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r) << r.error().display();
  }
  auto lib = open_library(source);
  ASSERT_TRUE(lib) << lib.error().display();
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/m/mine','mine',1),(2,'/m/theirs','theirs',1);\n";
  for (int t = 0; t < kMemberTrees; ++t) {
    const int root = 1 + t * (1 + kMemberChildren);
    sql +=
        fmt::format("INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms) VALUES({},NULL,'Client {}',{},1);\n",
                    root, t + 1, t);
    for (int k = 1; k <= kMemberChildren; ++k)
      sql +=
          fmt::format("INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms) VALUES({},{},'Album {}',{},1);\n",
                      root + k, root, k, k);
  }
  sql += fmt::format(
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA','hint'),"
      "({},'$argon2id$v=19$m=1,t=1,p=1$c2FsdA$aGFzaA','');\n",
      kMemberFolders - 1);
  for (int i = 1; i <= kMemberSourceItems; ++i) {
    const bool mine = i % 4 == 0;
    sql += fmt::format(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
        "VALUES({0},{1},'{2}{0}.jpg','{2}{0}.jpg','jpg',2,2,2);\n"
        "INSERT OR IGNORE INTO vfolder_items VALUES({3},{0}),({4},{0});\n",
        i, mine ? 1 : 2, mine ? "m" : "t", i * 7 % kMemberFolders + 1, (i * 11 + 3) % kMemberFolders + 1);
  }
  auto r = (*lib)->write([&](db::Connection& c) { return c.execute_batch(sql); });
  ASSERT_TRUE(r) << r.error().display();
}

// A merge killed at any moment after its last item page, when the virtual
// folders and what a lock hides arrive, and run again: it reports what one
// whole merge reports, and every membership that one gives is there, by the
// folder's names from its root and the item's path.
TEST(MergeRunAgain, AfterAKillEveryMembershipArrives) {
  marlun::Threads threads;
  TempDir tmp;
  const fs::path pristine = tmp / "pristine.sqlite";
  const fs::path source = tmp / "source.sqlite";
  make_member_libraries(pristine, source);
  if (::testing::Test::HasFatalFailure()) return;

  MergeReport clean;
  std::set<std::string> want;
  {
    TempDir ref;
    fs::copy_file(pristine, ref / "t.sqlite");
    auto lib = open_library(ref / "t.sqlite");
    ASSERT_TRUE(lib);
    auto r = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(r) << r.error().display();
    clean = *r;
    want = *(*lib)->read([](db::Connection& c) -> Result<std::set<std::string>> { return memberships_of(c); });
  }
  // Both trees, open and locked, and items that a lock hides.
  ASSERT_GT(want.size(), static_cast<std::size_t>(kMemberSourceItems));
  ASSERT_EQ(clean.vfolders, static_cast<std::uint64_t>(kMemberFolders));

  // The last page's progress event (the first one is the first page's), and
  // how long the merge goes on after it.
  const std::size_t last_page = (kMemberSourceItems + kMergePageSize - 1) / kMergePageSize;
  std::chrono::microseconds rest{};
  {
    const fs::path dir = tmp / "timing";
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "home");
    const fs::path target = dir / "lib" / "target.sqlite";
    fs::copy_file(pristine, target);
    const pid_t pid = spawn_merge(dir, target, source);
    ASSERT_GT(pid, 0);
    std::optional<std::chrono::steady_clock::time_point> paged;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      const std::string text = read_file(dir / "out");
      if (!paged && occurrences(text, "merge-progress") >= last_page) paged = std::chrono::steady_clock::now();
      if (text.find("merge-done") != std::string::npos) break;
      ASSERT_FALSE(marlun::testing::pid_ended(pid)) << read_file(dir / "out.stderr");
      if (std::chrono::steady_clock::now() > give_up) {
        (void)marlun::testing::wait_for_pid(pid, std::chrono::milliseconds(0), "the timing merge");
        FAIL() << "the timing merge did not end within 2 minutes";
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(paged);
    rest = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *paged);
    (void)marlun::testing::wait_exit_code(pid);
    fs::remove_all(dir);
  }

  std::mt19937 rng(20270114);
  std::size_t lost = 0;
  int ended_alone = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const fs::path dir = tmp / fmt::format("trial{}", trial);
    fs::create_directories(dir / "lib");
    fs::create_directories(dir / "home");
    const fs::path target = dir / "lib" / "target.sqlite";
    fs::copy_file(pristine, target);
    const auto extra = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, static_cast<std::int64_t>(rest.count()))(rng));
    const pid_t pid = spawn_merge(dir, target, source);
    ASSERT_GT(pid, 0);
    if (kill_after(pid, dir / "out", last_page, extra)) ++ended_alone;

    auto lib = open_library(target);
    ASSERT_TRUE(lib) << lib.error().display();
    auto again = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->errors, clean.errors);
    const auto have =
        *(*lib)->read([](db::Connection& c) -> Result<std::set<std::string>> { return memberships_of(c); });
    const auto gone = missing_from(have, want);
    lost += gone.size();
    EXPECT_TRUE(gone.empty()) << gone.size() << " of " << want.size() << " memberships lost, killed " << extra.count()
                              << " us after the last page, the first " << (gone.empty() ? std::string() : gone.front());
    lib->reset();
    fs::remove_all(dir);
  }
  RecordProperty("lost_memberships", static_cast<int>(lost));
  RecordProperty("ended_before_the_kill", ended_alone);
}

#else
TEST(MergeCrash, NeedsTheTool) { GTEST_SKIP() << "built without marlun-invoke"; }
#endif

}  // namespace
}  // namespace marlun
