#pragma once
// A generated library to damage, and the damage: pages of random bytes
// written over it where SQLite keeps its rows.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/database/name_keys.hpp"

namespace marlun::testing {

inline constexpr int kDamagedLibraryItems = 3000;

// A library of kDamagedLibraryItems items, all in its main file (no log
// beside it), written as this version writes its rows (name keys included, so
// the open-time repairs have nothing to rewrite); gives its page size and page
// count.
inline std::pair<std::int64_t, std::int64_t> make_library(const std::filesystem::path& path) {
  auto db = open_library(path);
  EXPECT_TRUE(db) << db.error().display();
  if (!db) return {0, 0};
  auto made = (*db)->write([](db::Connection& c) -> Status {
    TRY(c.execute_batch("BEGIN"));
    TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)"));
    for (int i = 1; i <= kDamagedLibraryItems; ++i) {
      const std::string name = fmt::format("IMG_{:05}.JPG", i);
      TRY(c.execute(
          "INSERT INTO items(id,folder_id,rel_path,name,name_key,ext,size,mtime_ms,added_at_ms,title) "
          "VALUES(?,1,?,?,?,'jpg',?,0,0,?)",
          i, name, name, item_name_key(name), 1000 + i, fmt::format("a title long enough to fill the pages {}", i)));
    }
    TRY(c.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    return {};
  });
  EXPECT_TRUE(made) << made.error().display();
  auto sizes = (*db)->read([](db::Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
    return std::pair{TRY(c.query_scalar<std::int64_t>("PRAGMA page_size")),
                     TRY(c.query_scalar<std::int64_t>("PRAGMA page_count"))};
  });
  EXPECT_TRUE(sizes);
  return sizes.value_or(std::pair<std::int64_t, std::int64_t>{0, 0});
}

inline void write_garbage(const std::filesystem::path& path, std::int64_t page_size, std::int64_t first_page, int pages,
                          std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string junk(static_cast<std::size_t>(page_size * pages), '\0');
  for (char& c : junk) c = static_cast<char>(rng());
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Pages count from 1.
  ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), (first_page - 1) * page_size), static_cast<ssize_t>(junk.size()));
  ::close(fd);
}

}  // namespace marlun::testing
