// Merges killed before each of their commits in turn, then run again: what
// the library holds once it is opened and the merge has run to its end.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "tests/core/merge_fixture.hpp"
#include "tests/support/self_child.hpp"

namespace marlun {
namespace {

using namespace merge_test;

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

// Merges the library args[1] into args[0], killed before its commit
// numbered args[2] lands.
MARLUN_CHILD_ROLE(merge_until_a_commit) {
  marlun::Threads own;
  auto lib = open_library(args.at(0), kFixedClock);
  if (!lib) return 2;
  CommitKiller killer{std::stoi(args.at(2))};
  auto r = lib.value()->write([&](db::Connection& c) -> Status {
    sqlite3_commit_hook(c.handle(), &CommitKiller::on_commit, &killer);
    return {};
  });
  if (!r) return 4;
  auto merged = merge_library_into(own, **lib, args.at(1), [](auto, auto) {});
  return merged ? 0 : 3;
}

// Merges `source` into `target` in a child process that is killed before its
// commit numbered `at` lands.
void merge_killed_before_commit(const fs::path& target, const fs::path& source, int at) {
  testing::Child child =
      testing::start_child_role("merge_until_a_commit", {target.string(), source.string(), std::to_string(at)},
                                {.what = fmt::format("the merge killed before commit {}", at)});
  auto ended = child.wait(std::chrono::minutes(2));
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(ended->killed_by(SIGKILL)) << "the merge " << ended->text();
}

// A copy of `library`, with its -wal and -shm, as "target.sqlite" in `dir`.
fs::path copy_library(const fs::path& library, const fs::path& dir) {
  fs::create_directories(dir);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path from = library;
    from += suffix;
    fs::path to = dir / "target.sqlite";
    to += suffix;
    if (fs::exists(from)) fs::copy_file(from, to);
  }
  return dir / "target.sqlite";
}

// For each of the `commits` of an uncut merge of `source` into `start`, in
// turn: a copy of `start` in `tmp` that a merge was killed in before that
// commit landed, given to `check` and then removed.
void each_killed_merge(const fs::path& tmp, const fs::path& start, const fs::path& source, int commits,
                       const std::function<void(const fs::path& target)>& check) {
  for (int at = 1; at <= commits && !::testing::Test::HasFatalFailure(); ++at) {
    SCOPED_TRACE(fmt::format("killed before commit {} of {}", at, commits));
    const fs::path target = copy_library(start, tmp / fmt::format("kill{}", at));
    ASSERT_NO_FATAL_FAILURE(merge_killed_before_commit(target, source, at));
    check(target);
    fs::remove_all(target.parent_path());
  }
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
// then run again: the killed run added no copy of a virtual folder (the first
// merge's copies carry their source's marks), nothing a lock hides shows, and
// the run after it adds no folder either, doubles no item and reports what a
// whole run reports: the first merge's one whole set stays.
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

  // The commits of a whole second merge, and what it reports.
  MergeReport clean;
  int commits = 0;
  ASSERT_NO_FATAL_FAILURE(
      merge_counting_commits(threads, copy_library(merged, tmp / "whole"), source, commits, &clean));
  ASSERT_EQ(clean.errors, std::vector<std::string>{});
  ASSERT_GT(commits, 6);

  each_killed_merge(tmp.path(), merged, source, commits, [&](const fs::path& target) {
    auto lib = open_library(target, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    const auto killed = copy_sets(**lib, static_cast<std::int64_t>(trees.folders), trees.folders);
    EXPECT_EQ(killed.size(), 0u) << "the killed run copied the folders again";
    EXPECT_EQ(scalar(**lib, hidden_sql), static_cast<std::int64_t>(trees.hidden.size()));

    auto again = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->errors, clean.errors);
    EXPECT_EQ(again->vfolders, clean.vfolders);
    EXPECT_EQ(again->vfolders, 0u);
    EXPECT_EQ(again->items_added, 0u);
    EXPECT_EQ(again->items_merged, clean.items_merged);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM items"), items);
    const auto sets = copy_sets(**lib, 0, trees.folders);
    EXPECT_EQ(sets.size(), 1u);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM vfolders"), static_cast<std::int64_t>(sets.size()) * trees.folders);
    for (std::size_t k = 0; k < sets.size(); ++k)
      EXPECT_EQ(copy_difference(sets[k], trees.want), "") << "copy set " << k;
    EXPECT_EQ(scalar(**lib, hidden_sql), static_cast<std::int64_t>(trees.hidden.size()));
  });
}

// The first merge of a library killed before each of its commits in turn,
// then run again: its virtual folders are there once, each whole.
TEST(MergeKilled, AFirstMergeRunAgainCopiesEachVirtualFolderOnce) {
  constexpr int kItems = 600;
  marlun::Threads threads;
  TempDir tmp;
  const LockedTrees trees = locked_trees(kItems);
  const fs::path source = tmp / "source.sqlite";
  make_source(source, kSchemaVersion, trees.sql);
  const fs::path empty = tmp / "empty" / "target.sqlite";
  fs::create_directories(empty.parent_path());
  ASSERT_TRUE(open_library(empty, kFixedClock));
  int commits = 0;
  ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, copy_library(empty, tmp / "whole"), source, commits));
  each_killed_merge(tmp.path(), empty, source, commits, [&](const fs::path& target) {
    auto lib = open_library(target, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    auto again = merge_library_into(threads, **lib, source, [](auto, auto) {});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->errors, std::vector<std::string>{});
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM vfolders"), static_cast<std::int64_t>(trees.folders));
    EXPECT_EQ(copy_difference(vfolder_copies(**lib, 0, std::numeric_limits<std::int64_t>::max()), trees.want), "");
  });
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
  int commits = 0;
  ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, copy_library(empty, tmp / "whole"), source, commits));
  ASSERT_GT(commits, 4);
  each_killed_merge(tmp.path(), empty, source, commits, [&](const fs::path& target) {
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
  });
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

