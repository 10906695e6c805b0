#pragma once
// A fresh library in a private folder, for tests that fill it with plain SQL.

#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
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

  // One value of a query; T{} and a test failure when it fails.
  template <class T>
  T scalar(std::string_view query) {
    auto r = db->read([&](db::Connection& c) { return c.query_scalar<T>(query); });
    EXPECT_TRUE(r) << r.error().display() << "\n" << query;
    return r ? *r : T{};
  }
  std::string text(std::string_view query) { return scalar<std::string>(query); }

  // Items 1..count, plain JPEGs named by their id, in a new source folder.
  void plain_items(int count, const std::string& folder_path = "/photos") {
    const std::int64_t in = folder(folder_path);
    for (int id = 1; id <= count; ++id)
      sql(fmt::format(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES({0},{1},'{0}.jpg',"
          "'{0}.jpg','jpg',1,1,1)",
          id, in));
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

// Opens every folder lock of the library for the handle's session, as typing
// each password would; the file is not written.
inline void open_all_folder_locks(LibraryDb& db) {
  auto locks = list_folder_locks(db);
  ASSERT_TRUE(locks) << locks.error().display();
  for (const FolderLockRow& lock : *locks) {
    auto opened = set_folder_unlocked(db, lock.vfolder_id, true);
    ASSERT_TRUE(opened) << opened.error().display();
  }
}

// The outcome of a call without its value.
template <class T>
Status status_of(const Result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}

// The ids of records that carry an `id`, in their order.
template <class Records>
std::vector<std::int64_t> ids_of(const Records& records) {
  std::vector<std::int64_t> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

}  // namespace marlun::testing
