/*
 * Checks how similar images are found through 64-bit hashes, from the database to the groups.
 * list_items_needing_phash names the items without a current hash, upsert_item_phash stores hashes
 * with the modification time they were made for, load_item_phashes returns the current ones with
 * their aspect ratio, and group_by_phash_similarity groups entries of that kind. A hash stays
 * current only while its stored time matches the item's mtime_ms. Items under a closed folder lock
 * are still listed for hashing, but are not loaded and so not grouped.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/hashes/phash.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;

namespace {

using Groups = std::vector<PhashGroup>;

PhashEntry entry(std::int64_t id, std::uint64_t hash, std::optional<double> aspect = std::nullopt) {
  return PhashEntry{id, hash, aspect};
}

// A hash that differs from 0 in the lowest `bits` bits.
std::uint64_t bits(int n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

struct PhashLibrary : marlun::testing::TestLibrary {
  std::int64_t folder_id = 1;
  int n = 0;
  PhashLibrary() : TestLibrary("library.db") {
    sql("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)");
  }
  std::int64_t add_item(const std::string& ext = "jpg", std::optional<std::int64_t> w = std::nullopt,
                        std::optional<std::int64_t> h = std::nullopt, std::int64_t mtime = 10) {
    return *db->write([&](db::Connection& c) -> Result<std::int64_t> {
      // n makes each path unique and is raised before the size is worked out: the first item is
      // d/0.jpg with size 101.
      std::string rel = fmt::format("d/{}.{}", n++, ext);
      TRY_VOID(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,width,height,added_at_ms) "
                    "VALUES(?,?,?,?,?,?,?,?,0)",
                    folder_id, rel, rel, ext, 100 + n, mtime, w, h));
      return c.last_insert_rowid();
    });
  }
  // No value for r means all items, an empty list means none; the tests below rely on the
  // difference.
  std::vector<std::int64_t> needing(const std::optional<std::vector<std::int64_t>>& r = std::nullopt) {
    auto c = list_items_needing_phash(*db, r);
    EXPECT_TRUE(c) << c.error().display();
    std::vector<std::int64_t> ids;
    for (const auto& x : *c) ids.push_back(x.id);
    return ids;
  }
  std::vector<std::int64_t> loaded(const std::optional<std::vector<std::int64_t>>& r = std::nullopt) {
    auto c = load_item_phashes(*db, r);
    EXPECT_TRUE(c) << c.error().display();
    std::vector<std::int64_t> ids;
    for (const auto& x : *c) ids.push_back(x.id);
    return ids;
  }
};

}  // namespace

TEST(GroupByPhash, ThresholdsInBits) {
  // Entry k differs from the seed (hash 0) in k bits.
  std::vector<PhashEntry> es{entry(1, 0)};
  for (int k : {0, 6, 7, 64}) es.push_back(entry(10 + k, bits(k)));
  // Similarity is 1 minus the differing bits over 64, so 6 bits give 58/64 = 0.90625 and 7 bits
  // 57/64 = 0.890625. Sixty-fourths are exact in binary, which lets the table test the limits
  // themselves. Thresholds are held to 0 to 1, and NaN gives no groups at all.
  struct Case {
    float threshold;
    Groups want;
  } cases[] = {
      {1.0f, {{1, 10}}},
      {2.0f, {{1, 10}}},               // above 1 counts as 1
      {0.90625f, {{1, 10, 16}}},       // 6 bits: s = 0.90625
      {0.9f, {{1, 10, 16}}},           // 7 bits: s = 0.890625, not enough
      {0.890625f, {{1, 10, 16, 17}}},  // both limits inclusive
      {0.0f, {{1, 10, 16, 17, 74}}},
      {-3.0f, {{1, 10, 16, 17, 74}}},
      {std::numeric_limits<float>::quiet_NaN(), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(group_by_phash_similarity(es, c.threshold), c.want) << c.threshold;
}

TEST(GroupByPhash, GreedySeedsAspectAndSingles) {
  // B is near A, C near B but not A: only [A, B]; C stays alone.
  std::vector<PhashEntry> chain{entry(1, 0), entry(2, bits(4)), entry(3, bits(8))};
  // At 0.9 up to 6 bits may differ. Entry 3 is 4 bits from entry 2 but 8 from the seed 1, and only
  // the seed counts; being alone, it is left out.
  EXPECT_EQ(group_by_phash_similarity(chain, 0.9f), (Groups{{1, 2}}));
  // A later entry near C gives C its own group, seeded by C.
  chain.push_back(entry(4, bits(9)));
  EXPECT_EQ(group_by_phash_similarity(chain, 0.9f), (Groups{{1, 2}, {3, 4}}));

  // Landscape and portrait never group; an entry without ratio groups with both.
  std::vector<PhashEntry> shapes{entry(1, 5, 1.5), entry(2, 5, 0.667), entry(3, 5), entry(4, 5, 1.55)};
  EXPECT_EQ(group_by_phash_similarity(shapes, 1.0f), (Groups{{1, 3, 4}}));
  std::vector<PhashEntry> portrait_first{entry(2, 5, 0.667), entry(1, 5, 1.5), entry(3, 5)};
  // Input order decides who gets the entry without ratio: the first seed is now the portrait one,
  // so entry 1 finds nobody left.
  EXPECT_EQ(group_by_phash_similarity(portrait_first, 1.0f), (Groups{{2, 3}}));

  EXPECT_TRUE(group_by_phash_similarity(std::vector<PhashEntry>{entry(1, 0)}, 0.0f).empty());
  EXPECT_TRUE(group_by_phash_similarity(std::vector<PhashEntry>{entry(1, 0), entry(2, bits(40))}, 0.9f).empty());
  EXPECT_TRUE(group_by_phash_similarity({}, 0.5f).empty());

  // Members are compared with the seed only: 5 and 9 differ in 8 bits, each from the seed in at most 5.
  std::vector<PhashEntry> spread{entry(7, bits(3)), entry(5, 0), entry(9, bits(8))};
  EXPECT_EQ(group_by_phash_similarity(spread, 0.9f), (Groups{{7, 5, 9}}));
}

TEST(PhashRows, AspectAndColumnChecks) {
  auto c = *db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // The columns are id, hash, width and height. SQLite integers are signed, so -1 must come back
  // as 64 set bits.
  auto st = *c.prepare(
      "SELECT 1, -1, 300, 200 UNION ALL SELECT 2, 5, 0, 10 UNION ALL SELECT 3, 5, 10, -2 "
      "UNION ALL SELECT 4, 5, NULL, 10 UNION ALL SELECT 5, 5, 10, NULL");
  auto rows = collect_phash_rows(st);
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0], entry(1, ~std::uint64_t{0}, 1.5));
  // Zero, negative or NULL sizes give no ratio but keep the row.
  for (std::size_t i = 1; i < 5; ++i) EXPECT_FALSE((*rows)[i].aspect) << i;

  // One bad row fails the whole walk, and the statement can run again.
  auto bad = *c.prepare("SELECT 1, 2 AS hash, NULL, NULL UNION ALL SELECT 2, 2.5, NULL, NULL");
  auto r = collect_phash_rows(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sqlite: Invalid column type Real at index: 1, name: hash");
  // The second walk must fail like the first. If the statement still stood after its bad row, this
  // walk would meet the end and succeed with no rows.
  EXPECT_FALSE(collect_phash_rows(bad));

  auto cands = *c.prepare("SELECT 3, '/x/', 'a/b.jpg', 4, 5");
  auto got = collect_phash_candidates(cands);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<PhashCandidate>{{3, "/x/a/b.jpg", 4, 5}}));
}

// Of eight items only a, b and c are wanted: the font, the video, and the trashed, missing and
// companion items are skipped, and the extension may be in upper case.
TEST(PhashStore, NeedingStoringAndLoading) {
  PhashLibrary lib;
  auto a = lib.add_item("jpg", 300, 200);
  auto b = lib.add_item("PNG", 0, 10);
  auto video = lib.add_item("MP4");
  auto font = lib.add_item("woff2");
  auto trashed = lib.add_item();
  auto missing = lib.add_item();
  auto companion = lib.add_item();
  auto c = lib.add_item("heic");
  lib.sql(
      fmt::format("UPDATE items SET trashed_at_ms=1 WHERE id={}; UPDATE items SET missing=1 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={};",
                  trashed, missing, a, companion));
  (void)video, (void)font;

  auto cands = list_items_needing_phash(*lib.db, std::nullopt);
  ASSERT_TRUE(cands) << cands.error().display();
  ASSERT_EQ(cands->size(), 3u);
  EXPECT_EQ((*cands)[0], (PhashCandidate{a, "/photos/d/0.jpg", 101, 10}));
  EXPECT_EQ(lib.needing(), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_TRUE(lib.loaded().empty());

  // The hash for a has its top bit set and must survive SQLite's signed integers. c is given time
  // 3 where the item has 10, and id 999 has no item: it is dropped without failing the batch, so
  // three rows remain.
  std::vector<PhashRecord> recs{{a, 0x8000000000000001ull, 10}, {b, 7, 10}, {c, 9, 3}, {999, 1, 1}};
  ASSERT_TRUE(upsert_item_phash(*lib.db, recs));
  EXPECT_EQ(*lib.db->read([](db::Connection& conn) {
    return conn.query_scalar<std::int64_t>("SELECT COUNT(*) FROM item_phash");
  }),
            3);

  // c was hashed for an old modification time: still needed, not loaded.
  EXPECT_EQ(lib.needing(), (std::vector<std::int64_t>{c}));
  auto loaded = load_item_phashes(*lib.db, std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (std::vector<PhashEntry>{entry(a, 0x8000000000000001ull, 1.5), entry(b, 7)}));

  // A newer hash replaces the old one; the file changing again makes it stale.
  ASSERT_TRUE(upsert_item_phash(*lib.db, std::vector<PhashRecord>{{c, 11, 10}}));
  EXPECT_TRUE(lib.needing().empty());
  EXPECT_EQ(lib.loaded(), (std::vector<std::int64_t>{a, b, c}));
  lib.sql(fmt::format("UPDATE items SET mtime_ms=20 WHERE id={}", a));
  EXPECT_EQ(lib.needing(), (std::vector<std::int64_t>{a}));
  EXPECT_EQ(lib.loaded(), (std::vector<std::int64_t>{b, c}));

  EXPECT_TRUE(upsert_item_phash(*lib.db, {}));
  // Deleting an item deletes its hash.
  lib.sql(fmt::format("DELETE FROM items WHERE id={}", b));
  EXPECT_EQ(*lib.db->read([](db::Connection& conn) {
    return conn.query_scalar<std::int64_t>("SELECT COUNT(*) FROM item_phash");
  }),
            2);
}

TEST(PhashStore, FailedBatchLeavesNothing) {
  PhashLibrary lib;
  auto a = lib.add_item(), b = lib.add_item();
  lib.sql(
      fmt::format("CREATE TRIGGER boom BEFORE INSERT ON item_phash WHEN new.item_id={} "
                  "BEGIN SELECT RAISE(ABORT, 'boom'); END;",
                  b));
  // a comes first in the batch, before the trigger stops b; listing both afterwards shows that no
  // hash was kept for a either.
  auto r = upsert_item_phash(*lib.db, std::vector<PhashRecord>{{a, 1, 10}, {b, 2, 10}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite));
  EXPECT_EQ(lib.needing(), (std::vector<std::int64_t>{a, b}));
}

TEST(PhashStore, RestrictionAndLocks) {
  PhashLibrary lib;
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(lib.add_item());
  // The last two are in a folder that is offline, under a closed lock.
  lib.sql(
      fmt::format("INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'p',0),(2,1,'c',0);"
                  "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(2,{}),(1,{});"
                  "INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(1,'$argon2id$x');",
                  ids[8], ids[9]));
  // All ten items sit in this folder, so what loads below shows that being offline does not hide a
  // hash. The lock is on vfolder 1 and also covers its child 2, which holds ids[8]; ids[9] is in 1
  // itself.
  lib.db->set_folder_online(lib.folder_id, false);

  const std::vector<std::int64_t> five_nine{ids[5], ids[9]};
  EXPECT_EQ(lib.needing(five_nine), five_nine);  // locked and offline items are listed
  EXPECT_TRUE(lib.needing(std::vector<std::int64_t>{}).empty());
  EXPECT_EQ(lib.needing().size(), 10u);

  std::vector<PhashRecord> recs;
  // Hashes are 0 for even ids and 1 for odd ones, so at threshold 1.0 items group by parity.
  for (auto id : ids) recs.push_back({id, static_cast<std::uint64_t>(id % 2), 10});
  ASSERT_TRUE(upsert_item_phash(*lib.db, recs));
  EXPECT_EQ(lib.loaded(), std::vector<std::int64_t>(ids.begin(), ids.begin() + 8));
  EXPECT_EQ(lib.loaded(five_nine), std::vector<std::int64_t>{ids[5]});
  EXPECT_TRUE(lib.loaded(std::vector<std::int64_t>{}).empty());

  auto groups = group_similar_items(*lib.db, std::nullopt, 1.0f);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);  // even ids and odd ids, locked ones left out
  EXPECT_EQ((*groups)[0].size() + (*groups)[1].size(), 8u);
  EXPECT_EQ((*groups)[0].front(), ids[0]);

  marlun::testing::open_all_folder_locks(*lib.db);
  EXPECT_EQ(lib.loaded().size(), 10u);
  auto restricted = group_similar_items(*lib.db, std::vector<std::int64_t>{ids[1], ids[3], ids[4]}, 1.0f);
  ASSERT_TRUE(restricted);
  // ids[4] has the other parity and no partner within the restriction, so it is left out.
  EXPECT_EQ(*restricted, (Groups{{ids[1], ids[3]}}));
}
