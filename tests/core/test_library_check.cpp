// A damaged library file is told, never taken for a whole or a new one: the
// quick check finds pages of garbage written over a generated library, a
// registered library cut to 0 bytes is refused and left as it is, and both
// point to the newest backup the library layer made.
#include "core/database/library_check.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/merge/library_merge.hpp"
#include "tests/support/damaged_library.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using testing::make_library;
using testing::write_garbage;

TEST(LibraryCheck, GarbageWrittenOverPagesIsFoundAndAWholeFileIsNot) {
  struct Case {
    const char* what;
    int pages;  // 0: none
    bool at_end;
  } cases[] = {
      {"whole", 0, false},
      {"one page", 1, false},
      {"ten pages", 10, false},
      {"the last page", 1, true},
  };
  std::uint32_t seed = 20270201;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "lib.sqlite";
    const auto [page_size, page_count] = make_library(path);
    ASSERT_GT(page_count, 40) << "a library large enough to damage in its middle";
    if (c.pages > 0) write_garbage(path, page_size, c.at_end ? page_count : page_count / 2, c.pages, ++seed);
    auto db = open_library(path);
    ASSERT_TRUE(db) << db.error().display();
    auto found = quick_check_library(**db);
    ASSERT_TRUE(found) << found.error().display();
    if (c.pages == 0) {
      EXPECT_EQ(*found, std::nullopt);
      continue;
    }
    ASSERT_TRUE(found->has_value()) << "the damage went unnoticed";
    EXPECT_FALSE((*found)->empty());
    EXPECT_LE((*found)->size(), 600u) << "a few findings, not thousands: " << **found;
  }
}

// However much SQLite finds, and however it puts it (one finding a row, or
// a hundred lines in one row under headings), the text that the damage line,
// the event and the toast carry is one line of at most three short findings.
TEST(LibraryCheck, TheDamageIsToldInAFewShortFindingsOnOneLine) {
  TempDir dir;
  const fs::path path = dir / "lib.sqlite";
  const auto [page_size, page_count] = make_library(path);
  write_garbage(path, page_size, page_count / 3, static_cast<int>(page_count / 3), 20270311);
  auto db = open_library(path);
  ASSERT_TRUE(db) << db.error().display();
  auto found = quick_check_library(**db);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_TRUE(found->has_value());
  const std::string& detail = **found;
  RecordProperty("detail", detail);
  EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
  EXPECT_EQ(detail.find("***"), std::string::npos) << detail;
  EXPECT_LE(detail.size(), 3 * 100 + 40) << detail;
  std::size_t findings = 1;
  for (std::size_t at = detail.find("; "); at != std::string::npos; at = detail.find("; ", at + 2)) ++findings;
  EXPECT_LE(findings, 4u) << detail;
}

TEST(LibraryCheck, TheNewestBackupOfThisLibraryIsTheOnePointedTo) {
  TempDir dir;
  const fs::path lib = dir / "Studio.sqlite";
  write_file(lib, "library");
  EXPECT_EQ(newest_library_backup(lib), std::nullopt);
  const auto now = fs::file_time_type::clock::now();
  struct Copy {
    const char* folder;
    const char* file;
    int hours_ago;
  } copies[] = {
      {"backup-v3-2026-01-01", "Studio.sqlite", 30},
      {"backup-v5-2026-03-01", "Studio.sqlite", 10},    // the newest of this library
      {"backup-v6-2026-04-01", "Other.sqlite", 1},      // another library's
      {"backup-v6-2026-04-01-2", "Studio.sqlite", -1},  // empty: cut short
      {"not-a-backup", "Studio.sqlite", 0},
  };
  for (const Copy& c : copies) {
    const fs::path p = dir / c.folder / c.file;
    write_file(p, c.hours_ago < 0 ? "" : "a copy");
    fs::last_write_time(p, now - std::chrono::hours(c.hours_ago < 0 ? 0 : c.hours_ago));
  }
  write_file(dir / "backup-merge-1700000000000.sqlite", "merged elsewhere");
  EXPECT_EQ(newest_library_backup(lib), dir / "backup-v5-2026-03-01" / "Studio.sqlite");

  const LibraryDamage d = describe_library_damage(lib, "Page 9: btreeInitPage() returns error code 11");
  EXPECT_EQ(library_damage_text(d),
            fmt::format("library damaged: {}: Page 9: btreeInitPage() returns error code 11; "
                        "newest backup: {}",
                        lib.string(), (dir / "backup-v5-2026-03-01" / "Studio.sqlite").string()));
  EXPECT_EQ(library_damage_text(describe_library_damage(dir / "Alone.sqlite", "x")),
            fmt::format("library damaged: {}: x; no backup of it was found", (dir / "Alone.sqlite").string()));
}

