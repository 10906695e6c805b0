/*
 * Implements the SQLite layer: a Connection opens the database and hands out Statements, a
 * Statement binds Params and steps, and a Row reads the current result with type checks. Failures
 * come back as CoreError values, with SQLite's code or with code 0 when this layer itself objects.
 * Statements from prepare_cached leave the connection's cache while in use and return to it on
 * release. Where a step time limit is set, each step first notes its start in a thread-local that
 * the progress handler compares with the clock.
 */
#include "core/database/sqlite.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun::db {

const char* value_type_name(ValueType t) {
  switch (t) {
    case ValueType::Null:
      return "Null";
    case ValueType::Integer:
      return "Integer";
    case ValueType::Real:
      return "Real";
    case ValueType::Text:
      return "Text";
    case ValueType::Blob:
      return "Blob";
  }
  return "?";
}

// Call this before the handle is used again or closed, since the message belongs to the handle and
// describes its latest call. When the handle records no error, or there is no handle, both text
// and code come from rc.
CoreError sqlite_failure(sqlite3* db, int rc) {
  const char* msg = nullptr;
  if (db && sqlite3_errcode(db) != SQLITE_OK) msg = sqlite3_errmsg(db);
  if (!msg) msg = sqlite3_errstr(rc);
  int code = db ? sqlite3_extended_errcode(db) : rc;
  if (code == SQLITE_OK) code = rc;
  return CoreError::sqlite(code, msg);
}

CoreError layer_error(std::string message) { return CoreError::sqlite(0, std::move(message)); }

// ---- Row ----

ValueType Row::type(int i) const {
  // SQLite defines this type only until a reader has converted the column, so the readers below
  // ask for it before they fetch the value.
  switch (sqlite3_column_type(s_, i)) {
    case SQLITE_INTEGER:
      return ValueType::Integer;
    case SQLITE_FLOAT:
      return ValueType::Real;
    case SQLITE_TEXT:
      return ValueType::Text;
    case SQLITE_BLOB:
      return ValueType::Blob;
    default:
      return ValueType::Null;
  }
}

// SQLite leaves the result for a column out of range undefined, hence a check ahead of each read.
Status Row::check_index(int i) const {
  if (i < 0 || i >= sqlite3_column_count(s_)) return fail(layer_error(fmt::format("Invalid column index: {}", i)));
  return {};
}

CoreError Row::type_error(int i, ValueType found) const {
  const char* name = sqlite3_column_name(s_, i);
  return layer_error(
      fmt::format("Invalid column type {} at index: {}, name: {}", value_type_name(found), i, name ? name : ""));
}

Result<std::int64_t> Row::i64(int i) const {
  TRY_VOID(check_index(i));
  auto t = type(i);
  // SQLite itself would convert: the text "12" would come back as 12, and "abc" as 0. Here both
  // are errors.
  if (t != ValueType::Integer) return fail(type_error(i, t));
  return sqlite3_column_int64(s_, i);
}

Result<std::optional<std::int64_t>> Row::opt_i64(int i) const {
  TRY_VOID(check_index(i));
  auto t = type(i);
  if (t == ValueType::Null) return std::optional<std::int64_t>();
  if (t != ValueType::Integer) return fail(type_error(i, t));
  return std::optional<std::int64_t>(sqlite3_column_int64(s_, i));
}

Result<double> Row::f64(int i) const {
  TRY_VOID(check_index(i));
  auto t = type(i);
  // An INTEGER is accepted and widened, so 7 reads as 7.0; beyond 2^53 the result may be rounded.
  if (t == ValueType::Integer) return static_cast<double>(sqlite3_column_int64(s_, i));
  if (t != ValueType::Real) return fail(type_error(i, t));
  return sqlite3_column_double(s_, i);
}

Result<std::optional<double>> Row::opt_f64(int i) const {
  TRY_VOID(check_index(i));
  if (type(i) == ValueType::Null) return std::optional<double>();
  return std::optional<double>(TRY(f64(i)));
}

