/*
 * Opens a library inside a temporary directory and registers real directories below it through
 * `add_source_folder`, with a fake volume provider in place of the system's. Paths are given
 * relative to that directory and come back canonical. Setup steps that return an object throw when
 * they fail, while the SQL helpers report through gtest.
 */
#pragma once
// A library with real source folders in a private folder, for tests of
// registration, companions, bookmarks and imports; warnings are collected.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::testing {

struct ScanLibrary {
  // Declared before `db`, so it exists when the library is opened and is destroyed after this
  // handle is released.
  TempDir tmp;
  platform::FakeVolumeProvider volumes;
  std::shared_ptr<LibraryDb> db;

  ScanLibrary() {
    auto opened = open_library(tmp / "lib/library.db");
    // A constructor cannot use ASSERT, which returns from the function, so an exception stops the
    // test instead.
    if (!opened) throw std::runtime_error(opened.error().display());
    db = *opened;
  }

  // A canonical directory below the temporary folder, made when absent.
  std::filesystem::path dir(const std::string& rel) const {
    std::filesystem::create_directories(tmp / rel);
    // `canonical` needs an existing path, hence the creation first. It also resolves symbolic
    // links, which a temporary directory may lie behind.
    return std::filesystem::canonical(tmp / rel);
  }

  FolderRow add_folder(const std::string& rel, std::string_view kind = "dir") {
    auto r = add_source_folder(*db, volumes, dir(rel), kind);
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
  }

  std::filesystem::path file(const std::string& rel, const std::string& bytes = "data") const {
    write_file(tmp / rel, bytes);
    return std::filesystem::canonical(tmp / rel);
  }

  void sql(std::string_view text) {
    auto r = db->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display() << "\n" << text;
  }

  // A failed query fails the test and yields a default value, so 0 for a number.
  template <class T, class... A>
  T scalar(std::string_view query, const A&... args) {
    auto r = db->read([&](db::Connection& c) { return c.query_scalar<T>(query, args...); });
    EXPECT_TRUE(r) << r.error().display() << "\n" << query;
    return r ? *r : T{};
  }
  std::int64_t count(std::string_view query) { return scalar<std::int64_t>(query); }
};

}  // namespace marlun::testing
