/*
 * Checks the item index by putting the same question to the index and to the library's SQL
 * counting functions and expecting equal answers, so a test need not know the right count itself.
 * IndexLib fills a library with generated rows, built_index opens and builds an index on its
 * database, and the expect_same helpers compare the two paths over lists of queries. Edits go to
 * the database, through the library or a second connection to its file, and the comparison follows
 * the edit, so an index that missed a change shows it. The index's count, facet and sidebar return
 * an optional: an empty one means that it cannot answer now, while one that holds an error is an
 * answer.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/query/facets.hpp"
#include "core/query/item_index.hpp"
#include "core/query/query.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;

namespace {

using records::ColorCond;
using records::TextCond;
using records::TextOp;

// The position gives the tag its id: IndexLib inserts them as 1 to 8, and the random picks use `1
// + rng() % 8`. A name added or removed here needs those eights changed too. Mixed case and an
// accented letter are there for the queries that spell the names in another case.
constexpr const char* kTagNames[] = {"Beach", "apple", "Sky", "night", "Élan", "family", "old", "x"};
// "a/b/" and "a/bc/" begin with the same characters but are different directories, and "c/a/" has
// an "a/" that is not at the start, so a subfolder scope that compares loosely would count too
// many rows.
constexpr const char* kDirs[] = {"", "a/", "a/b/", "a/bc/", "c/", "c/a/"};
// The empty extension is a real case: the row gets ext '' and a path that ends in a dot.
constexpr const char* kExts[] = {"jpg", "png", "cr3", "", "mp4"};
constexpr const char* kLabels[] = {"red", "blue", "Green"};
// "Canon" and "canon" differ only in case, so the two paths must agree on whether they are one
// camera or two.
constexpr const char* kCameras[] = {"Canon", "Nikon", "canon"};
constexpr const char* kLenses[] = {"50mm", "24-70"};

// Returns a piece of SQL text, not a value: NULL for one call in null_in on average, otherwise the
// word in quotes. Words are not escaped, so they must hold no apostrophe. null_in and the number
// of values must be above zero, as both are divisors.
std::string opt_text(std::mt19937& rng, std::span<const char* const> values, int null_in = 3) {
  if (rng() % static_cast<unsigned>(null_in) == 0) return "NULL";
  return fmt::format("'{}'", values[rng() % values.size()]);
}

// Both ends belong to the range: for 10 to 200 the remainder of a division by 191 gives 0 to 190,
// which is then added to 10.
std::string opt_int(std::mt19937& rng, int lo, int hi, int null_in = 5) {
  if (rng() % static_cast<unsigned>(null_in) == 0) return "NULL";
  return std::to_string(lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)));
}

// One items row with random columns; `id` may be "NULL" for a new id.
std::string item_values(std::mt19937& rng, const std::string& id, int folder) {
  // One draw decides both texts, so a row has the note (0), the title (1) or neither (2 to 4), but
  // never both.
  const int w = static_cast<int>(rng() % 5);
  // Dimensions around the aspect boundaries, and some NULL.
  const char* dims[] = {"100,100", "105,100",  "106,100",  "200,100", "100,200", "100,95",
                        "0,0",     "NULL,100", "100,NULL", "199,100", "100,199", "300,400"};
  // Names repeat between rows; only the sequence number in the path tells such rows apart.
  const std::string name = fmt::format("n{}", rng() % 1000);
  // The counter runs on for the whole process, across libraries and tests, so the numbers in the
  // paths depend on which tests ran before.
  static int sequence = 0;  // keeps (folder, rel_path) unique
  // The values stand in the order of kItemColumns and must change together with it. The dims text
  // fills two columns, width and height, which is why there is one placeholder fewer than there
  // are columns.
  return fmt::format(
      "({id},{folder},'{dir}{name}-{seq}.{ext}','{name}','{ext}',{size},{mtime},{added},{dims},{rating},{label},{"
      "camera},"
      "{lens},{missing},{trashed},{viewed},{duration},{iso},{focal},'{note}','{title}')",
      fmt::arg("id", id), fmt::arg("folder", folder), fmt::arg("seq", ++sequence),
      fmt::arg("dir", kDirs[rng() % std::size(kDirs)]), fmt::arg("name", name),
      fmt::arg("ext", kExts[rng() % std::size(kExts)]), fmt::arg("size", rng() % 5000), fmt::arg("mtime", rng() % 1000),
      fmt::arg("added", rng() % 1000), fmt::arg("dims", dims[rng() % std::size(dims)]), fmt::arg("rating", rng() % 6),
      fmt::arg("label", opt_text(rng, kLabels)), fmt::arg("camera", opt_text(rng, kCameras)),
      fmt::arg("lens", opt_text(rng, kLenses)), fmt::arg("missing", rng() % 10 == 0 ? 1 : 0),
      fmt::arg("trashed", rng() % 8 == 0 ? "5" : "NULL"), fmt::arg("viewed", rng() % 3 == 0 ? "7" : "NULL"),
      fmt::arg("duration", opt_int(rng, 0, 9000, 2)), fmt::arg("iso", opt_int(rng, 100, 3200)),
      fmt::arg("focal", opt_int(rng, 10, 200)), fmt::arg("note", w == 0 ? "sunset here" : ""),
      fmt::arg("title", w == 1 ? "Titled" : ""));
}

// The statement ends at VALUES, and callers append one or more rows from item_values with commas
// between them.
constexpr const char* kItemColumns =
    "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,width,height,rating,label,camera,lens,"
    "missing,trashed_at_ms,viewed_at_ms,duration_ms,iso,focal_mm,note,title) VALUES ";

// A generated library: even ids only, so later inserts can fill gaps below the highest id.
struct IndexLib : marlun::testing::TestLibrary {
  // The steps of the random test draw from this same generator after the constructor has used it,
  // so one more draw in the constructor changes the steps that follow for a given seed.
  std::mt19937 rng;
  int items = 0;

  // count must be at least 1, since an empty VALUES list is not valid SQL. The ids run from 2 to
  // twice the count, so 240 items end at id 480 and all the odd ids below it are free.
  explicit IndexLib(unsigned seed, int count = 240) : rng(seed), items(count) {
    sql("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0),(2,'/q','q',0);");
    std::string values;
    for (int k = 1; k <= count; ++k) {
      if (!values.empty()) values += ",";
      values += item_values(rng, std::to_string(2 * k), 1 + static_cast<int>(rng() % 2));
    }
    sql(std::string(kItemColumns) + values + ";");
    // The full-text rows are filled by hand from the finished items, with rowid equal to the item
    // id. Tag names are not put in, so a search by tag name finds nothing until something writes
    // them.
    sql("INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded) SELECT id,name,title,note FROM items;");
    std::string tags;
    // The id is the position plus one: 'Beach' is 1 and 'x' is 8.
    for (std::size_t k = 0; k < std::size(kTagNames); ++k)
      tags += fmt::format("{}({},'{}')", k ? "," : "", k + 1, kTagNames[k]);
    sql("INSERT INTO tags(id,name) VALUES " + tags + ";");
    // The tree is the chain 1, 2, 3, 4, then 5 with its child 6, and 7 alone. The flag is off in
    // the middle of the chain (3) and on a root that has a child (5), so hiding subfolder content
    // is met at both places.
    sql(R"SQL(
INSERT INTO vfolders(id,parent_id,name,created_ms,show_subfolder_content) VALUES
 (1,NULL,'top',0,1),(2,1,'child',0,1),(3,2,'grandchild',0,0),(4,3,'deep',0,1),(5,NULL,'flat',0,0),(6,5,'under',0,1),
 (7,NULL,'other',0,1);
)SQL");
    // Each item gets up to three tags and up to two virtual folders. The draws can name the same
    // pair twice, and OR IGNORE then drops the second one.
    for (int k = 1; k <= count; ++k) {
      const int id = 2 * k;
      for (int t = 0; t < 3; ++t)
        if (rng() % 3 == 0) sql(fmt::format("INSERT OR IGNORE INTO item_tags VALUES({},{});", id, 1 + rng() % 8));
      if (rng() % 3 == 0) sql(fmt::format("INSERT OR IGNORE INTO vfolder_items VALUES({},{});", 1 + rng() % 7, id));
      if (rng() % 6 == 0) sql(fmt::format("INSERT OR IGNORE INTO vfolder_items VALUES({},{});", 1 + rng() % 7, id));
      // The position x is set or NULL and the source is one of two, independently, so four sorts
      // of comment rows arise for the client mark and comment conditions.
      if (rng() % 12 == 0)
        sql(fmt::format("INSERT INTO comments(item_id,text,x,created_ms,source) VALUES({},'c',{},0,'{}');", id,
                        rng() % 2 ? "0.5" : "NULL", rng() % 3 ? "proof" : "local"));
      // The target is an even id within the library, so it exists, but it may be the item itself
      // or an item that is a companion too.
      if (rng() % 20 == 0)
        sql(fmt::format("UPDATE items SET companion_of={} WHERE id={};", 2 * (1 + rng() % count), id));
    }
    // Folder 6 starts out locked, so the first comparisons run with a lock in force. Tests that
    // want the other state call open_all_folder_locks later.
    sql("INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(6,'$argon2id$x','',0);");
  }

  // The pick comes from SQLite's random(), not from rng, so the seed alone does not fix which item
  // a step changes.
  std::int64_t random_item() { return scalar<std::int64_t>("SELECT id FROM items ORDER BY random() LIMIT 1"); }
};

ItemQuery scoped(records::Scope scope) {
  ItemQuery q;
  q.scope = std::move(scope);
  return q;
}

// Queries over every scope kind and every condition the filter has.
std::vector<std::pair<std::string, ItemQuery>> query_table() {
  using S = records::Scope;
  // The list holds no expected results. Some entries ask for things that do not exist, such as
  // folder 9, virtual folder 99 or the tag "nope", and both paths must then agree on the outcome,
  // be it zero or an error.
  std::vector<std::pair<std::string, ItemQuery>> out;
  const std::pair<std::string, S> scopes[] = {
      {"all", S{S::All{}}},
      {"uncategorized", S{S::Uncategorized{}}},
      {"untagged", S{S::Untagged{}}},
      {"recentlyUsed", S{S::RecentlyUsed{}}},
      {"random", S{S::Random{7}}},
      {"trash", S{S::Trash{}}},
      {"folder", S{S::Folder{1, std::nullopt}}},
      {"folder a", S{S::Folder{1, std::string("a")}}},
      {"folder /a/b/", S{S::Folder{2, std::string("/a/b/")}}},
      {"folder empty sub", S{S::Folder{2, std::string("")}}},
      {"folder missing", S{S::Folder{9, std::nullopt}}},
      {"vfolder shows children", S{S::VFolder{1}}},
      {"vfolder hides children", S{S::VFolder{5}}},
      {"vfolder gone", S{S::VFolder{99}}},
      {"tag other case", S{S::Tag{" beach "}}},
      {"tag unknown", S{S::Tag{"nope"}}},
      {"smart folder", S{S::SmartFolder{1}}},
  };
  for (const auto& [name, scope] : scopes) out.emplace_back("scope " + name, scoped(scope));
  // Enters each filter three times: in the query's default scope, in the trash and in virtual
  // folder 1. The edit runs once and the two other queries are copies, so the three differ only in
  // scope.
  auto add = [&](std::string name, auto edit) {
    ItemQuery q;
    edit(q.filter);
    out.emplace_back("filter " + name, q);
    ItemQuery t = q;
    t.scope.value = S::Trash{};
    out.emplace_back("trash " + name, t);
    ItemQuery v = q;
    v.scope.value = S::VFolder{1};
    out.emplace_back("vfolder " + name, v);
  };
  add("ratings", [](ItemFilter& f) { f.ratings = {0, 4, 5}; });
  add("exclude ratings", [](ItemFilter& f) { f.exclude_ratings = {0}; });
  // The first label has a leading space, and "none" is not among the generated labels, so trimming
  // and special words must work alike on both paths.
  add("labels", [](ItemFilter& f) { f.labels = {" red", "Green", "none"}; });
  add("exclude labels", [](ItemFilter& f) { f.exclude_labels = {"red"}; });
  add("tags all", [](ItemFilter& f) { f.tags = {"beach", "APPLE"}; });
  // With tags_any left off, an unknown name stands among the tags asked for; the next entry has
  // one in a list where any tag is enough. An index that simply skipped unknown names would differ
  // from SQL in one of the two.
  add("tags all unknown", [](ItemFilter& f) { f.tags = {"beach", "nope"}; });
  add("tags any", [](ItemFilter& f) { f.tags = {"sky", "nope", "Night"}, f.tags_any = true; });
  add("exclude tags", [](ItemFilter& f) { f.exclude_tags = {"family", "élan"}; });
  // An upper-case extension and one with a leading dot, while the rows hold neither form.
  add("exts", [](ItemFilter& f) { f.exts = {"JPG", ".png"}; });
  add("exclude exts", [](ItemFilter& f) { f.exclude_exts = {"cr3"}; });
  add("shapes", [](ItemFilter& f) { f.shapes = {records::Shape::square, records::Shape::panoramaV}; });
  add("exclude shapes", [](ItemFilter& f) { f.exclude_shapes = {records::Shape::landscape}; });
  add("vfolders", [](ItemFilter& f) { f.vfolders = {2, 5}; });
  add("exclude vfolders", [](ItemFilter& f) { f.exclude_vfolders = {1}; });
  add("cameras", [](ItemFilter& f) { f.cameras = {"Canon"}; });
  add("exclude cameras", [](ItemFilter& f) { f.exclude_cameras = {"Canon"}; });
  add("lenses", [](ItemFilter& f) { f.lenses = {"50mm", "24-70"}; });
  add("exclude lenses", [](ItemFilter& f) { f.exclude_lenses = {"50mm"}; });
  // The limits 100, 200 and 95 are themselves generated dimensions, so a range that left out its
  // own ends would count differently. Rows with a NULL width or height meet the same conditions.
  add("ranges", [](ItemFilter& f) {
    f.width = {100, 200};
    f.height.min = 95;
    f.size.max = 3000;
    f.date_added = {100, 900};
    f.date_modified.min = 50;
  });
  add("duration", [](ItemFilter& f) { f.duration_ms = {1000, 8000}; });
  add("iso and focal", [](ItemFilter& f) {
    f.iso.min = 400;
    f.focal_mm.max = 100;
  });
  add("client marks", [](ItemFilter& f) { f.client_marks = {"regions"}; });
  add("client marks both", [](ItemFilter& f) { f.client_marks = {"regions", "notes"}; });
  // The list mixes ids that the generator makes with 101, an odd id it never uses.
  add("only ids", [](ItemFilter& f) { f.only_ids = std::vector<std::int64_t>{2, 4, 6, 8, 10, 12, 14, 100, 101}; });
  // The list is set but empty, which is not the same as no list at all, and both paths must keep
  // the two apart.
  add("only ids empty", [](ItemFilter& f) { f.only_ids = std::vector<std::int64_t>{}; });
  add("not ids", [](ItemFilter& f) { f.not_ids = {2, 4, 6, 8}; });
  add("search", [](ItemFilter& f) { f.search = "n1"; });
  add("search empty", [](ItemFilter& f) { f.search = ""; });
  add("note", [](ItemFilter& f) { f.note = TextCond{TextOp::contains, "sunset"}; });
  // The generated rows never name the url column, so this condition meets whatever value the
  // column has by default.
  add("url empty", [](ItemFilter& f) { f.url = TextCond{TextOp::isEmpty, ""}; });
  add("comment", [](ItemFilter& f) { f.comment = TextCond{TextOp::isNotEmpty, ""}; });
  add("many", [](ItemFilter& f) {
    f.ratings = {0, 1, 2, 3};
    f.exts = {"jpg", "png"};
    f.exclude_tags = {"old"};
    f.exclude_shapes = {records::Shape::panoramaH};
    f.not_ids = {10};
  });
  return out;
}

// These are the facets that expect_same compares by default and that the random test picks from. A
// facet kind that is not listed here is compared only where a test names it.
constexpr FacetKind kFacets[] = {FacetKind::rating, FacetKind::label, FacetKind::ext,
                                 FacetKind::shape,  FacetKind::tag,   FacetKind::vFolder,
                                 FacetKind::camera, FacetKind::lens,  FacetKind::clientMark};

std::string show(const FacetCounts& f) {
  std::string s;
  for (const auto& [k, n] : f) s += fmt::format("{}={} ", k, n);
  return s;
}

// Every answer of the index against the SQL answer at the same moment.
void expect_same(IndexLib& lib, ItemIndex& index, const std::vector<std::pair<std::string, ItemQuery>>& queries,
                 std::span<const FacetKind> facets = kFacets) {
  // SQL is asked first and its answer is the expected one. An ASSERT that fails here leaves only
  // this function, so a caller with more work to do must look for failures itself.
  auto want_sidebar = count_sidebar_entries(*lib.db);
  ASSERT_TRUE(want_sidebar) << want_sidebar.error().display();
  auto got_sidebar = index.sidebar();
  ASSERT_TRUE(got_sidebar.has_value()) << "index not ready";
  EXPECT_EQ(*got_sidebar, *want_sidebar);
  for (const auto& [name, q] : queries) {
    SCOPED_TRACE(name);
    auto want = count_query_items(*lib.db, q);
    // The result has two layers: the outer optional says whether the index answered, the inner
    // result whether that answer is a count or an error.
    auto got = index.count(q);
    ASSERT_TRUE(got.has_value());
    // Both must succeed or both must fail. The error texts are not compared here; another test
    // does that for a smart folder that does not exist.
    ASSERT_EQ(want.has_value(), got->has_value());
    if (want) {
      EXPECT_EQ(**got, *want);
    }
    for (auto facet : facets) {
      // The enum value is the index into the name table, so the names must stay in the order of
      // the enum.
      SCOPED_TRACE(records::kFacetKindNames[static_cast<std::size_t>(facet)]);
      auto want_f = count_facet_values(*lib.db, q, facet);
      auto got_f = index.facet(q, facet);
      ASSERT_TRUE(got_f.has_value());
      ASSERT_EQ(want_f.has_value(), got_f->has_value());
      if (want_f) {
        // The two texts are built only when the comparison fails, so they cost nothing in a
        // passing run.
        EXPECT_EQ(**got_f, *want_f) << "index: " << show(**got_f) << "\nsql:   " << show(*want_f);
      }
    }
  }
}

std::unique_ptr<ItemIndex> built_index(IndexLib& lib) {
  auto index = ItemIndex::open(lib.db);
  // EXPECT is used because googletest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(index) << index.error().display();
  auto built = (*index)->build();
  EXPECT_TRUE(built) << built.error().display();
  return std::move(*index);
}

// The id must be 1, the one that query_table asks for. Without this row the "smart folder" query
// would compare only how the two paths fail.
void add_smart_folder(IndexLib& lib) {
  lib.sql(
      R"SQL(INSERT INTO smart_folders(id,name,rules_json,created_ms) VALUES(1,'s','{"kind":"rule","field":"ext","op":"is","value":"jpg"}',0);)SQL");
}

TEST(ItemIndex, AnswersNothingUntilBuilt) {
  IndexLib lib(1, 10);
  auto index = ItemIndex::open(lib.db);
  ASSERT_TRUE(index);
  EXPECT_FALSE((*index)->ready());
  EXPECT_FALSE((*index)->count(ItemQuery{}).has_value());
  EXPECT_FALSE((*index)->sidebar().has_value());
  ASSERT_TRUE((*index)->build());
  EXPECT_TRUE((*index)->ready());
  EXPECT_TRUE((*index)->sidebar().has_value());
}

// The sidebar's lists wait for a start-up build instead of asking SQL: the wait
// must last while a build runs, and end at once when none does.
TEST(ItemIndex, AWaitForTheIndexLastsWhileABuildRuns) {
  using namespace std::chrono_literals;
  // The build is made to hang by keeping the database's writer busy, so the test can look at a
  // wait while the build is certainly unfinished.
  IndexLib lib(3, 200);
  auto opened = ItemIndex::open(lib.db);
  ASSERT_TRUE(opened);
  ItemIndex& index = **opened;
  // Each wait ends with its cause, long before its limit.
  const auto ends_early = [](auto&& wait) {
    // Returns what the wait returned and checks that it took under 15 seconds. The waits are given
    // 30 seconds, so one that ran to its limit would fail here instead of merely being slow.
    const auto start = std::chrono::steady_clock::now();
    const bool ready = wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the wait ran to its limit";
    return ready;
  };
  // Nothing to wait for.
  EXPECT_FALSE(ends_early([&] { return index.wait_ready(30s); }));

  // The build stops at the writer, which the test holds.
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Written by the builder thread and read only after group.wait(), so it needs no lock; the same
  // holds for the waiter's result. The flag between them is atomic because the test reads it while
  // the waiter may still run.
  Status built;
  std::atomic<bool> waited{false};
  bool ready = false;
  // Declared after what the bodies use: the group's end waits for them first.
  Threads threads;
  WorkerGroup group(threads);
  ASSERT_TRUE(group.try_start("test-writer", [&] {
    (void)lib.db->write([&](db::Connection&) -> Status {
      // Nothing is written: the callback reports that it has the writer and keeps it until the
      // test lets go.
      holding.set_value();
      released.wait();
      return {};
    });
  }));
  holding.get_future().wait();
  // If the builder could not start, the waiter is not tried, so there is never a wait without a
  // build.
  const bool started =
      group.try_start("test-builder", [&] { built = index.build(); }) && group.try_start("test-waiter", [&] {
        std::this_thread::sleep_for(200ms);  // the build has begun by then
        ready = ends_early([&] { return index.wait_ready(30s); });
        waited = true;
      });
  if (!started) {
    release.set_value();  // the group's end waits for the writer
    FAIL() << "no thread for the build or the wait";
  }
  // Longer than the waiter's own 200 ms, so about 300 ms of real waiting have passed when the flag
  // is read. A wait that returned at once would have set it by then.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(waited) << "the wait ended while the build still ran";
  release.set_value();
  // Joining the threads makes their plain variables readable below.
  group.wait();
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_TRUE(ready);
  // With no time allowed, the answer can only come from the index being ready already.
  EXPECT_TRUE(index.wait_ready(0ms));
}

TEST(ItemIndex, EveryScopeAndFilterAsSqlAnswers) {
  IndexLib lib(11);
  add_smart_folder(lib);
  auto index = built_index(lib);
  const auto queries = query_table();
  expect_same(lib, *index, queries);
  // With every lock open nothing is hidden: every third query again.
  marlun::testing::open_all_folder_locks(*lib.db);
  std::vector<std::pair<std::string, ItemQuery>> some;
  // The table has 17 scope entries and then groups of three, so a stride of three reaches index 18
  // and from there on the trash form of each filter. Adding or removing a scope changes which form
  // is picked.
  for (std::size_t k = 0; k < queries.size(); k += 3) some.push_back(queries[k]);
  expect_same(lib, *index, some);
}

TEST(ItemIndex, TheFolderAndTagListsCountAsTheLibraryDoes) {
  for (unsigned seed : {3u, 17u, 29u}) {
    SCOPED_TRACE(seed);
    IndexLib lib(seed);
    auto index = built_index(lib);
    // The closed state must come first, since opening the locks is not undone within the loop.
    for (bool open : {false, true}) {
      if (open) marlun::testing::open_all_folder_locks(*lib.db);
      const auto counts = index->with_view([](const ItemIndexView& v) { return v.folder_counts(); });
      ASSERT_TRUE(counts.has_value());
      const auto folders = list_source_folders(*lib.db).value();
      ASSERT_EQ(folders.size(), 2u);
      for (const FolderRow& f : folders) {
        // The index's map need not have an entry for every folder; an absent one counts as zero,
        // where the library's list has a row with item_count 0.
        const auto it = counts->find(f.id);
        EXPECT_EQ(it == counts->end() ? 0 : it->second, f.item_count) << "folder " << f.id << " open " << open;
      }
      // The same loader runs with the index and without it. The view asserted above shows that the
      // index was ready to be used.
      EXPECT_EQ(load_tag_counts(*lib.db, index.get()).value(), load_tag_counts(*lib.db).value()) << "open " << open;
      EXPECT_EQ(load_tag_infos(*lib.db, index.get()).value(), load_tag_infos(*lib.db).value()) << "open " << open;
      EXPECT_EQ(load_vfolder_tree(*lib.db, index.get()).value(), load_vfolder_tree(*lib.db).value()) << "open " << open;
    }
  }
}

TEST(ItemIndex, AFacetClickSelectsWhatTheFacetCounted) {
  // Ties two answers of the index to each other: if the facet says that a label has 12 items,
  // filtering by that label must count 12.
  IndexLib lib(5);
  auto index = built_index(lib);
  for (auto facet : {FacetKind::label, FacetKind::ext, FacetKind::camera}) {
    auto counts = index->facet(ItemQuery{}, facet);
    ASSERT_TRUE(counts && *counts);
    for (const auto& [key, n] : **counts) {
      ItemQuery q;
      if (facet == FacetKind::label) q.filter.labels = {key};
      if (facet == FacetKind::ext) q.filter.exts = {key.empty() ? std::string(".") : key};
      if (facet == FacetKind::camera) q.filter.cameras = {key};
      if (key.empty()) continue;
      auto got = index->count(q);
      ASSERT_TRUE(got && *got);
      EXPECT_EQ(**got, n) << key;
    }
  }
}

TEST(ItemIndex, ErrorsOfTheSqlPathAreItsErrors) {
  IndexLib lib(3, 20);
  auto index = built_index(lib);
  // A smart folder that does not exist fails the same way on both paths.
  const ItemQuery q = scoped(records::Scope{records::Scope::SmartFolder{42}});
  auto want = count_query_items(*lib.db, q);
  auto got = index->count(q);
  ASSERT_FALSE(want.has_value());
  // The index must hand over the error as its answer. An empty optional here would mean that it
  // had declined to answer.
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().display(), want.error().display());
}

TEST(ItemIndex, AWideChangeAsksForARebuildAndSqlAnswersMeanwhile) {
  // A single statement changes one row more than kMaxTrackedItems, which the index does not
  // follow: it stops answering and calls the request callback once.
  IndexLib lib(4, 30);
  auto index = built_index(lib);
  int requests = 0;
  // The callback only counts. It starts no build, so the index stays unable to answer until the
  // test builds it below.
  index->set_rebuild_request([&] { ++requests; });
  lib.sql(
      fmt::format("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<{}) "
                  "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) SELECT "
                  "1,'w/'||k,'w','jpg',1,1,1 FROM n;",
                  kMaxTrackedItems + 1));
  EXPECT_FALSE(index->count(ItemQuery{}).has_value());
  EXPECT_TRUE(index->needs_rebuild());
  EXPECT_EQ(requests, 1);
  ASSERT_TRUE(index->build());
  // The second query covers the directory that the wide insert filled, so the rebuilt state must
  // hold the new rows.
  expect_same(
      lib, *index,
      {{"all", ItemQuery{}}, {"folder w", scoped(records::Scope{records::Scope::Folder{1, std::string("w")}})}});
}

// Edits and answers while a build reads its snapshot: the answers keep coming
// from the previous state, and the new state takes the edits it missed.
TEST(ItemIndex, EditsDuringABuildReachTheNewState) {
  // Many more rows than in the other tests, to make the build last long enough for edits to fall
  // within it.
  IndexLib lib(8, 1500);
  auto index = built_index(lib);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> done{false};
    Status built;
    Threads threads;
    WorkerGroup group(threads);
    ASSERT_TRUE(group.try_start("test-builder", [&] {
      built = index->build();
      done = true;
    }));
    int edits = 0;
    // Goes on until the build is over and at least three edits were made, so even a very quick
    // build is followed by some edits before the comparison.
    while (!done || edits < 3) {
      const auto id = lib.random_item();
      lib.sql(
          fmt::format("UPDATE items SET rating={}, label='l{}' WHERE id={}; INSERT OR IGNORE INTO item_tags "
                      "VALUES({},{});",
                      lib.rng() % 6, edits % 4, id, id, 1 + lib.rng() % 8));
      (void)index->count(ItemQuery{});
      ++edits;
    }
    // The builder writes a plain Status, which may be read only after its thread has ended.
    group.wait();
    ASSERT_TRUE(built) << built.error().display();
    ItemQuery rated;
    rated.filter.ratings = {5};
    // Only the facets whose data the loop edits are compared, to keep each round short.
    expect_same(lib, *index, {{"all", ItemQuery{}}, {"rated", rated}},
                std::array{FacetKind::rating, FacetKind::label, FacetKind::tag});
  }
}

// ---- Randomized changes ----

struct Step {
  // The body is a plain function pointer, so the lambdas in the table cannot capture anything and
  // take all their state from the library they are given.
  const char* name;
  void (*run)(IndexLib& lib);
};

void write(IndexLib& lib, const std::string& text) { lib.sql(text); }

// Steps can delete the last tag. The subquery then gives NULL and COALESCE turns that into 1, so
// the caller still gets a number; any_vfolder does the same.
std::int64_t any_tag(IndexLib& lib) {
  return lib.scalar<std::int64_t>("SELECT COALESCE((SELECT id FROM tags ORDER BY random() LIMIT 1),1)");
}
std::int64_t any_vfolder(IndexLib& lib) {
  return lib.scalar<std::int64_t>("SELECT COALESCE((SELECT id FROM vfolders ORDER BY random() LIMIT 1),1)");
}

// Each entry makes one change or, at times, none. Steps do not compare anything themselves, as the
// random test checks the index after each one, and each entry is equally likely to be picked.
const Step kSteps[] = {
    {"rating",
     [](IndexLib& l) {
       write(l, fmt::format("UPDATE items SET rating={} WHERE id={};", l.rng() % 6, l.random_item()));
     }},
    {"label",
     [](IndexLib& l) {
       write(l, fmt::format("UPDATE items SET label={} WHERE id={};", opt_text(l.rng, kLabels), l.random_item()));
     }},
    {"title",
     [](IndexLib& l) {
       write(l, fmt::format("UPDATE items SET title='t{}' WHERE id={};", l.rng() % 9, l.random_item()));
     }},
    {"dimensions",
     [](IndexLib& l) {
       write(l, fmt::format("UPDATE items SET width={},height={} WHERE id={};", opt_int(l.rng, 0, 300),
                            opt_int(l.rng, 0, 300), l.random_item()));
     }},
    {"camera",
     [](IndexLib& l) {
       write(l, fmt::format("UPDATE items SET camera={}, lens={} WHERE id={};", opt_text(l.rng, kCameras),
                            opt_text(l.rng, kLenses), l.random_item()));
     }},
    {"many ratings",
     [](IndexLib& l) {
       // About a seventh of the items change in one statement, so the index gets many changed rows
       // at once.
       write(l, fmt::format("UPDATE items SET rating={} WHERE id % 7 = {};", l.rng() % 6, l.rng() % 7));
     }},
    {"tag add",
     [](IndexLib& l) {
       write(l, fmt::format("INSERT OR IGNORE INTO item_tags VALUES({},{});", l.random_item(), any_tag(l)));
     }},
    {"tag remove",
     [](IndexLib& l) {
       write(l,
             "DELETE FROM item_tags WHERE (item_id,tag_id)=(SELECT item_id,tag_id FROM item_tags ORDER BY random() "
             "LIMIT 1);");
     }},
    {"tag rename",
     [](IndexLib& l) {
       // A new name such as 'Sky2' may be taken already; OR IGNORE then leaves the tag as it was.
       // The full-text rows are not touched here.
       write(l, fmt::format("UPDATE OR IGNORE tags SET name='{}{}' WHERE id={};", kTagNames[l.rng() % 8], l.rng() % 3,
                            any_tag(l)));
     }},
    {"tag delete", [](IndexLib& l) { write(l, fmt::format("DELETE FROM tags WHERE id={};", any_tag(l))); }},
    {"tag create",
     [](IndexLib& l) {
       // Brings back names that earlier steps deleted or renamed; a name still in use is ignored.
       write(l, fmt::format("INSERT OR IGNORE INTO tags(name) VALUES('{}');", kTagNames[l.rng() % 8]));
     }},
    {"vfolder add",
     [](IndexLib& l) {
       write(l, fmt::format("INSERT OR IGNORE INTO vfolder_items VALUES({},{});", any_vfolder(l), l.random_item()));
     }},
    {"vfolder remove",
     [](IndexLib& l) {
       // Only the item is matched, so the item leaves all its virtual folders, not just the one
       // that was drawn.
       write(l,
             "DELETE FROM vfolder_items WHERE item_id=(SELECT item_id FROM vfolder_items ORDER BY random() LIMIT 1);");
     }},
    {"vfolder move",
     [](IndexLib& l) {
       const auto a = any_vfolder(l), b = any_vfolder(l);
       // Puts a under b unless that would close a loop. The query walks from b up through its
       // parents and looks for a: with a=2 and b=4 it passes 4, 3, 2 and finds it. In that case,
       // and when a equals b, a becomes a root instead.
       if (a != b && l.scalar<std::int64_t>(fmt::format(
                         "WITH RECURSIVE up(id) AS (SELECT {} UNION SELECT parent_id FROM vfolders JOIN up ON "
                         "vfolders.id=up.id WHERE parent_id IS NOT NULL) SELECT COUNT(*) FROM up WHERE id={}",
                         b, a)) == 0)
         write(l, fmt::format("UPDATE vfolders SET parent_id={} WHERE id={};", b, a));
       else
         write(l, fmt::format("UPDATE vfolders SET parent_id=NULL WHERE id={};", a));
     }},
    {"vfolder shows children",
     [](IndexLib& l) {
       write(l, fmt::format("UPDATE vfolders SET show_subfolder_content=1-show_subfolder_content WHERE id={};",
                            any_vfolder(l)));
     }},
    {"vfolder create",
     [](IndexLib& l) {
       write(l,
             fmt::format("INSERT INTO vfolders(parent_id,name,created_ms,show_subfolder_content) VALUES({},'n',0,{});",
                         l.rng() % 2 ? std::to_string(any_vfolder(l)) : "NULL", l.rng() % 2));
     }},
    {"vfolder delete",
     [](IndexLib& l) {
       // Acts only one time in three, so the tree is not emptied faster than the create step
       // refills it.
       if (l.rng() % 3 == 0) write(l, fmt::format("DELETE FROM vfolders WHERE id={};", any_vfolder(l)));
     }},
    {"lock",
     [](IndexLib& l) {
       // REPLACE covers a folder that already has a lock: whatever its state, it is locked again
       // afterwards.
       write(l,
             fmt::format(
                 "INSERT OR REPLACE INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES({},'$argon2id$x','',0);",
                 any_vfolder(l)));
     }},
    {"unlock",
     [](IndexLib& l) {
       // Goes through the library's own functions instead of raw SQL and flips one lock. With no
       // lock there is nothing to pick, and the early return also avoids a division by zero.
       const auto locks = list_folder_locks(*l.db);
       ASSERT_TRUE(locks) << locks.error().display();
       if (locks->empty()) return;
       const FolderLockRow& lock = (*locks)[l.rng() % locks->size()];
       ASSERT_TRUE(set_folder_unlocked(*l.db, lock.vfolder_id, !lock.unlocked));
     }},
    {"lock delete",
     [](IndexLib& l) {
       write(l,
             "DELETE FROM vfolder_locks WHERE vfolder_id=(SELECT vfolder_id FROM vfolder_locks ORDER BY random() LIMIT "
             "1);");
     }},
    {"scan new items",
     [](IndexLib& l) {
       // One to four rows in one statement, all in the same folder, with ids chosen by the
       // database. No full-text rows are written for them.
       std::string values;
       const int n = 1 + static_cast<int>(l.rng() % 4);
       const auto folder = static_cast<int>(l.scalar<std::int64_t>("SELECT id FROM folders ORDER BY random() LIMIT 1"));
       for (int k = 0; k < n; ++k) values += (k ? "," : "") + item_values(l.rng, "NULL", folder);
       write(l, std::string(kItemColumns) + values + ";");
     }},
    {"fill a gap",
     [](IndexLib& l) {
       // Looks for an item whose previous id is unused and takes that id: with items 2 and 4 it
       // may take 1 or 3. The index must place such a row among existing ones, not at the end. The
       // result is 0 when there is no gap.
       const auto id = l.scalar<std::int64_t>(
           "SELECT COALESCE((SELECT i.id-1 FROM items i WHERE i.id>1 AND NOT EXISTS (SELECT 1 FROM items j WHERE "
           "j.id=i.id-1) ORDER BY random() LIMIT 1), 0)");
       const auto folder = static_cast<int>(l.scalar<std::int64_t>("SELECT MIN(id) FROM folders"));
       if (id > 0)
         write(l, std::string(kItemColumns) + item_values(l.rng, std::to_string(id), folder) + ";" +
                      fmt::format("INSERT INTO item_tags VALUES({},{});", id, any_tag(l)));
     }},
    {"missing",
     [](IndexLib& l) { write(l, fmt::format("UPDATE items SET missing=1-missing WHERE id={};", l.random_item())); }},
    {"trash",
     [](IndexLib& l) {
       // A toggle: the CASE has no ELSE, so a row that was in the trash gets NULL and comes out.
       write(l, fmt::format("UPDATE items SET trashed_at_ms=CASE WHEN trashed_at_ms IS NULL THEN 9 END WHERE id={};",
                            l.random_item()));
     }},
    {"viewed",
     [](IndexLib& l) { write(l, fmt::format("UPDATE items SET viewed_at_ms=11 WHERE id={};", l.random_item())); }},
    {"delete items",
     [](IndexLib& l) {
       // The two draws may hit the same item, which then is the only one deleted.
       write(l, fmt::format("DELETE FROM items WHERE id IN ({},{});", l.random_item(), l.random_item()));
     }},
    {"companion",
     [](IndexLib& l) {
       // Half of the time the link is cleared. Otherwise the two draws are independent, so an item
       // may become its own companion.
       write(l, fmt::format("UPDATE items SET companion_of={} WHERE id={};",
                            l.rng() % 2 ? std::to_string(l.random_item()) : "NULL", l.random_item()));
     }},
    {"comment",
     [](IndexLib& l) {
       write(l, fmt::format("INSERT INTO comments(item_id,text,x,created_ms,source) VALUES({},'c',{},0,'proof');",
                            l.random_item(), l.rng() % 2 ? "0.5" : "NULL"));
     }},
    {"comment delete",
     [](IndexLib& l) {
       write(l, "DELETE FROM comments WHERE id=(SELECT id FROM comments ORDER BY random() LIMIT 1);");
     }},
    {"folder delete",
     [](IndexLib& l) {
       // The count condition keeps the last folder, because the steps that add items need one to
       // put them in.
       if (l.rng() % 6 == 0)
         write(l, "DELETE FROM folders WHERE id=(SELECT MAX(id) FROM folders) AND (SELECT COUNT(*) FROM folders)>1;");
     }},
    {"folder add",
     [](IndexLib& l) {
       // There are just five paths, so an insert is often ignored, and a folder deleted earlier
       // can come back under a new row.
       write(l, fmt::format("INSERT OR IGNORE INTO folders(path,name,added_at_ms) VALUES('/f{}','f',0);", l.rng() % 5));
     }},
    {"merge",
     [](IndexLib& l) {
       // Two items become one: tags and folders move to the kept one.
       const auto keep = l.random_item(), gone = l.random_item();
       // With equal ids the delete would remove the item meant to be kept.
       if (keep != gone)
         write(l, fmt::format(
                      "BEGIN; INSERT OR IGNORE INTO item_tags SELECT {0},tag_id FROM item_tags WHERE item_id={1};"
                      "INSERT OR IGNORE INTO vfolder_items SELECT vfolder_id,{0} FROM vfolder_items WHERE item_id={1};"
                      "DELETE FROM items WHERE id={1}; COMMIT;",
                      keep, gone));
     }},
    {"search text",
     [](IndexLib& l) {
       // Title and full-text row change together, as an edit makes them.
       const auto id = l.random_item();
       // Both statements are in one transaction, so the index sees the new title and the new
       // search row as one commit. "dusk" is one of the words that listed_queries searches for.
       auto r = l.db->write_transaction([&](db::Connection& c) -> Status {
         TRY_VOID(c.execute(fmt::format("UPDATE items SET title='t{} dusk' WHERE id={}", l.rng() % 9, id)));
         return refresh_item_search_row(c, id);
       });
       EXPECT_TRUE(r) << r.error().display();
     }},
    {"search row gone",
     [](IndexLib& l) { write(l, fmt::format("DELETE FROM items_fts WHERE rowid={};", l.random_item())); }},
    {"search rows rewritten",
     [](IndexLib& l) {
       // As a tag rename does: the items keep their columns, their full-text rows change.
       write(l,
             fmt::format("UPDATE items_fts SET tags_folded='dusk{}' WHERE rowid % 4 = {};", l.rng() % 3, l.rng() % 4));
     }},
    {"folder move",
     [](IndexLib& l) {
       // OR IGNORE covers a path that the target folder already has. The draw may also give the
       // folder the item is in.
       write(l, fmt::format("UPDATE OR IGNORE items SET folder_id=(SELECT id FROM folders ORDER BY random() LIMIT 1) "
                            "WHERE id={};",
                            l.random_item()));
     }},
    {"many tags",
     [](IndexLib& l) {
       // Wider than the row lists follow row by row.
       write(l, fmt::format("INSERT OR IGNORE INTO item_tags SELECT id,{} FROM items WHERE id % 3 = {};", any_tag(l),
                            l.rng() % 3));
     }},
    {"failed transaction",
     [](IndexLib& l) {
       // The changes run and then the callback returns an error. The comparison after the step
       // shows whether the index took over rows that the library did not keep.
       const auto id = l.random_item();
       auto r = l.db->write_transaction([&](db::Connection& c) -> Status {
         TRY_VOID(c.execute_batch(fmt::format(
             "UPDATE items SET rating=5, missing=0 WHERE id={0}; DELETE FROM item_tags WHERE item_id={0};", id)));
         return fail(CoreError::invalid_argument("abandoned"));
       });
       EXPECT_FALSE(r);
     }},
};

// A second connection to the same file, outside the library's database object, so its commits look
// to the index like those of another process.
struct OtherConnection {
  db::Connection c;
  explicit OtherConnection(const std::filesystem::path& path)
      : c(*db::Connection::open(path.string(), kWriterOpenFlags)) {
    // Both settings belong to a connection, so this one must make them itself. The timeout lets it
    // wait up to five seconds for a lock instead of failing at once.
    EXPECT_TRUE(c.execute_batch("PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;"));
  }
};

// Counts of every folder, tag and virtual folder there is (scope and
// filter), and of a few searches, as the library holds them now.
std::vector<std::pair<std::string, ItemQuery>> listed_queries(IndexLib& lib) {
  using S = records::Scope;
  // Built anew for each comparison, because the steps create, rename and delete the very things it
  // lists.
  std::vector<std::pair<std::string, ItemQuery>> out;
  auto ids = [&](const char* sql) {
    auto read = lib.db->read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
      auto st = TRY(c.prepare(sql));
      return st.collect([](db::Row r) { return r.i64(0); });
    });
    // The lambda returns a value, so a failed read is recorded here and then treated as an empty
    // list.
    EXPECT_TRUE(read) << read.error().display();
    return read ? *read : std::vector<std::int64_t>{};
  };
  for (auto id : ids("SELECT id FROM folders")) {
    out.emplace_back(fmt::format("folder {}", id), scoped(S{S::Folder{id, std::nullopt}}));
    out.emplace_back(fmt::format("folder {} a/", id), scoped(S{S::Folder{id, std::string("a/")}}));
  }
  for (auto id : ids("SELECT id FROM vfolders")) {
    out.emplace_back(fmt::format("vfolder {}", id), scoped(S{S::VFolder{id}}));
    auto q = scoped(S{S::All{}});
    // The second folder follows from the first (6 gives 7, 7 gives 1, 8 gives 2) and never equals
    // it, but it may have been deleted, so the filter also meets ids that no longer exist.
    q.filter.vfolders = {id, (id % 7) + 1};
    out.emplace_back(fmt::format("vfolders filter {}", id), q);
  }
  std::vector<std::string> names;
  for (auto id : ids("SELECT id FROM tags"))
    names.push_back(lib.text(fmt::format("SELECT name FROM tags WHERE id={}", id)));
  for (std::size_t k = 0; k < names.size(); ++k) {
    out.emplace_back("tag " + names[k], scoped(S{S::Tag{names[k]}}));
    for (bool any : {false, true}) {
      auto q = scoped(S{S::All{}});
      // Pairs each tag with the next one and the last with the first. If only one tag is left, it
      // is paired with itself.
      q.filter.tags = {names[k], names[(k + 1) % names.size()]};
      q.filter.tags_any = any;
      out.emplace_back(fmt::format("tags {} {}", any ? "any" : "all", names[k]), q);
    }
    auto q = scoped(S{S::Tag{names[k]}});
    q.filter.ratings = {3, 4, 5};
    out.emplace_back("tag " + names[k] + " rated", q);
  }
  // Each text occurs in what the constructor or the steps write: "dusk" and "t1" come from title
  // edits, "n1" from names, "titled" and "sunset" from the generated title and note.
  for (const char* text : {"dusk", "t1", "n1", "titled", "sunset"}) {
    auto q = scoped(S{S::All{}});
    q.filter.search = text;
    out.emplace_back(fmt::format("search {}", text), q);
  }
  return out;
}

void expect_same_counts(IndexLib& lib, ItemIndex& index,
                        const std::vector<std::pair<std::string, ItemQuery>>& queries) {
  // Stricter than expect_same about errors: both paths must succeed, so the queries given here
  // have to be ones that cannot fail.
  for (const auto& [name, q] : queries) {
    SCOPED_TRACE(name);
    auto want = count_query_items(*lib.db, q);
    auto got = index.count(q);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(want) << want.error().display();
    ASSERT_TRUE(*got) << got->error().display();
    EXPECT_EQ(**got, *want);
  }
}

// The sidebar's tag and virtual folder lists, counted by the index, as the library counts them.
void expect_same_lists(IndexLib& lib, ItemIndex& index) {
  // Answered by the index itself, not by its fall-back to the library.
  ASSERT_TRUE(index.with_view([](const ItemIndexView& v) { return v.vfolder_counts().size() + v.tag_uses().size(); }));
  const auto tags = load_tag_infos(*lib.db);
  ASSERT_TRUE(tags) << tags.error().display();
  EXPECT_EQ(load_tag_infos(*lib.db, &index).value(), *tags);
  const auto folders = load_vfolder_tree(*lib.db);
  ASSERT_TRUE(folders) << folders.error().display();
  EXPECT_EQ(load_vfolder_tree(*lib.db, &index).value(), *folders);
}

TEST(ItemIndex, StaysExactThroughRandomChanges) {
  // The variable allows longer runs without a rebuild of the tests. Text that is not a number
  // becomes 0, and then no step runs at all.
  const char* env = std::getenv("MARLUN_ITEM_INDEX_STEPS");
  const int steps = env ? std::atoi(env) : 50;
  for (unsigned seed : {21U, 22U}) {
    SCOPED_TRACE(seed);
    IndexLib lib(seed, 120);
    add_smart_folder(lib);
    auto index = built_index(lib);
    const auto all_queries = query_table();
    for (int k = 0; k < steps; ++k) {
      // The two values past the table stand for a write by another connection and a plain rebuild.
      // With 38 steps the pick is 0 to 39, where 38 is the foreign write and 39 the rebuild.
      const unsigned pick = lib.rng() % (std::size(kSteps) + 2);
      if (pick < std::size(kSteps)) {
        SCOPED_TRACE(fmt::format("step {}: {}", k, kSteps[pick].name));
        kSteps[pick].run(lib);
      } else if (pick == std::size(kSteps)) {
        SCOPED_TRACE(fmt::format("step {}: another process", k));
        OtherConnection other(lib.path());
        // Ratings move up by one and 5 goes back to 0, so every row it touches really changes.
        ASSERT_TRUE(other.c.execute(fmt::format("UPDATE items SET rating=(rating+1)%6 WHERE id % 5 = {}", k % 5)));
        // Seen as a foreign commit: no answer until rebuilt.
        EXPECT_FALSE(index->sidebar().has_value());
        EXPECT_TRUE(index->needs_rebuild());
        ASSERT_TRUE(index->build());
      } else {
        SCOPED_TRACE(fmt::format("step {}: rebuild", k));
        ASSERT_TRUE(index->build());
      }
      // A few queries with a few facets each step; the whole table at the end.
      SCOPED_TRACE(fmt::format("after step {}", k));
      // The counts of everything that exists are compared after each step, since an error in one
      // row shows best soon after the change that caused it.
      expect_same_counts(lib, *index, listed_queries(lib));
      expect_same_lists(lib, *index);
      for (int q = 0; q < 3; ++q) {
        // The two draws are independent and may name the same facet twice.
        const FacetKind facets[] = {kFacets[lib.rng() % std::size(kFacets)], kFacets[lib.rng() % std::size(kFacets)]};
        expect_same(lib, *index, {all_queries[lib.rng() % all_queries.size()]}, facets);
      }
      // Stops at the first step that goes wrong. The index would stay wrong afterwards, and later
      // failures would hide which step was the cause.
      if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    expect_same(lib, *index, all_queries);
    const auto st = index->stats();
    // Equal answers alone do not show how they came about; this makes sure that at least some
    // changes were followed row by row.
    EXPECT_GT(st.row_refreshes, 0U);
  }
}

// More changed rows than are moved in the row lists one by one: the lists
// are made again from the columns, and scoped answers stay exact.
TEST(ItemIndex, WideChangesKeepScopedAnswersExact) {
  IndexLib lib(9, 60);
  auto index = built_index(lib);
  // Taken after the first build, so any later rebuild makes the count at the end differ.
  const auto builds = index->stats().full_builds;
  // Gives the numbers 1 to 3000 and is put in place of {0}.
  const std::string each_new =
      "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<3000) SELECT k FROM n";
  // The changes build on each other: the third and fourth partly undo the tags and folder entries
  // that the second made. Each is meant to be wide, yet still narrow enough that the index does
  // not ask for a rebuild.
  const char* changes[] = {
      "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) SELECT 2,'a/m'||k,'m','jpg',1,1,1 "
      "FROM ({0});",
      "INSERT OR IGNORE INTO item_tags SELECT id,3 FROM items WHERE id % 2 = 0; INSERT OR IGNORE INTO vfolder_items "
      "SELECT 7,id FROM items WHERE id % 3 = 0;",
      "UPDATE items SET folder_id=1 WHERE id % 5 <> 0; DELETE FROM item_tags WHERE tag_id=3 AND item_id % 4 = 0;",
      "DELETE FROM items WHERE id % 7 = 0; DELETE FROM vfolder_items WHERE vfolder_id=7 AND item_id % 2 = 0;",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    // The text is known only at run time, so fmt needs to be told so. Entries without a {0} simply
    // leave the argument unused.
    lib.sql(fmt::format(fmt::runtime(change), each_new));
    expect_same_counts(lib, *index, listed_queries(lib));
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(index->stats().full_builds, builds) << "followed row by row, not rebuilt";
}

// A search's rows are kept between answers; every way the full-text table
// changes must show in the next answer.
TEST(ItemIndex, SearchesFollowEveryChangeOfTheFullTextTable) {
  IndexLib lib(31, 120);
  auto index = built_index(lib);
  // Picks an item that is present, not in the trash, no companion and in no virtual folder, so
  // that a lock or another rule does not keep it out of the count when its text starts to match.
  const auto item = lib.scalar<std::int64_t>(
      "SELECT id FROM items WHERE missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL AND id NOT IN (SELECT "
      "item_id FROM vfolder_items) ORDER BY id LIMIT 1");
  // Changes the item and its full-text row in one transaction. The second argument is the SQL
  // after SET, quotes included.
  auto reindex = [&](std::int64_t id, const std::string& set) {
    auto r = lib.db->write_transaction([&](db::Connection& c) -> Status {
      TRY_VOID(c.execute(fmt::format("UPDATE items SET {} WHERE id={}", set, id)));
      return refresh_item_search_row(c, id);
    });
    ASSERT_TRUE(r) << r.error().display();
  };
  // Holds a std::function, not a plain pointer like Step, because these bodies capture the item
  // and the helper.
  struct Change {
    const char* name;
    const char* search;
    std::function<void()> run;
  };
  // The order matters, as each entry starts from the state the last one left. For "vesper" the
  // count goes from 0 to 1 with the title, to 0 when the row is removed and to 1 when it is put
  // back. The final delete needs the "lantern" rows written just before it.
  const Change changes[] = {
      {"title edit", "vesper", [&] { reindex(item, "title='Vesper'"); }},
      {"note edit", "lantern", [&] { reindex(item, "note='lantern'"); }},
      {"row removed", "vesper", [&] { lib.sql(fmt::format("DELETE FROM items_fts WHERE rowid={};", item)); }},
      {"row put back", "vesper", [&] { reindex(item, "title='Vesper'"); }},
      {"tag renamed", "renamedtag", [&] { ASSERT_TRUE(rename_tag_by_name(*lib.db, "Beach", "renamedtag")); }},
      {"rows rewritten", "lantern",
       [&] { lib.sql("UPDATE items_fts SET note_folded='lantern' WHERE rowid % 3 = 0;"); }},
      {"all rows gone", "lantern", [&] { lib.sql("DELETE FROM items_fts;"); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    ItemQuery q;
    q.filter.search = change.search;
    // Asked before the change, to have something that the later answer must differ from.
    auto before = count_query_items(*lib.db, q);
    ASSERT_TRUE(before);
    // The answer now, kept for the next one.
    ASSERT_EQ(index->count(q).value().value(), *before);
    change.run();
    // The expected answer is read again from SQL after the change, so the index is compared with
    // the present table and not with a number worked out by hand.
    auto after = count_query_items(*lib.db, q);
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before) << "the change must move the answer";
    EXPECT_EQ(index->count(q).value().value(), *after);
  }
}

}  // namespace
