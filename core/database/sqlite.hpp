#pragma once
// Thin RAII layer over SQLite: connections, prepared statements with a small
// per-connection cache, typed parameter binding and strict column reading.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "core/base/error.hpp"

namespace marlun::db {

using Blob = std::vector<std::uint8_t>;

// A value as SQLite stores it.
struct SqlValue {
  std::variant<std::monostate, std::int64_t, double, std::string, Blob> v;
  bool is_null() const { return std::holds_alternative<std::monostate>(v); }
  friend bool operator==(const SqlValue&, const SqlValue&) = default;
};

enum class ValueType { Null, Integer, Real, Text, Blob };
const char* value_type_name(ValueType t);  // "Null", "Integer", ...

CoreError sqlite_failure(sqlite3* db, int rc);
CoreError layer_error(std::string message);  // Sqlite kind, code 0

class Connection;

// The current row of a stepping statement. Columns are read by position and
// must hold a storage class that the requested kind accepts.
class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}
  int column_count() const { return sqlite3_column_count(s_); }
  ValueType type(int i) const;

  Result<std::int64_t> i64(int i) const;
  Result<std::optional<std::int64_t>> opt_i64(int i) const;
  Result<double> f64(int i) const;  // INTEGER or REAL
  Result<std::optional<double>> opt_f64(int i) const;
  Result<std::string> text(int i) const;
  Result<std::optional<std::string>> opt_text(int i) const;
  Result<std::string_view> text_view(int i) const;  // valid until the next step
  Result<bool> flag(int i) const;                   // INTEGER, true when not 0
  Result<Blob> blob(int i) const;
  Result<std::optional<Blob>> opt_blob(int i) const;
  Result<SqlValue> value(int i) const;

 private:
  Status check_index(int i) const;
  CoreError type_error(int i, ValueType found) const;
  sqlite3_stmt* s_;
};

// Binding of C++ values to positional parameters.
struct Param {
  std::variant<std::monostate, std::int64_t, double, std::string_view, std::span<const std::uint8_t>> v;
  Param() = default;
  Param(std::nullptr_t) {}
  Param(std::nullopt_t) {}
  Param(bool b) : v(std::int64_t{b ? 1 : 0}) {}
  Param(int x) : v(std::int64_t{x}) {}
  Param(long x) : v(std::int64_t{x}) {}
  Param(long long x) : v(std::int64_t{x}) {}
  Param(unsigned x) : v(std::int64_t{x}) {}
  Param(double x) : v(x) {}
  Param(std::string_view s) : v(s) {}
  Param(const char* s) {
    if (s) v = std::string_view(s);  // a null pointer binds NULL
  }
  Param(const std::string& s) : v(std::string_view(s)) {}
  Param(const Blob& b) : v(std::span<const std::uint8_t>(b)) {}
  Param(const SqlValue& sv);
  template <class T>
  Param(const std::optional<T>& o) {
    if (o) *this = Param(*o);
  }
};

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept { swap(o); }
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }
  ~Statement() { release(); }

  sqlite3_stmt* handle() const { return s_; }
  int parameter_count() const { return sqlite3_bind_parameter_count(s_); }

  // Resets, clears and binds all parameters; the count must match.
  Status bind(std::span<const Param> params);
  template <class... A>
  Status bind_args(const A&... a) {
    const Param ps[] = {Param(a)..., Param()};
    return bind(std::span<const Param>(ps, sizeof...(A)));
  }

  // Steps once: true when a row is available.
  Result<bool> step();
  Row row() const { return Row(s_); }
  void reset() { sqlite3_reset(s_); }

  // Binds, runs to completion, gives the number of changed rows. A statement
  // that yields a row is an error (use a query).
  template <class... A>
  Result<std::int64_t> execute(const A&... a) {
    TRY_VOID(bind_args(a...));
    return run_execute();
  }
  Result<std::int64_t> execute_params(std::span<const Param> ps) {
    TRY_VOID(bind(ps));
    return run_execute();
  }

  // Maps every row with f(Row) -> Result<T>; the first failure ends the walk.
  template <class F>
  auto collect(F&& f) -> Result<std::vector<typename std::invoke_result_t<F, Row>::value_type>> {
    using T = typename std::invoke_result_t<F, Row>::value_type;
    std::vector<T> out;
    for (;;) {
      auto has = step();
      if (!has) {
        reset();
        return std::unexpected(std::move(has).error());
      }
      if (!*has) break;
      auto rec = f(row());
      if (!rec) {
        reset();
        return std::unexpected(std::move(rec).error());
      }
      out.push_back(std::move(*rec));
    }
    reset();
    return out;
  }

  // Exactly one row is expected; none is "Query returned no rows".
  template <class F>
  auto query_row(F&& f) -> std::invoke_result_t<F, Row> {
    auto has = step();
    if (!has) {
      reset();
      return std::unexpected(std::move(has).error());
    }
    if (!*has) {
      reset();
      return std::unexpected(layer_error("Query returned no rows"));
    }
    auto r = f(row());
    reset();
    return r;
  }
  // Zero or one row: nullopt when none.
  template <class F>
  auto query_optional(F&& f) -> Result<std::optional<typename std::invoke_result_t<F, Row>::value_type>> {
    using T = typename std::invoke_result_t<F, Row>::value_type;
    auto has = step();
    if (!has) {
      reset();
      return std::unexpected(std::move(has).error());
    }
    if (!*has) {
      reset();
      return std::optional<T>();
    }
    auto r = f(row());
    reset();
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>(std::move(*r));
  }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* s, Connection* cache_owner, std::string key, bool timed)
      : s_(s), cache_owner_(cache_owner), key_(std::move(key)), timed_(timed) {}
  Result<std::int64_t> run_execute();
  void release();
  void swap(Statement& o) noexcept {
    std::swap(s_, o.s_);
    std::swap(cache_owner_, o.cache_owner_);
    std::swap(key_, o.key_);
    std::swap(timed_, o.timed_);
  }
  sqlite3_stmt* s_ = nullptr;
  Connection* cache_owner_ = nullptr;  // set when the statement returns to a cache
  std::string key_;
  bool timed_ = false;  // its connection limits the time of a step
};