// A merge's backup lies beside its library under a name that says no
// library's: the copy says whose it is, and it counts for that library only.
// One made before it said so counts where no other library could own it.
TEST(LibraryCheck, AMergesBackupIsTheNewestBackupOfTheLibraryItCopied) {
  TempDir dir;
  const fs::path a = dir / "Cưới.sqlite";
  const fs::path b = dir / "Other.sqlite";
  auto db_a = open_library(a);
  auto db_b = open_library(b);
  ASSERT_TRUE(db_a && db_b);
  const auto now = fs::file_time_type::clock::now();
  const fs::path upgrade = dir / "backup-v5-2026-03-01" / a.filename();
  write_file(upgrade, "a copy");
  fs::last_write_time(upgrade, now - std::chrono::hours(10));
  auto merged_a = back_up_merge_target(**db_a);
  ASSERT_TRUE(merged_a) << merged_a.error().display();
  fs::last_write_time(*merged_a, now - std::chrono::hours(5));
  auto merged_b = back_up_merge_target(**db_b);
  ASSERT_TRUE(merged_b) << merged_b.error().display();
  fs::last_write_time(*merged_b, now - std::chrono::hours(1));
  ASSERT_NE(*merged_a, *merged_b);
  EXPECT_EQ(newest_library_backup(a), *merged_a);
  EXPECT_EQ(newest_library_backup(b), *merged_b);
  EXPECT_EQ(describe_library_damage(a, "x").backup, merged_a->string());

  // An unmarked copy beside two libraries could be either's: it is left out.
  const fs::path unmarked = dir / "backup-merge-1700000000000.sqlite";
  fs::copy_file(upgrade.parent_path().parent_path() / b.filename(), unmarked);
  fs::last_write_time(unmarked, now);
  EXPECT_EQ(newest_library_backup(a), *merged_a);
  // Alone in its folder, the library owns it.
  TempDir alone;
  const fs::path c = alone / "Solo.sqlite";
  ASSERT_TRUE(open_library(c));
  fs::copy_file(unmarked, alone / unmarked.filename());
  EXPECT_EQ(newest_library_backup(c), alone / unmarked.filename());
}

// A library the user has that is now 0 bytes is damaged: its opening fails,
// naming the backup, and the file stays as it is; a new library is only
// ever made where there was no file.
TEST(LibraryCheck, AnEmptiedLibraryIsRefusedAndLeftAsItIs) {
  TempDir dir;
  const fs::path lib = dir / "lib.sqlite";
  make_library(lib);
  const fs::path backup = dir / "backup-v6-2026-05-01" / "lib.sqlite";
  fs::create_directories(backup.parent_path());
  fs::copy_file(lib, backup);
  fs::resize_file(lib, 0);
  ASSERT_TRUE(is_emptied_library_file(lib));

  auto opened = open_library(lib, LibraryOptions{system_unix_ms, true});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(),
            fmt::format("sqlite: library damaged: {}: the file is empty (0 bytes) and was left as it is; newest "
                        "backup: {}",
                        lib.string(), backup.string()));
  EXPECT_EQ(fs::file_size(lib), 0u);
  EXPECT_FALSE(fs::exists(dir / "lib.sqlite-wal"));
  EXPECT_FALSE(fs::exists(dir / "lib.sqlite-shm"));

  // A log beside it that SQLite can bring back: not what is left of a cut file.
  write_file(dir / "lib.sqlite-wal", "frames");
  EXPECT_FALSE(is_emptied_library_file(lib));
  fs::remove(dir / "lib.sqlite-wal");
  EXPECT_FALSE(is_emptied_library_file(dir / "none.sqlite"));
  EXPECT_FALSE(is_emptied_library_file(dir.path()));

  // Where there is no file, a new library is made as before.
  auto fresh = open_library(dir / "new.sqlite", LibraryOptions{system_unix_ms, true});
  ASSERT_TRUE(fresh) << fresh.error().display();
  auto whole = quick_check_library(**fresh);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, std::nullopt);
}