Result<std::string_view> Row::text_view(int i) const {
  TRY_VOID(check_index(i));
  auto t = type(i);
  if (t != ValueType::Text) return fail(type_error(i, t));
  // The text is fetched before its length, because fetching may convert it to UTF-8 and change the
  // byte count. Using that count also keeps any zero bytes inside the text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  std::string_view sv(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s_, i)));
  // SQLite doesn't check that TEXT is valid UTF-8. In the message the first number is the byte
  // offset and the second the column.
  if (auto bad = utf8_error_offset(sv))
    return fail(layer_error(fmt::format("invalid utf-8 sequence from index {} at index {}", *bad, i)));
  return sv;
}

Result<std::string> Row::text(int i) const { return std::string(TRY(text_view(i))); }

Result<std::optional<std::string>> Row::opt_text(int i) const {
  TRY_VOID(check_index(i));
  if (type(i) == ValueType::Null) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(i)));
}

Result<bool> Row::flag(int i) const { return TRY(i64(i)) != 0; }

Result<Blob> Row::blob(int i) const {
  TRY_VOID(check_index(i));
  auto t = type(i);
  if (t != ValueType::Blob && t != ValueType::Text) return fail(type_error(i, t));
  // For an empty blob SQLite returns a null pointer with length 0, which makes an empty range and
  // so an empty Blob.
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
  int n = sqlite3_column_bytes(s_, i);
  return Blob(p, p + n);
}

Result<std::optional<Blob>> Row::opt_blob(int i) const {
  TRY_VOID(check_index(i));
  if (type(i) == ValueType::Null) return std::optional<Blob>();
  return std::optional<Blob>(TRY(blob(i)));
}

Result<SqlValue> Row::value(int i) const {
  TRY_VOID(check_index(i));
  switch (type(i)) {
    case ValueType::Null:
      return SqlValue{};
    case ValueType::Integer:
      return SqlValue{sqlite3_column_int64(s_, i)};
    case ValueType::Real:
      return SqlValue{sqlite3_column_double(s_, i)};
    case ValueType::Text:
      return SqlValue{TRY(text(i))};
    case ValueType::Blob: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
      int n = sqlite3_column_bytes(s_, i);
      return SqlValue{Blob(p, p + n)};
    }
  }
  return SqlValue{};
}

// ---- Param ----

Param::Param(const SqlValue& sv) {
  // Text and blobs are only viewed, so sv must live until the parameter has been bound. A null
  // value leaves v at its default, which binds NULL.
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
          v = x;
        } else if constexpr (std::is_same_v<T, std::string>) {
          v = std::string_view(x);
        } else {
          v = std::span<const std::uint8_t>(x);
        }
      },
      sv.v);
}

// ---- Statement ----

