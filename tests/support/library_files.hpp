#pragma once
// Library files opened the way the library's writer opens them, and one fixed
// clock, for the tests of the steps that upgrade and merge whole files.

#include <cstdint>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"

namespace marlun::testing {

// 2026-03-09 12:00 UTC
inline std::int64_t fixed_clock() { return 1773057600000; }
inline const LibraryOptions kFixedClock{.clock = fixed_clock};

inline db::Connection writer_connection(const std::filesystem::path& p) {
  auto c = db::Connection::open(p.string(), kWriterOpenFlags);
  EXPECT_TRUE(c);
  EXPECT_TRUE(register_vfold_function(*c));
  return std::move(*c);
}

}  // namespace marlun::testing