// RAW and JPEG pairs to merge into a library holding a pair of its own, and
// what an uncut merge of them leaves there.
struct PairedMerge {
  fs::path source, start;
  std::set<std::string> items, links;
  int commits = 0;
};

void prepare_paired_merge(marlun::Threads& threads, const fs::path& tmp, int items, PairedMerge& out) {
  const PairedSource paired = paired_source(items);
  out.source = tmp / "source.sqlite";
  make_source(out.source, kSchemaVersion, paired.sql);
  out.start = tmp / "start.sqlite";
  {
    auto lib = open_library(out.start, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    exec(**lib, "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/t/mine','mine',1);\n" +
                    item_sql(1, 1, "RAW/own.cr3") + item_sql(2, 1, "own.jpg", "companion_of", "1"));
  }
  const fs::path whole = copy_library(out.start, tmp / "whole");
  ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, whole, out.source, out.commits));
  std::tie(out.items, out.links) = items_and_links(whole);
  ASSERT_EQ(out.items.size(), static_cast<std::size_t>(items) + 2);
  ASSERT_EQ(out.links.size(), paired.pairs + 1);
  ASSERT_GT(out.commits, 6);
  fs::remove_all(whole.parent_path());
}

// Runs the merge of `source` into `target` to its end, then checks that the
// library holds what `want` says an uncut merge leaves.
void merge_to_end_like(marlun::Threads& threads, const fs::path& target, const PairedMerge& want) {
  {
    auto lib = open_library(target, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    auto again = merge_library_into(threads, **lib, want.source, [](auto, auto) {});
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->errors, std::vector<std::string>{});
  }
  const auto [items, links] = items_and_links(target);
  EXPECT_EQ(set_difference_text(items, want.items), "") << "items";
  EXPECT_EQ(set_difference_text(links, want.links), "") << "companion links";
}

// A first merge of RAW and JPEG pairs killed before each of its commits in
// turn, then run again to its end: the library holds the items and the
// companion links that an uncut merge leaves, whichever of them the killed
// run had added.
TEST(MergeKilled, ARunAgainLinksEveryCompanionAnUncutMergeLinks) {
  constexpr int kItems = 1600;  // four pages
  marlun::Threads threads;
  TempDir tmp;
  PairedMerge want;
  ASSERT_NO_FATAL_FAILURE(prepare_paired_merge(threads, tmp.path(), kItems, want));
  each_killed_merge(tmp.path(), want.start, want.source, want.commits,
                    [&](const fs::path& target) { merge_to_end_like(threads, target, want); });
}

// The run again killed in its turn, before a commit drawn from the seed, then
// a third run to its end: still the items and companion links of an uncut
// merge, whatever the two killed runs left half done.
TEST(MergeKilled, ARunAgainKilledInItsTurnLeavesTheThirdRunAnUncutMergesLinks) {
  constexpr int kItems = 1600;
  constexpr int kCases = 5;
  marlun::Threads threads;
  TempDir tmp;
  PairedMerge want;
  ASSERT_NO_FATAL_FAILURE(prepare_paired_merge(threads, tmp.path(), kItems, want));
  std::mt19937 seeded(20270101);
  for (int n = 0; n < kCases && !::testing::Test::HasFatalFailure(); ++n) {
    // The last case: the first run killed before its very last commit.
    const int first = n + 1 == kCases ? want.commits : std::uniform_int_distribution<int>(1, want.commits)(seeded);
    SCOPED_TRACE(fmt::format("the first run killed before commit {} of {}", first, want.commits));
    const fs::path target = copy_library(want.start, tmp / fmt::format("case{}", n));
    ASSERT_NO_FATAL_FAILURE(merge_killed_before_commit(target, want.source, first));
    int rerun_commits = 0;
    {
      const fs::path counted = copy_library(target, tmp / fmt::format("count{}", n));
      ASSERT_NO_FATAL_FAILURE(merge_counting_commits(threads, counted, want.source, rerun_commits));
      fs::remove_all(counted.parent_path());
    }
    ASSERT_GT(rerun_commits, 0);
    const int second = std::uniform_int_distribution<int>(1, rerun_commits)(seeded);
    SCOPED_TRACE(fmt::format("the second run killed before commit {} of {}", second, rerun_commits));
    ASSERT_NO_FATAL_FAILURE(merge_killed_before_commit(target, want.source, second));
    merge_to_end_like(threads, target, want);
    fs::remove_all(target.parent_path());
  }
}

}  // namespace
}  // namespace marlun