std::string library_file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Before a library the user has is opened to write, its file is looked at
// as it lies: emptied and damaged files are found, with their kind and the
// backup, and the file is left byte for byte as it was; a whole file, a
// file yet to be made and a file of no library are no damage (opening
// judges those).
TEST(LibraryCheck, AFileIsInspectedBeforeItOpensAndNeverWrittenTo) {
  struct Case {
    const char* what;
    std::optional<LibraryDamage::Kind> kind;  // none: no damage found
  } cases[] = {
      {"whole", std::nullopt},
      {"missing", std::nullopt},
      {"cut to 0 bytes", LibraryDamage::Kind::Emptied},
      {"pages of garbage", LibraryDamage::Kind::Damaged},
      {"a header of garbage", LibraryDamage::Kind::Damaged},
      {"not a library", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path lib = dir / "lib.sqlite";
    const fs::path backup = dir / "backup-v8-2026-05-01" / "lib.sqlite";
    const auto [page_size, page_count] = make_library(lib);
    fs::create_directories(backup.parent_path());
    fs::copy_file(lib, backup);
    const std::string what = c.what;
    if (what == "missing") fs::remove(lib);
    if (what == "cut to 0 bytes") fs::resize_file(lib, 0);
    if (what == "pages of garbage") write_garbage(lib, page_size, page_count / 2, 10, 20270601);
    if (what == "a header of garbage") write_garbage(lib, page_size, 1, 1, 20270602);
    if (what == "not a library") {
      fs::remove(lib);
      auto other = db::Connection::open(lib.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(other);
      ASSERT_TRUE(other->execute_batch("CREATE TABLE notes(t); INSERT INTO notes VALUES('keep');"));
    }
    const bool there = fs::exists(lib);
    const std::string before = there ? library_file_bytes(lib) : std::string();

    auto found = inspect_library_file(lib);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->has_value(), c.kind.has_value());
    if (*found && c.kind) {
      EXPECT_EQ((*found)->kind, *c.kind);
      EXPECT_EQ((*found)->path, lib.string());
      EXPECT_EQ((*found)->backup, backup.string());
      EXPECT_FALSE((*found)->detail.empty());
      EXPECT_EQ(library_damage_error(**found).display(), "sqlite: " + library_damage_text(**found));
      EXPECT_TRUE(is_library_damage_error(library_damage_error(**found)));
    }
    EXPECT_EQ(fs::exists(lib), there) << "no file is made";
    if (there) {
      EXPECT_EQ(library_file_bytes(lib), before) << "nothing was written to it";
    }
  }
}

// Once a file is found damaged while it is open, no connection of its handle
// writes to it again, and the changes still in its log stay there when the
// handle closes rather than go into the damaged file.
TEST(LibraryCheck, AHandleThatStoppedWritingWritesNothingMoreNotEvenItsLog) {
  TempDir dir;
  const fs::path lib = dir / "lib.sqlite";
  make_library(lib);
  std::string before;
  {
    auto db = open_library(lib);
    ASSERT_TRUE(db) << db.error().display();
    // In the log: a library's writes between two checkpoints.
    ASSERT_TRUE((*db)->write(
        [](db::Connection& c) { return c.execute_batch("INSERT INTO settings(key,value) VALUES('in-the-log','1')"); }));
    before = library_file_bytes(lib);
    ASSERT_TRUE(
        (*db)->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT count(*) FROM items"); }));
    (*db)->stop_writing();
    EXPECT_TRUE((*db)->writing_stopped());
    auto refused = (*db)->write(
        [](db::Connection& c) { return c.execute_batch("INSERT INTO settings(key,value) VALUES('after','1')"); });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("readonly"), std::string::npos) << refused.error().display();
    auto read = (*db)->read([](db::Connection& c) {
      return c.query_scalar<std::int64_t>("SELECT count(*) FROM settings WHERE key='in-the-log'");
    });
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, 1) << "reads go on";
  }
  EXPECT_EQ(library_file_bytes(lib), before) << "the log was not folded into the file";
  EXPECT_GT(fs::file_size(dir / "lib.sqlite-wal"), 0u) << "what it holds stays beside the file";
}

}  // namespace
}  // namespace marlun
