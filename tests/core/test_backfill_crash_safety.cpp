// A post-scan pass killed in the middle of a batch of stores leaves none of
// that batch: each batch is one transaction, so an item is checked with its
// own facts or not at all, and the next pass takes up what was left.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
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

constexpr int kPassKillItems = 1700;  // three whole batches and a short one
constexpr std::int64_t kPassKillBatch = 500;
constexpr const char* kPassChildVariable = "MARLUN_BACKFILL_KILL_CHILD";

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

// The child's part: "<library>|<fd>|<batch>". It runs the pass and, halfway
// through the stores of that batch, writes one byte to fd and waits to be killed.
[[noreturn]] void run_exif_pass_child(const std::string& args) {
  const auto a = args.find('|'), b = args.rfind('|');
  const fs::path library = args.substr(0, a);
  const int fd = std::stoi(args.substr(a + 1, b - a - 1));
  const int kill_batch = std::stoi(args.substr(b + 1));
  auto db = open_library(library);
  if (!db) ::_exit(2);
  run_exif_pass_in_batches(**db, [&](int batch_no, std::size_t i, std::size_t size) {
    if (batch_no != kill_batch || i != size / 2) return;
    (void)::write(fd, "m", 1);
    for (;;) ::pause();
  });
  ::_exit(3);  // the pass ended before the batch it was to be killed in
}

struct PassKillCase {
  const char* name;
  int batch;  // killed halfway through the stores of this batch
};

struct BackfillCrashSafety : ::testing::TestWithParam<PassKillCase> {};

TEST_P(BackfillCrashSafety, KilledPassLeavesWholeBatchesAndTheNextPassEndsIt) {
  if (const char* child_args = std::getenv(kPassChildVariable)) run_exif_pass_child(child_args);
  testing::TestLibrary lib;
  lib.plain_items(kPassKillItems);
  lib.db.reset();

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string child_args = fmt::format("{}|{}|{}", lib.path().string(), fds[1], GetParam().batch);
  const pid_t pid = testing::start_self_child(kPassChildVariable, child_args, fds[0]);
  ASSERT_GE(pid, 0);
  ::close(fds[1]);
  char byte = 0;
  const bool reached = ::read(fds[0], &byte, 1) == 1;
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fds[0]);
  ASSERT_TRUE(reached) << "the child ended early, status " << status;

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
