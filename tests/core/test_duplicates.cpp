#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>

#include "core/base/threads.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/scan/duplicates.hpp"
#include "core/scan/register_file.hpp"
#include "tests/core/scan_library.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::ScanLibrary;

namespace {

std::int64_t registered(ScanLibrary& lib, const fs::path& p) {
  auto r = register_file_path(*lib.db, p);
  EXPECT_TRUE(r) << r.error().display();
  return r ? r->id : 0;
}

std::optional<std::int64_t> duplicate_ok(ScanLibrary& lib, const fs::path& p, std::string_view url) {
  auto r = find_duplicate_item(*lib.db, p, url);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : std::nullopt;
}

}  // namespace

TEST(DownloadDuplicate, ByAddressWithoutReadingTheFile) {
  ScanLibrary lib;
  lib.add_folder("lib");
  const auto page = registered(lib, lib.file("lib/page.jpg", "page"));
  lib.sql(fmt::format("UPDATE items SET url='https://example.com/p' WHERE id={}", page));
  // The download does not exist: found by the address alone.
  EXPECT_EQ(duplicate_ok(lib, lib.tmp / "lib/gone.jpg", "  https://example.com/p\n"), page);
  // The item's own address does not make it a duplicate of itself.
  EXPECT_EQ(duplicate_ok(lib, lib.dir("lib") / "page.jpg", "https://example.com/p"), std::nullopt);
  // Trashed or missing items do not count.
  lib.sql(fmt::format("UPDATE items SET trashed_at_ms=1 WHERE id={}", page));
  auto gone = find_duplicate_item(*lib.db, lib.tmp / "lib/gone.jpg", "https://example.com/p");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(CoreError::Kind::Io));
}

TEST(DownloadDuplicate, ByContentLeavingOutItsOwnItem) {
  ScanLibrary lib;
  lib.add_folder("lib");
  const auto older = registered(lib, lib.file("lib/older.jpg", "same bytes"));
  const auto other = registered(lib, lib.file("lib/other.jpg", "else bytes"));
  const auto download = lib.file("lib/download.jpg", "same bytes");
  const auto own = registered(lib, download);

  // Not hashed yet: the same-size items are hashed now.
  EXPECT_EQ(duplicate_ok(lib, download, ""), older);
  // A stored hash is taken as it is.
  const auto hash = *compute_quick_hash(download);
  lib.sql(fmt::format("UPDATE items SET quick_hash='{}' WHERE id IN ({},{})", hash, older, own));
  EXPECT_EQ(duplicate_ok(lib, download, "https://nowhere.example"), older);
  // Its own item alone holds the content: no duplicate.
  lib.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", older));
  EXPECT_EQ(duplicate_ok(lib, download, ""), std::nullopt);
  EXPECT_NE(other, own);
}

TEST(LibraryDuplicate, StoredHashFirstThenUnhashedOfTheSameSize) {
  ScanLibrary lib;
  lib.add_folder("lib");
  const auto a = registered(lib, lib.file("lib/a.jpg", "content A"));
  const auto b = registered(lib, lib.file("lib/b.jpg", "content B"));
  const auto hash_b = *compute_quick_hash(lib.dir("lib") / "b.jpg");
  EXPECT_EQ(*find_library_duplicate(*lib.db, hash_b, 9), b);
  EXPECT_EQ(*find_library_duplicate(*lib.db, hash_b, 10), std::nullopt);
  // An unreadable candidate is passed over.
  fs::remove(lib.dir("lib") / "b.jpg");
  EXPECT_EQ(*find_library_duplicate(*lib.db, hash_b, 9), std::nullopt);
  lib.sql(fmt::format("UPDATE items SET quick_hash='{}' WHERE id={}", hash_b, a));
  EXPECT_EQ(*find_library_duplicate(*lib.db, hash_b, 9), a);
}

// The hash pass stores a hash between the lookup of hashed items and that of
// unhashed ones: the item must be found by one or the other, never by neither.
TEST(DownloadDuplicate, FoundWhileTheHashPassStoresItsHash) {
  ScanLibrary lib;
  lib.add_folder("lib");
  const auto older = registered(lib, lib.file("lib/older.jpg", "same bytes"));
  const auto download = lib.file("lib/download.jpg", "same bytes");
  const auto hash = *compute_quick_hash(download);
  std::atomic<bool> done{false};
  Threads threads;
  WorkerGroup pass(threads);
  pass.start("hash-pass", [&] {
    while (!done.load()) {
      lib.sql(fmt::format("UPDATE items SET quick_hash=NULL WHERE id={}", older));
      lib.sql(fmt::format("UPDATE items SET quick_hash='{}' WHERE id={}", hash, older));
    }
  });
  int missed = 0;
  for (int i = 0; i < 1000; ++i)
    if (duplicate_ok(lib, download, "") != older) ++missed;
  done = true;
  pass.wait();
  EXPECT_EQ(missed, 0);
}
