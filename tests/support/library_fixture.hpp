#pragma once
// A fresh library in a private folder, for tests that fill it with plain SQL.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {

struct TestLibrary {
  TempDir dir;
  std::shared_ptr<LibraryDb> db;

  explicit TestLibrary(std::string file_name = "lib.db") : file_(std::move(file_name)) { reopen(); }

  std::filesystem::path path() const { return dir / file_; }

  // Drops the handle and opens the file again, as a new start of the application would.
  void reopen() {
    db.reset();
    auto opened = open_library(path());
    if (!opened) throw std::runtime_error(opened.error().display());
    db = *opened;
  }

  void sql(std::string_view text) {
    auto r = db->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display() << "\n" << text;
  }

  // A source folder row; the name is the path.
  std::int64_t folder(const std::string& path, std::int64_t added_at_ms = 0, const std::string& volume_kind = "local") {
    auto id = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms,volume_kind) VALUES(?,?,?,?)", path, path, added_at_ms,
                    volume_kind));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : 0;
  }

 private:
  std::string file_;
};

// The ids of records that carry an `id`, in their order.
template <class Records>
std::vector<std::int64_t> ids_of(const Records& records) {
  std::vector<std::int64_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace marlun::testing