Status Statement::bind(std::span<const Param> params) {
  // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset comes
  // first.
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  const int needed = sqlite3_bind_parameter_count(s_);
  // SQLite would treat a missing value as NULL without complaint, so the count has to match
  // exactly. A numbered parameter used twice counts once: "?1, ?2, ?1" needs 2.
  if (static_cast<int>(params.size()) != needed)
    return fail(layer_error(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", params.size(), needed)));
  sqlite3* db = sqlite3_db_handle(s_);
  for (int i = 0; i < needed; ++i) {
    const Param& p = params[static_cast<std::size_t>(i)];
    int rc = std::visit(
        [&](const auto& x) -> int {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(s_, i + 1);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(s_, i + 1, x);
          } else if constexpr (std::is_same_v<T, double>) {
            return sqlite3_bind_double(s_, i + 1, x);
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            // A null pointer would bind NULL, so an empty view without data is bound as empty
            // text. SQLITE_TRANSIENT makes SQLite copy the bytes, which lets the caller's strings
            // go once bind returns.
            return sqlite3_bind_text64(s_, i + 1, x.data() ? x.data() : "", x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            // A null data pointer would bind NULL: an empty blob is still a blob.
            if (x.empty()) return sqlite3_bind_zeroblob(s_, i + 1, 0);
            return sqlite3_bind_blob64(s_, i + 1, x.data(), x.size(), SQLITE_TRANSIENT);
          }
        },
        p.v);
    if (rc != SQLITE_OK) return fail(sqlite_failure(db, rc));
  }
  return {};
}

namespace {

// When the step now running on this thread began; read by the progress
// handler of connections that limit their steps.
thread_local std::chrono::steady_clock::time_point t_step_began;

// A nonzero result makes SQLite abandon the running step with SQLITE_INTERRUPT. The clock restarts
// with each step, so under a limit of 200 ms a query giving 1000 rows at 1 ms each runs through,
// while one step of 300 ms is stopped.
int interrupt_long_step(void* limit) {
  const auto* l = static_cast<const std::chrono::steady_clock::duration*>(limit);
  return std::chrono::steady_clock::now() - t_step_began > *l ? 1 : 0;
}

}  // namespace

Result<bool> Statement::step() {
  if (timed_) t_step_began = std::chrono::steady_clock::now();
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the handle still describes this step.
  auto err = sqlite_failure(sqlite3_db_handle(s_), rc);
  sqlite3_reset(s_);
  return fail(std::move(err));
}

Result<std::int64_t> Statement::run_execute() {
  auto has = step();
  if (!has) return std::unexpected(std::move(has).error());
  if (*has) {
    reset();
    return fail(layer_error("Execute returned results - did you mean to call query?"));
  }
  // The count belongs to the connection, not the statement, so it is read before anything else can
  // run on it.
  auto n = sqlite3_changes64(sqlite3_db_handle(s_));
  reset();
  return n;
}

// A moved-from or default statement holds null and is left alone. cache_owner_ is a plain pointer,
// so a cached statement must be released before its Connection is moved or destroyed; a mere
// close() in between is handled by return_to_cache.
void Statement::release() {
  if (!s_) return;
  if (cache_owner_) {
    cache_owner_->return_to_cache(std::move(key_), s_);
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  cache_owner_ = nullptr;
}

// ---- Connection ----

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_), cache_(std::move(o.cache_)), step_limit_(std::move(o.step_limit_)) {
  // The source must give up both handle and cache, or its destructor would finalize and close what
  // now belongs here.
  o.db_ = nullptr;
  o.cache_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    step_limit_ = std::move(o.step_limit_);
    o.db_ = nullptr;
    o.cache_.clear();
  }
  return *this;
}

// The handler keeps a pointer to the limit, which lives on the heap so that moving the Connection
// doesn't invalidate it. Statements learn whether they are timed when handed out, so set the limit
// before preparing them. A later call changes the value in place.
void Connection::limit_step_time(std::chrono::milliseconds limit) {
  if (!db_) return;
  if (!step_limit_) step_limit_ = std::make_unique<StepLimit>();
  step_limit_->limit = limit;
  // Every thousand virtual-machine steps: a clock read costs little beside them.
  sqlite3_progress_handler(db_, 1000, interrupt_long_step, &step_limit_->limit);
}

Connection::~Connection() { close(); }

void Connection::clear_cache() {
  for (auto& [k, s] : cache_) sqlite3_finalize(s);
  cache_.clear();
}

// Cached statements are finalized first. If others are still out, sqlite3_close_v2 keeps the
// database alive until the last of them is finalized.
void Connection::close() {
  if (!db_) return;
  clear_cache();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

namespace {

// SQLite counts every allocation under one process-wide mutex unless told not
// to; nothing here reads those counts, and every thread's queries paid for it.
// Settings take only before SQLite starts, so the first opening makes them.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, int flags) {
  configure_sqlite_once();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed
    // after that is read.
    auto err = sqlite_failure(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(err));
  }
  // From here on result codes are the detailed ones, for instance a unique violation instead of
  // just a constraint failure.
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.db_ = db;
  return c;
}

Status Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_, rc));
  return {};
}

