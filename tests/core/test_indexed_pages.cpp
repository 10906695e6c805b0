/*
 * Runs the same item queries through the in-memory index and through plain SQL, and expects the
 * same rows in the same order. PagesLib fills a library by SQL from a seeded generator and opens
 * an index on it without building it. A test that wants answers from the index must first call
 * build(); one test leaves that out to see SQL take over. SQL is the reference throughout, so the
 * expected values don't depend on which rows the generator happened to make.
 */
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/query/indexed_pages.hpp"
#include "core/query/item_index.hpp"
#include "core/query/item_pages.hpp"
#include "core/query/query.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;

namespace {

using Ids = std::vector<std::int64_t>;

// A library whose items tie in every way a list order can tie: names equal
// but for case (ASCII and not), empty and missing titles, equal dates, sizes
// and ratings, missing durations and creation times; with folders, sub-paths,
// tags, virtual folders, cameras, trashed, missing and companion items, and
// full-text rows with and without diacritics.
struct PagesLib : marlun::testing::TestLibrary {
  // Open but not yet built after the constructor. As a member of the derived struct it is
  // destroyed before the base library and its database.
  std::unique_ptr<ItemIndex> index;

  PagesLib() {
    // The fixed seed repeats the same number sequence on each run. The draws among the arguments
    // of one call below run in an order the compiler chooses, so the rows can differ between
    // compilers. No test may therefore expect a particular generated row.
    std::mt19937 rng(3);
    const char* names[] = {"Hoàng hôn.jpg", "hoàng hôn.JPG", "HOANG HON.arw", "b.jpg",   "B.jpg",
                           "é.jpg",         "É.jpg",         "beach day.arw", "z.png",   "_x.jpg",
                           "Đà Lạt.jpg",    "đà lạt.arw",    "sunset.mp4",    "a10.jpg", "a9.jpg"};
    const char* titles[] = {"NULL", "''", "'Biển'", "'biển'", "'Ä'", "'hoàng hôn trên biển'", "'Zeta'"};
    const char* cameras[] = {"NULL", "'X-T4'", "'ILCE-7M4'"};
    std::string sql =
        "BEGIN;INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0),(2,'/q','q',0);"
        "INSERT INTO tags(id,name) VALUES(1,'Beach'),(2,'cô dâu'),(3,'Unused');"
        "INSERT INTO vfolders(id,parent_id,name,created_ms,show_subfolder_content) VALUES"
        " (1,NULL,'V1',0,1),(2,1,'V2',0,1),(3,NULL,'V3',0,0);";
    for (int k = 0; k < 300; ++k) {
      // 307 is prime and k stays below it, so no id comes twice: k = 0, 1, 8, 9 give 2, 39, 298,
      // 28. The ids lie in 2 to 308. The first row gets id 2, which is the item the companion_of
      // column below refers to.
      const std::int64_t id = (k * 37) % 307 + 2;  // ids with gaps, not in insertion order
      const char* name = names[rng() % std::size(names)];
      const std::string n(name);
      const std::string ext = n.substr(n.rfind('.') + 1);
      std::string lower_ext = ext;
      // The cast to unsigned char matters because tolower is undefined for negative char values
      // other than EOF.
      for (auto& ch : lower_ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const int folder = 1 + static_cast<int>(rng() % 2);
      const char* dirs[] = {"", "2024/", "2024/May/", "Ảnh/"};
      // Gives NULL about once in one_in calls. The value is a finished string before the chance is
      // taken, so its random number is drawn even when it is thrown away.
      auto maybe = [&](int one_in, std::string v) { return rng() % one_in == 0 ? std::string("NULL") : v; };
      // k is a directory in each rel_path, so paths stay unique while the names repeat. Titles and
      // cameras carry their own quotes, or are a bare NULL, so their placeholders have none. The
      // small ranges make the ties: 300 items share five sizes, 0 to 400.
      sql += fmt::format(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,width,height,rating,camera,"
          "title,created_ms,duration_ms,viewed_at_ms,trashed_at_ms,missing,companion_of) VALUES"
          "({},{},'{}{}/{}','{}','{}',{},{},{},{},{},{},{},{},{},{},{},{},{},{});",
          id, folder, dirs[rng() % 4], k, name, name, lower_ext, rng() % 5 * 100, 1000 + rng() % 6, 5000 + rng() % 4,
          maybe(5, std::to_string(rng() % 3 * 10)), maybe(6, std::to_string(10 + rng() % 2 * 10)), rng() % 6,
          cameras[rng() % 3], titles[rng() % std::size(titles)], maybe(3, std::to_string(1000 + rng() % 4)),
          maybe(2, std::to_string(rng() % 3 * 500)), maybe(2, std::to_string(70 + rng() % 3)),
          rng() % 15 == 0 ? "99" : "NULL", rng() % 20 == 0 ? 1 : 0, rng() % 25 == 0 ? "2" : "NULL");
      // Only tags 1 and 2 are linked here; tag 3 stays without items. An item may get both tags,
      // one or neither.
      if (rng() % 3 == 0) sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},1);", id);
      if (rng() % 4 == 0) sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},2);", id);
      if (rng() % 3 == 0)
        sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES({},{});", 1 + rng() % 3, id);
    }
    // Runs after the item and tag link inserts because it reads both tables. COALESCE turns a
    // missing title or an item without tags into empty text, and the row id is the item id. The
    // COMMIT closes the transaction begun at the head of the script.
    sql +=
        "INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded,comments_folded) "
        "SELECT i.id, vfold(i.name), vfold(COALESCE(i.title,'')), '', "
        "COALESCE((SELECT group_concat(vfold(t.name),' ') FROM item_tags it JOIN tags t ON t.id=it.tag_id "
        "WHERE it.item_id=i.id),''), '', '' FROM items i;COMMIT;";
    // The local string hides the method of the same name, so the call needs this->.
    this->sql(sql);
    auto opened = ItemIndex::open(db);
    // The ASSERT macros return from the function and can't be used in a constructor, so a failure
    // to open is thrown instead.
    if (!opened) throw std::runtime_error(opened.error().display());
    index = std::move(*opened);
  }

  // A failed ASSERT leaves only this method; the calling test goes on and fails at its own checks.
  void build() {
    auto built = index->build();
    ASSERT_TRUE(built) << built.error().display();
    ASSERT_TRUE(index->ready());
  }
};

