// A first scan killed while it writes (or after its writes, before the passes
// that make what it set aside) leaves a whole library: every list index, a
// search row for every item it added, and a scan that finishes the rest.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/database/migrate.hpp"
#include "core/scan/rescan.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 5000;  // three batches of writes

// The child: it scans the folder args[1] into the library args[0], writing
// one byte to descriptor 3 after each batch and one more when the scan has
// returned, then waits to be killed without making what the scan set aside.
MARLUN_CHILD_ROLE(scan_until_killed) {
  const fs::path library = args.at(0), root = args.at(1);
  auto db = open_library(library);
  if (!db) return 2;
  const auto folder = (*db)->write([&](db::Connection& c) -> Result<std::int64_t> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,?,0)", root.string(), root.string()));
    return c.last_insert_rowid();
  });
  if (!folder) return 3;
  Threads threads;
  platform::FakeVolumeProvider volumes;
  const char byte = 'b';
  auto scanned = rescan_library_folder(threads, **db, volumes, *folder, {}, {}, {},
                                       [&](std::uint64_t) { (void)::write(3, &byte, 1); });
  if (!scanned) return 4;
  (void)::write(3, "d", 1);
  for (;;) ::pause();
}

struct KillCase {
  const char* name;
  int bytes_before_kill;  // batches written, and one more for the scan's return
};

struct ScanCrashSafety : ::testing::TestWithParam<KillCase> {};

TEST_P(ScanCrashSafety, KilledFirstScanLeavesAWholeSearchableLibrary) {
  testing::TempDir dir;
  const fs::path library = dir / "lib.db";
  for (int i = 0; i < kFiles; ++i) testing::write_file(dir / fmt::format("photos/d{}/f{}.jpg", i % 9, i), "x");
  const fs::path root = fs::canonical(dir / "photos");
  { ASSERT_TRUE(open_library(library)); }

  auto pipe = testing::Pipe::make();
  ASSERT_TRUE(pipe);
  testing::Child child =
      testing::start_child_role("scan_until_killed", {library.string(), root.string()},
                                {.pass_fds = {pipe->write.get()},
                                 .what = fmt::format("the scan killed after {} bytes", GetParam().bytes_before_kill)});
  ASSERT_TRUE(child.started()) << child.error();
  pipe->write.reset();
  std::string bytes(static_cast<std::size_t>(GetParam().bytes_before_kill), '\0');
  const testing::ReadBy got =
      testing::read_by(pipe->read.get(), bytes.data(), bytes.size(), testing::SpawnClock::now() + 120s);
  auto ended = child.kill();
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_FALSE(got.late) << child.what() << ": " << got.got << " bytes came within 120 s";
  ASSERT_EQ(got.got, bytes.size()) << "the child ended early: " << ended->text();

  testing::TestLibrary lib;
  lib.db.reset();
  fs::copy_file(library, lib.path(), fs::copy_options::overwrite_existing);
  for (const char* suffix : {"-wal", "-shm"})
    if (fs::exists(library.string() + suffix))
      fs::copy_file(library.string() + suffix, lib.path().string() + suffix, fs::copy_options::overwrite_existing);
  lib.reopen();
  EXPECT_EQ(lib.text("PRAGMA integrity_check"), "ok");
  const std::int64_t items = lib.scalar<std::int64_t>("SELECT count(*) FROM items");
  EXPECT_GE(items, std::min(kFiles, 2000 * GetParam().bytes_before_kill));
  for (const ItemIndexDefinition& ix : rebuildable_item_indexes())
    EXPECT_EQ(lib.scalar<std::int64_t>(
                  fmt::format("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='{}'", ix.name)),
              1)
        << ix.name;
  // Every item has its row, made from its name.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM items i JOIN items_fts f ON f.rowid=i.id "
                                     "WHERE f.name_folded=i.name"),
            items);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM items_fts"), items);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'jpg'"), items);

  // The next scan adds what the killed one did not write.
  Threads threads;
  platform::FakeVolumeProvider volumes;
  auto scanned = rescan_library_folder(threads, *lib.db, volumes, 1, {});
  ASSERT_TRUE(scanned) << scanned.error().display();
  EXPECT_EQ(scanned->added, static_cast<std::uint64_t>(kFiles - items));
  ASSERT_TRUE(finish_deferred_scan_writes(*lib.db));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'jpg'"), kFiles);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanCrashSafety,
                         ::testing::Values(KillCase{"AfterTheFirstBatch", 1}, KillCase{"AfterTwoBatches", 2},
                                           KillCase{"BeforeThePasses", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlun
