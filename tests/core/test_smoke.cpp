/*
 * Opening a library creates the missing parent directories a and b.
 */
#include <gtest/gtest.h>
#include "core/library_db.hpp"
#include "tests/support/temp_dir.hpp"
TEST(Smoke, Opens) {
  marlun::testing::TempDir d;
  auto db = marlun::open_library(d / "a/b/lib.db");
  ASSERT_TRUE(db) << db.error().display();
}