class Connection {
 public:
  static constexpr int kCacheCapacity = 16;

  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens with sqlite3_open_v2 and the given flags.
  static Result<Connection> open(const std::string& path, int flags);

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  Status set_busy_timeout(int ms);
  Status execute_batch(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Through the connection's LRU cache of prepared statements (16 entries).
  Result<Statement> prepare_cached(std::string_view sql);

  // Prepare + bind + run to completion; number of changed rows.
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... a) {
    auto st = TRY(prepare(sql));
    return st.execute(a...);
  }
  template <class T, class... A>
  Result<T> query_scalar(std::string_view sql, const A&... a);

  bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  std::int64_t changes() const { return sqlite3_changes64(db_); }
  void close();

  std::size_t cached_statement_count() const { return cache_.size(); }

  // Interrupts any one step of a statement (and of execute_batch) that runs
  // longer than `limit`: a file made elsewhere can hold a query that never
  // ends, which would keep a worker for ever. The step fails as interrupted.
  void limit_step_time(std::chrono::milliseconds limit);

 private:
  friend class Statement;
  struct StepLimit {
    std::chrono::steady_clock::duration limit;
  };
  void return_to_cache(std::string key, sqlite3_stmt* s);
  void clear_cache();
  sqlite3* db_ = nullptr;
  std::list<std::pair<std::string, sqlite3_stmt*>> cache_;  // front = most recent
  std::unique_ptr<StepLimit> step_limit_;                   // the progress handler's, at a fixed address
};

template <class T>
Result<T> read_as(const Row& r, int i);
template <>
inline Result<std::int64_t> read_as<std::int64_t>(const Row& r, int i) {
  return r.i64(i);
}
template <>
inline Result<double> read_as<double>(const Row& r, int i) {
  return r.f64(i);
}
template <>
inline Result<std::string> read_as<std::string>(const Row& r, int i) {
  return r.text(i);
}
template <>
inline Result<bool> read_as<bool>(const Row& r, int i) {
  return r.flag(i);
}
template <>
inline Result<std::optional<std::int64_t>> read_as<std::optional<std::int64_t>>(const Row& r, int i) {
  return r.opt_i64(i);
}
template <>
inline Result<std::optional<std::string>> read_as<std::optional<std::string>>(const Row& r, int i) {
  return r.opt_text(i);
}
template <>
inline Result<SqlValue> read_as<SqlValue>(const Row& r, int i) {
  return r.value(i);
}

template <class T, class... A>
Result<T> Connection::query_scalar(std::string_view sql, const A&... a) {
  auto st = TRY(prepare(sql));
  TRY_VOID(st.bind_args(a...));
  return st.query_row([](Row r) { return read_as<T>(r, 0); });
}

// Whether the file has a table of that name (older files lack some).
Result<bool> table_exists(Connection& c, std::string_view name);

// Rows of `width` values each, laid end to end in `values`, written by
// statements "<head> VALUES(?,..),(?,..).." of up to `per_statement` rows:
// one statement's work for many rows. The full statement is prepared once
// per connection; the changed rows are counted.
Result<std::int64_t> insert_rows(Connection& c, std::string_view head, std::size_t width, std::span<const Param> values,
                                 std::size_t per_statement);

// Runs f() between "BEGIN IMMEDIATE" and "COMMIT". On failure (of f or of the
// commit) the transaction is rolled back if SQLite still reports it open.
// The write lock is taken up front, waiting on the busy timeout: a deferred
// transaction that reads first cannot wait for another process's write and
// would fail half-way with "database is locked".
template <class F>
auto with_transaction(Connection& c, F&& f) -> std::invoke_result_t<F> {
  TRY_VOID(c.execute_batch("BEGIN IMMEDIATE"));
  auto r = f();
  if (r) {
    auto committed = c.execute_batch("COMMIT");
    if (committed) return r;
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    return std::unexpected(std::move(committed).error());
  }
  if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
  return r;
}

// Runs f() on a reader in one read transaction: its statements see one
// snapshot of the library, where each would otherwise see the latest.
template <class F>
auto with_read_snapshot(Connection& c, F&& f) -> std::invoke_result_t<F> {
  TRY_VOID(c.execute_batch("BEGIN"));
  auto r = f();
  if (c.in_transaction()) (void)c.execute_batch("COMMIT");
  return r;
}

}  // namespace marlun::db