struct QueryCase {
  const char* what;
  ItemQuery query;
};

// Makes a query that differs from the default one only in its scope. It is a template so that any
// of the scope types can be assigned to the value.
template <class S>
ItemQuery scoped(S s) {
  ItemQuery q;
  q.scope.value = std::move(s);
  return q;
}

// The queries to compare, each with a label for the failure message. A case added here is run with
// each sort field, direction and slice by the first test.
std::vector<QueryCase> query_cases() {
  std::vector<QueryCase> out;
  out.push_back({"all", ItemQuery{}});
  {
    ItemQuery q;
    q.filter.ratings = {3, 4, 5};
    // Stored extensions are lower case, so the upper case spelling checks that the index and SQL
    // treat letter case alike.
    q.filter.exts = {"jpg", "ARW"};
    out.push_back({"rating 3-5, jpg and arw", q});
  }
  out.push_back({"folder", scoped(Scope::Folder{2, std::nullopt})});
  out.push_back({"folder sub-path", scoped(Scope::Folder{1, "2024"})});
  out.push_back({"vfolder and sub-folders", scoped(Scope::VFolder{1})});
  out.push_back({"tag scope", scoped(Scope::Tag{"cô dâu"})});
  out.push_back({"trash", scoped(Scope::Trash{})});
  out.push_back({"recently used", scoped(Scope::RecentlyUsed{})});
  out.push_back({"random seed 9", scoped(Scope::Random{9})});
  out.push_back({"untagged", scoped(Scope::Untagged{})});
  out.push_back({"uncategorized", scoped(Scope::Uncategorized{})});
  {
    ItemQuery q;
    q.filter.tags = {"Beach"};
    q.filter.cameras = {"X-T4"};
    out.push_back({"tag and camera", q});
  }
  {
    ItemQuery q;
    q.filter.search = "hoang";
    out.push_back({"search one word", q});
  }
  {
    ItemQuery q;
    q.filter.search = "Hoàng HÔN";
    out.push_back({"search two words with diacritics", q});
  }
  {
    ItemQuery q;
    q.filter.search = "biển";
    q.filter.search_fields = {"name"};
    q.filter.ratings = {1, 2, 3, 4, 5};
    out.push_back({"search in names and titles, rated", q});
  }
  {
    ItemQuery q = scoped(Scope::Folder{1, std::nullopt});
    q.filter.search = "đà";
    out.push_back({"search in a folder", q});
  }
  {
    ItemQuery q;
    q.filter.search = "nothingmatches";
    out.push_back({"search without matches", q});
  }
  return out;
}

