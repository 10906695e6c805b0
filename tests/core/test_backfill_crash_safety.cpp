// A post-scan pass killed in the middle of a batch of stores leaves none of
// that batch: each batch is one transaction, so an item is checked with its
// own facts or not at all, and the next pass takes up what was left.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/backfill.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/self_child.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPassKillItems = 1700;  // three whole batches and a short one
constexpr std::int64_t kPassKillBatch = 500;

// Item n (named "n.jpg") has ISO 100 + n and a lens; every third has nothing
// to store and is only marked checked.
Status store_pass_facts(db::Connection& c, const PendingItem& item) {
  const int n = std::stoi(item.path.stem().string());
  if (n % 3 == 0) return mark_item_exif_checked(c, item.id);
  ExifSummary exif;
  exif.iso = 100 + n;
  exif.lens = fmt::format("lens {}", n);
  return update_item_exif(c, item.id, exif);
}

// Runs the EXIF pass's loop, calling within_batch(batch, item, batch size)
// before each store. Gives false on any failure.
template <class Within>
bool run_exif_pass_in_batches(LibraryDb& db, const Within& within_batch) {
  for (int batch_no = 0;; ++batch_no) {
    auto batch = list_items_needing_exif(db, kPassKillBatch);
    if (!batch) return false;
    if (batch->empty()) return true;
    auto stored = store_backfill_batch(
        db, batch->size(), [] { return true; },
        [&](db::Connection& c, std::size_t i) {
          within_batch(batch_no, i, batch->size());
          return store_pass_facts(c, (*batch)[i]);
        });
    if (!stored) return false;
  }
}

// The child: it runs the pass on the library args[0] and, halfway through
// the stores of batch args[1], writes one byte to descriptor 3 and waits to
// be killed.
MARLUN_CHILD_ROLE(run_exif_pass_until_killed) {
  const int kill_batch = std::stoi(args.at(1));
  auto db = open_library(args.at(0));
  if (!db) return 2;
  run_exif_pass_in_batches(**db, [&](int batch_no, std::size_t i, std::size_t size) {
    if (batch_no != kill_batch || i != size / 2) return;
    (void)::write(3, "m", 1);
    for (;;) ::pause();
  });
  return 3;  // the pass ended before the batch it was to be killed in
}

struct PassKillCase {
  const char* name;
  int batch;  // killed halfway through the stores of this batch
};

struct BackfillCrashSafety : ::testing::TestWithParam<PassKillCase> {};

TEST_P(BackfillCrashSafety, KilledPassLeavesWholeBatchesAndTheNextPassEndsIt) {
  testing::TestLibrary lib;
  lib.plain_items(kPassKillItems);
  lib.db.reset();

  auto pipe = testing::Pipe::make();
  ASSERT_TRUE(pipe);
  testing::Child child = testing::start_child_role(
      "run_exif_pass_until_killed", {lib.path().string(), std::to_string(GetParam().batch)},
      {.pass_fds = {pipe->write.get()}, .what = fmt::format("the pass killed in batch {}", GetParam().batch)});
  ASSERT_TRUE(child.started()) << child.error();
  pipe->write.reset();
  char byte = 0;
  const testing::ReadBy reached = testing::read_by(pipe->read.get(), &byte, 1, testing::SpawnClock::now() + 120s);
  auto ended = child.kill();
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_FALSE(reached.late) << child.what() << ": nothing came within 120 s";
  ASSERT_EQ(reached.got, 1u) << "the child ended early: " << ended->text();

  lib.reopen();
  EXPECT_EQ(lib.text("PRAGMA integrity_check"), "ok");
  // The batches before the killed one, and nothing of it.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=1"),
            GetParam().batch * kPassKillBatch);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=0 AND "
                                     "(iso IS NOT NULL OR lens IS NOT NULL)"),
            0);

  ASSERT_TRUE(run_exif_pass_in_batches(*lib.db, [](int, std::size_t, std::size_t) {}));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=1"), kPassKillItems);
  // Each item holds its own facts, or none when it had none to store.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE CASE WHEN id % 3 = 0 THEN "
                                     "iso IS NULL AND lens IS NULL ELSE iso = 100 + id AND lens = 'lens ' || id END"),
            kPassKillItems);
}

INSTANTIATE_TEST_SUITE_P(Cases, BackfillCrashSafety,
                         ::testing::Values(PassKillCase{"InTheFirstBatch", 0}, PassKillCase{"InTheThirdBatch", 2},
                                           PassKillCase{"InTheLastShortBatch", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlun
