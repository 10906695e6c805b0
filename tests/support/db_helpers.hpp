#pragma once
// Small helpers for tests that work on a bare SQLite connection.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/database/sqlite.hpp"

namespace marlun::testing {

// An in-memory database, with an optional set-up batch run on it.
inline db::Connection memory_db(std::string_view setup = {}) {
  auto c = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  if (!setup.empty()) {
    auto ok = c->execute_batch(setup);
    EXPECT_TRUE(ok) << ok.error().display();
  }
  return std::move(*c);
}

inline db::Statement prepared(db::Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << st.error().display();
  return std::move(*st);
}

// The display text of a failure, or "<ok>".
template <class T>
std::string err_text(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

}  // namespace marlun::testing
