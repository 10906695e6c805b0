#include "core/database/library_db.hpp"

#include <fmt/format.h>

#include "core/database/migrate.hpp"
#include "core/text/text_fold.hpp"

namespace marlun {

namespace {

// The SQL function vfold(x): NULL -> '', TEXT -> fold_search_text, other types fail.
void call_vfold_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_error(ctx, "vfold: expected exactly one argument", -1);
    return;
  }
  int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  if (type != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "vfold: wrong parameter type at index 0", -1);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int len = sqlite3_value_bytes(argv[0]);
  if (!bytes) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  auto text = utf8_text_or_none(std::string_view(bytes, static_cast<std::size_t>(len)));
  if (!text) {
    sqlite3_result_error(ctx, "vfold: invalid UTF-8 text at index 0", -1);
    return;
  }
  auto folded = fold_search_text(*text);
  sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

constexpr const char* kWriterPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";
constexpr const char* kReaderPragmas = "PRAGMA foreign_keys=ON; PRAGMA query_only=ON;";

Result<db::Connection> open_configured(const std::filesystem::path& path, int flags, const char* pragmas,
                                       bool refuse_newer = false) {
  auto c = TRY(db::Connection::open(path.string(), flags));
  TRY_VOID(register_vfold_function(c));
  TRY_VOID(c.set_busy_timeout(kBusyTimeoutMs));
  if (refuse_newer) {
    // Checked before the journal-mode switch so a newer file is left byte for byte as it was.
    auto v = TRY(c.query_scalar<std::int64_t>("PRAGMA user_version"));
    if (v > kSchemaVersion) return fail(CoreError::schema_too_new(v));
  }
  TRY_VOID(c.execute_batch(pragmas));
  return c;
}

}  // namespace

Status register_vfold_function(db::Connection& c) {
  int rc = sqlite3_create_function_v2(c.handle(), "vfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &call_vfold_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(db::sqlite_failure(c.handle(), rc));
  return {};
}

LibraryDb::LibraryDb(std::filesystem::path path, db::Connection writer, WallClock clock)
    : path_(std::move(path)),
      clock_(clock ? std::move(clock) : WallClock(system_unix_ms)),
      writer_(std::move(writer)) {}

LibraryDb::~LibraryDb() = default;

Result<std::unique_ptr<db::Connection>> LibraryDb::borrow_reader() {
  {
    std::lock_guard lock(idle_mutex_);
    if (!idle_readers_.empty()) {
      auto c = std::move(idle_readers_.back());
      idle_readers_.pop_back();
      return c;
    }
  }
  auto c = TRY(open_configured(path_, kReaderOpenFlags, kReaderPragmas));
  return std::make_unique<db::Connection>(std::move(c));
}

void LibraryDb::return_reader(std::unique_ptr<db::Connection> c) {
  std::unique_ptr<db::Connection> surplus;
  {
    std::lock_guard lock(idle_mutex_);
    if (idle_readers_.size() >= kMaxIdleReaders)
      surplus = std::move(c);  // closed outside the lock
    else
      idle_readers_.push_back(std::move(c));
  }
}

std::size_t LibraryDb::idle_reader_count() const {
  std::lock_guard lock(idle_mutex_);
  return idle_readers_.size();
}

std::optional<bool> LibraryDb::folder_online(std::int64_t folder_id) const {
  std::lock_guard lock(online_mutex_);
  auto it = online_.find(folder_id);
  if (it == online_.end()) return std::nullopt;
  return it->second;
}

void LibraryDb::set_folder_online(std::int64_t folder_id, bool online) {
  std::lock_guard lock(online_mutex_);
  online_[folder_id] = online;
}

std::unordered_map<std::int64_t, bool> LibraryDb::online_snapshot() const {
  std::lock_guard lock(online_mutex_);
  return online_;
}

void LibraryDb::replace_online(std::unordered_map<std::int64_t, bool> map) {
  std::lock_guard lock(online_mutex_);
  online_ = std::move(map);
}

Result<std::shared_ptr<LibraryDb>> open_library(const std::filesystem::path& path, LibraryOptions options) {
  if (!options.clock) options.clock = system_unix_ms;
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(CoreError::io(IoError::from_error_code(ec)));
  }
  auto writer = TRY(open_configured(path, kWriterOpenFlags, kWriterPragmas, /*refuse_newer=*/true));
  TRY_VOID(migrate_library_schema(writer, path, options.clock));
  return std::make_shared<LibraryDb>(path, std::move(writer), std::move(options.clock));
}

Result<db::Connection> open_readonly_source(const std::filesystem::path& path) {
  auto c = TRY(db::Connection::open(path.string(), kReadOnlySourceFlags));
  // The file comes from outside: no schema-borne surprises.
  sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  TRY_VOID(c.set_busy_timeout(kBusyTimeoutMs));
  return c;
}

Result<std::int64_t> insert_tag_name_row(db::Connection& c, std::string_view name) {
  return c.execute("INSERT INTO tags(name) VALUES(?)", name);
}

Result<bool> check_import_id_exists(db::Connection& c, std::string import_id) {
  return c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM items WHERE import_id=?)", import_id);
}

Result<bool> item_column_exists(db::Connection& c, std::string_view column) {
  return c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM pragma_table_info('items') WHERE name=?)", column);
}

Result<bool> comments_have_source_column(db::Connection& c) {
  return c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM pragma_table_info('comments') WHERE name='source')");
}

std::string join_ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
  return out;
}

IdRestriction item_id_restriction_clause(const std::optional<std::vector<std::int64_t>>& ids) {
  if (!ids) return {};
  return {" AND i.id IN (SELECT value FROM json_each(?1))", join_ids_json(*ids)};
}

std::string quote_sql_identifier(std::string_view ident) {
  std::string out = "\"";
  for (char ch : ident) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

Result<std::int64_t> execute_with_params(db::Connection& c, std::string_view sql, std::span<const db::Param> params) {
  auto st = TRY(c.prepare(sql));
  return st.execute_params(params);
}

}  // namespace marlun