Ids ids_of(const std::vector<ItemRow>& rows) { return marlun::testing::ids_of(rows); }

TEST(IndexedPages, EveryQuerySortAndSliceIsTheSqlAnswer) {
  PagesLib lib;
  lib.build();
  // With 300 items at most, a limit of 1000 takes the whole result, 280 + 50 runs past the end of
  // any result, and 5000 starts beyond it. The last slice asks for no rows at all.
  const std::pair<std::int64_t, std::int64_t> slices[] = {{0, 7}, {5, 10}, {0, 1000}, {280, 50}, {5000, 10}, {0, 0}};
  for (const auto& qc : query_cases())
    for (std::size_t s = 0; s < records::kSortFieldNames.size(); ++s)
      for (bool asc : {true, false}) {
        ItemQuery q = qc.query;
        // Sort fields are walked by position, which relies on the name table and the enum having
        // the same order from 0.
        q.sort = static_cast<SortField>(s);
        q.asc = asc;
        SCOPED_TRACE(fmt::format("{} by {} {}", qc.what, records::kSortFieldNames[s], asc ? "asc" : "desc"));
        for (auto [offset, limit] : slices) {
          auto want = query_item_rows(*lib.db, q, offset, limit);
          ASSERT_TRUE(want) << want.error().display();
          auto got = indexed_item_rows(*lib.index, q, offset, limit);
          // The answer has two layers: the outer one is empty when the index leaves the query to
          // SQL, the inner one holds rows or an error. Without this check, an index that declines
          // would go unnoticed.
          ASSERT_TRUE(got.has_value()) << "the built index did not answer";
          ASSERT_TRUE(*got) << got->error().display();
          // The ids are compared first because a mismatch prints both lists; the whole-row
          // comparison after it can only say that some field differs.
          EXPECT_EQ(ids_of(**got), ids_of(*want)) << "offset " << offset << " limit " << limit;
          EXPECT_TRUE(**got == *want);
        }
        auto want_ids = query_item_ids(*lib.db, q);
        auto got_ids = query_item_ids(lib.index.get(), *lib.db, q);
        ASSERT_TRUE(want_ids && got_ids);
        EXPECT_EQ(*got_ids, *want_ids);
      }
}

TEST(IndexedPages, ListPagesAreTheSqlPagesEvenWithALockClosed) {
  PagesLib lib;
  // A closed lock: the list's page keeps the items it hides, as SQL pages do.
  lib.sql("INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(3,'h')");
  lib.build();
  const std::pair<std::int64_t, std::int64_t> slices[] = {{0, 7}, {5, 10}, {0, 1000}, {200, 50}, {5000, 10}};
  // No folder, a folder with items, and folder 7, which doesn't exist.
  for (std::optional<std::int64_t> folder :
       {std::optional<std::int64_t>(), std::optional<std::int64_t>(2), std::optional<std::int64_t>(7)})
    for (std::size_t s = 0; s < records::kSortFieldNames.size(); ++s)
      for (bool asc : {true, false}) {
        const auto sort = static_cast<SortField>(s);
        SCOPED_TRACE(
            fmt::format("folder {} by {} {}", folder.value_or(0), records::kSortFieldNames[s], asc ? "asc" : "desc"));
        for (auto [offset, limit] : slices) {
          auto want = list_item_rows_page(*lib.db, folder, sort, asc, offset, limit);
          ASSERT_TRUE(want) << want.error().display();
          auto got = indexed_list_page(*lib.index, folder, sort, asc, offset, limit);
          // The index must decline list pages in random order, so there is nothing to compare with
          // SQL.
          if (sort == SortField::random) {
            EXPECT_FALSE(got.has_value());
            continue;
          }
          ASSERT_TRUE(got.has_value()) << "the built index did not answer";
          ASSERT_TRUE(*got) << got->error().display();
          EXPECT_EQ(ids_of(**got), ids_of(*want)) << "offset " << offset << " limit " << limit;
          EXPECT_TRUE(**got == *want);
        }
      }
}