// Runs the statements one after another, with tail moving past each. The first failure ends the
// batch, and what ran before it stays unless the caller has a transaction to roll back. The text
// is copied because SQLite reads here up to a terminating zero.
Status Connection::execute_batch(std::string_view sql) {
  std::string owned(sql);
  const char* tail = owned.c_str();
  while (tail && *tail) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, -1, &s, &tail);
    if (rc != SQLITE_OK) return fail(sqlite_failure(db_, rc));
    if (!s) continue;  // blank or comment
    for (;;) {
      if (step_limit_) t_step_began = std::chrono::steady_clock::now();
      rc = sqlite3_step(s);
      // Rows are discarded, so a batch may contain statements that return some.
      if (rc == SQLITE_ROW) continue;
      break;
    }
    if (rc != SQLITE_DONE) {
      auto err = sqlite_failure(db_, rc);
      sqlite3_finalize(s);
      return fail(std::move(err));
    }
    sqlite3_finalize(s);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &s, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_, rc));
  if (!s) return fail(layer_error("empty statement"));
  return Statement(s, nullptr, {}, step_limit_ != nullptr);
}

// The lookup compares the exact SQL text. A hit is taken out of the cache, so asking for the same
// SQL while the first statement is still in use compiles a second one and doesn't disturb the
// first one's rows.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      sqlite3_stmt* s = it->second;
      std::string key = std::move(it->first);
      cache_.erase(it);
      return Statement(s, this, std::move(key), step_limit_ != nullptr);
    }
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_failure(db_, rc));
  if (!s) return fail(layer_error("empty statement"));
  return Statement(s, this, std::string(sql), step_limit_ != nullptr);
}

void Connection::return_to_cache(std::string key, sqlite3_stmt* s) {
  // Resetting ends any read the statement still holds open, and clearing frees the bound copies
  // while it waits in the cache.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  if (!db_) {
    sqlite3_finalize(s);
    return;
  }
  cache_.emplace_front(std::move(key), s);
  // Returned statements enter at the front, so the one dropped from the back is the one unused for
  // longest.
  while (cache_.size() > static_cast<std::size_t>(kCacheCapacity)) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
}

Result<bool> table_exists(Connection& c, std::string_view name) {
  return c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?)", name);
}

// With width 3, per_statement 4 and 30 values there are 10 rows, written as 4, 4 and 2 from
// offsets 0, 12 and 24. The batches are separate statements, so only a surrounding transaction
// makes them succeed or fail together. width times per_statement must stay within SQLite's limit
// on parameters.
Result<std::int64_t> insert_rows(Connection& c, std::string_view head, std::size_t width, std::span<const Param> values,
                                 std::size_t per_statement) {
  // The first two tests also guard the division by width and the loop's step. Empty values pass
  // and give 0.
  if (width == 0 || per_statement == 0 || values.size() % width != 0)
    return fail(layer_error("rows do not fill their columns"));
  auto sql_for = [&](std::size_t rows) {
    std::string one = "(?";
    for (std::size_t i = 1; i < width; ++i) one += ",?";
    one += ')';
    std::string sql(head);
    sql += " VALUES";
    for (std::size_t i = 0; i < rows; ++i) {
      if (i) sql += ',';
      sql += one;
    }
    return sql;
  };
  const std::size_t rows = values.size() / width;
  std::string full;
  std::int64_t changed = 0;
  for (std::size_t at = 0; at < rows; at += per_statement) {
    const std::size_t n = std::min(per_statement, rows - at);
    if (n == per_statement && full.empty()) full = sql_for(per_statement);
    // Only the full-size statement goes through the cache. The last, shorter one differs in text
    // with the number of rows left, and would push out statements that are used again.
    auto st = TRY(n == per_statement ? c.prepare_cached(full) : c.prepare(sql_for(n)));
    changed += TRY(st.execute_params(values.subspan(at * width, n * width)));
  }
  return changed;
}

}  // namespace marlun::db