TEST(IndexedPages, FollowsEditsOfTheSortKeys) {
  PagesLib lib;
  lib.build();
  ItemQuery by_name;
  by_name.sort = SortField::name;
  by_name.asc = true;
  ItemQuery by_title = by_name;
  by_title.sort = SortField::title;
  ItemQuery by_created = by_name;
  by_created.sort = SortField::dateCreated;
  // Compares the first 20 rows of both paths through the overload that takes the index and the
  // database. The ASSERT leaves only the lambda, so the other sorts are still checked.
  auto same = [&](const ItemQuery& q) {
    auto want = query_item_rows(*lib.db, q, 0, 20);
    auto got = query_item_rows(lib.index.get(), *lib.db, q, 0, 20);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(ids_of(*got), ids_of(*want));
  };
  // The index has answered in these orders before the edits, and build() isn't called again, so it
  // must take in the changes by itself.
  for (const auto* q : {&by_name, &by_title, &by_created}) same(*q);  // orders read
  // Edits through the library's writer: the last items by name come first.
  lib.sql("UPDATE items SET name='  0 first' WHERE id IN (SELECT id FROM items ORDER BY name DESC LIMIT 3)");
  lib.sql("UPDATE items SET title='' WHERE title IS NOT NULL AND id % 2 = 0");
  lib.sql("UPDATE items SET created_ms=1 WHERE id % 5 = 0");
  // The three renamed rows start with spaces and sort first, so the row at offset 4 is a different
  // one, near the front of the name order.
  lib.sql("DELETE FROM items WHERE id IN (SELECT id FROM items ORDER BY name LIMIT 1 OFFSET 4)");
  // Id 5000 is above the generated ones. Its creation time of 0 puts it before the rows just set
  // to 1.
  lib.sql(
      "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,created_ms) "
      "VALUES(5000,1,'new.jpg','  0 new.jpg','jpg',1,1,1,0)");
  for (const auto* q : {&by_name, &by_title, &by_created}) {
    SCOPED_TRACE(records::kSortFieldNames[static_cast<std::size_t>(q->sort)]);
    same(*q);
  }
}

TEST(IndexedPages, WithoutABuiltIndexSqlAnswers) {
  PagesLib lib;
  ItemQuery q;
  q.filter.ratings = {3, 4, 5};
  q.sort = SortField::title;
  // The direct functions give no value before a build, while the overloads below answer from SQL,
  // also when the index pointer is null.
  EXPECT_FALSE(indexed_item_rows(*lib.index, q, 0, 10).has_value());
  EXPECT_FALSE(indexed_item_ids(*lib.index, q, 100).has_value());
  auto want = query_item_rows(*lib.db, q, 0, 10);
  auto got = query_item_rows(lib.index.get(), *lib.db, q, 0, 10);
  ASSERT_TRUE(want && got);
  EXPECT_EQ(ids_of(*got), ids_of(*want));
  auto none = query_item_rows(nullptr, *lib.db, q, 0, 10);
  ASSERT_TRUE(none);
  EXPECT_EQ(ids_of(*none), ids_of(*want));
}

TEST(IndexedPages, RowsReadByIdKeepTheGivenOrderAndSkipUnknownIds) {
  PagesLib lib;
  const Ids first = lib.db
                        ->read([](db::Connection& c) -> Result<Ids> {
                          auto st = TRY(c.prepare("SELECT id FROM items ORDER BY id LIMIT 3"));
                          return st.collect([](db::Row r) { return r.i64(0); });
                        })
                        .value();
  // Asks for the third id first, so a result in id order would fail. 999999 is above the generated
  // ids and must leave no gap in the rows.
  const Ids asked = {first[2], 999999, first[0], first[1]};
  auto rows = lib.db->read([&](db::Connection& c) { return read_item_rows_in_order(c, asked); });
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids_of(*rows), (Ids{first[2], first[0], first[1]}));
}

}  // namespace
