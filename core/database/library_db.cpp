#include "core/database/library_db.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/database/library_check.hpp"
#include "core/database/migrate.hpp"
#include "core/text/text_fold.hpp"

namespace marlun {

void let_waiting_writers_in() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

void LibraryDb::let_waiting_writers_in() const {
  // A sleep costs a busy machine far more than its millisecond: only for a writer that waits.
  if (waiting_writers_.load() > 0) marlun::let_waiting_writers_in();
}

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

// The SQL function vfolder_lock_open(vfolder_id, hash): 1 when the session
// opened that lock under that hash, else 0. Without a session (a file read
// from outside) every lock is closed.
void call_vfolder_lock_open_sql(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_error(ctx, "vfolder_lock_open: expected exactly two arguments", -1);
    return;
  }
  const auto* db = static_cast<const LibraryDb*>(sqlite3_user_data(ctx));
  const auto* hash = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
  if (db == nullptr || sqlite3_value_type(argv[0]) != SQLITE_INTEGER || hash == nullptr) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  const std::string_view text(hash, static_cast<std::size_t>(sqlite3_value_bytes(argv[1])));
  sqlite3_result_int(ctx, db->folder_lock_open(sqlite3_value_int64(argv[0]), text) ? 1 : 0);
}

// Direct only: the file's own schema (views, triggers) must not reach the session's state.
Status register_vfolder_lock_open(db::Connection& c, const LibraryDb* session) {
  int rc = sqlite3_create_function_v2(c.handle(), "vfolder_lock_open", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                      const_cast<LibraryDb*>(session), &call_vfolder_lock_open_sql, nullptr, nullptr,
                                      nullptr);
  if (rc != SQLITE_OK) return fail(db::sqlite_failure(c.handle(), rc));
  return {};
}

// A checkpoint every 40 MB of log, not 4: bulk writes (a first scan) no longer copy the same index
// pages back into the file every few batches; the log shrinks back to 16 MB once checkpointed.
constexpr const char* kWriterPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
    " PRAGMA wal_autocheckpoint=10000; PRAGMA journal_size_limit=16777216;";
constexpr const char* kReaderPragmas = "PRAGMA foreign_keys=ON; PRAGMA query_only=ON;";

// A library file is outside input: SQL may not write the schema or the search
// index's shadow tables, and the schema's own text runs no function or virtual
// table that is not marked harmless.
Status harden_connection(db::Connection& c) {
  int defensive = -1;
  int trusted = -1;
  int rc = sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted);
  if (rc != SQLITE_OK) return fail(db::sqlite_failure(c.handle(), rc));
  if (defensive != 1 || trusted != 0) return fail(db::layer_error("connection could not be made defensive"));
  return {};
}

// Switching a file to WAL takes its exclusive lock without SQLite's busy
// handler, so a process opening a new library while another reads it would
// fail at once; it waits here as long as the busy timeout instead.
Status execute_pragmas_waiting(db::Connection& c, const char* pragmas) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    auto done = c.execute_batch(pragmas);
    if (done) return done;
    const bool busy =
        done.error().kind() == CoreError::Kind::Sqlite && (done.error().sqlite_error().code & 0xff) == SQLITE_BUSY;
    if (!busy || std::chrono::steady_clock::now() >= deadline) return done;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Result<db::Connection> open_configured(const std::filesystem::path& path, int flags, const char* pragmas) {
  auto c = TRY(db::Connection::open(path.string(), flags));
  TRY_VOID(harden_connection(c));
  TRY_VOID(register_vfold_function(c));
  TRY_VOID(c.set_busy_timeout(kBusyTimeoutMs));
  TRY_VOID(execute_pragmas_waiting(c, pragmas));
  return c;
}

bool header_says_wal(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  unsigned char header[20] = {};
  std::size_t got = 0;
  while (got < sizeof header) {
    ssize_t n = ::read(fd.get(), header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Bytes 18 and 19: the versions to write and read with, 2 in WAL mode.
  return got == sizeof header && (header[18] == 2 || header[19] == 2);
}

// Checks the file before anything writes to it or switches its journal, so a
// file that is refused stays byte for byte as it was, with its -wal. A
// read-only connection writes nothing, but over a WAL file with no -wal it
// would leave an empty -wal and -shm behind; there a read-write connection
// that only reads does, and it removes them when it closes last.
Status check_before_writing(const std::filesystem::path& path) {
  std::error_code ec;
  const bool wal_without_log = header_says_wal(path) && !std::filesystem::exists(path.string() + "-wal", ec);
  const int flags = wal_without_log ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX : kReadOnlySourceFlags;
  auto c = TRY(db::Connection::open(path.string(), flags));
  TRY_VOID(harden_connection(c));
  TRY_VOID(c.set_busy_timeout(kBusyTimeoutMs));
  TRY_VOID(c.execute_batch("PRAGMA query_only=ON;"));
  // One snapshot for its version and its tables: another process that makes
  // the library meanwhile would otherwise show a version 0 file with tables.
  TRY(db::with_read_snapshot(c, [&] { return inspect_library_schema(c); }));
  return {};
}

}  // namespace

Result<bool> create_private_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    return fail(CoreError::io_last());
  }
  TRY_VOID(fd.close());
  return true;
}

Status register_vfold_function(db::Connection& c) {
  int rc = sqlite3_create_function_v2(c.handle(), "vfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &call_vfold_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(db::sqlite_failure(c.handle(), rc));
  return {};
}

namespace {

// Statements that would write fail, and closing leaves the log beside the file.
void keep_from_writing(db::Connection& c) {
  (void)c.execute_batch("PRAGMA query_only=ON;");
  sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

}  // namespace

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
  TRY_VOID(share_folder_locks(c));
  if (writing_stopped_.load()) keep_from_writing(c);
  return std::make_unique<db::Connection>(std::move(c));
}

void LibraryDb::stop_writing() {
  {
    std::unique_lock lock = lock_writer();
    keep_from_writing(writer_);
    writing_stopped_.store(true);
  }
  std::lock_guard lock(idle_mutex_);
  for (const auto& c : idle_readers_) keep_from_writing(*c);
}

void LibraryDb::return_reader(std::unique_ptr<db::Connection> c) {
  // A reader out while the writing stopped.
  if (writing_stopped_.load()) keep_from_writing(*c);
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

void LibraryDb::open_folder_lock(std::int64_t vfolder_id, std::string hash) {
  std::lock_guard lock(opened_locks_mutex_);
  opened_locks_[vfolder_id] = std::move(hash);
  opened_locks_version_.fetch_add(1);
}

void LibraryDb::close_folder_lock(std::int64_t vfolder_id) {
  std::lock_guard lock(opened_locks_mutex_);
  if (opened_locks_.erase(vfolder_id)) opened_locks_version_.fetch_add(1);
}

bool LibraryDb::folder_lock_open(std::int64_t vfolder_id, std::string_view hash) const {
  std::lock_guard lock(opened_locks_mutex_);
  auto it = opened_locks_.find(vfolder_id);
  return it != opened_locks_.end() && it->second == hash;
}

Status LibraryDb::share_folder_locks(db::Connection& c) const { return register_vfolder_lock_open(c, this); }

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
  if (options.existing_library && is_emptied_library_file(path))
    return fail(library_damage_error(
        describe_library_damage(path, std::string(kEmptiedLibraryDetail), LibraryDamage::Kind::Emptied)));
  // Made here rather than by SQLite, which would give it the umask's mode:
  // the file holds folder-lock hashes. Its -wal and -shm take the same mode.
  TRY(create_private_file(path));
  TRY_VOID(check_before_writing(path));
  auto writer = TRY(open_configured(path, kWriterOpenFlags, kWriterPragmas));
  TRY_VOID(migrate_library_schema(writer, path, options.clock));
  auto db = std::make_shared<LibraryDb>(path, std::move(writer), std::move(options.clock));
  TRY_VOID(db->write([&](db::Connection& c) { return db->share_folder_locks(c); }));
  return db;
}

Result<db::Connection> open_readonly_source(const std::filesystem::path& path) {
  auto c = TRY(db::Connection::open(path.string(), kReadOnlySourceFlags));
  TRY_VOID(harden_connection(c));
  TRY_VOID(register_vfolder_lock_open(c, nullptr));
  TRY_VOID(c.set_busy_timeout(kBusyTimeoutMs));
  return c;
}

namespace {

// The tables of a library; a file that holds anything else under one of
// these names (a view, which runs a query of the file's own) is refused.
constexpr std::string_view kLibraryTables[] = {"folders",
                                               "items",
                                               "events",
                                               "tags",
                                               "item_tags",
                                               "vfolders",
                                               "vfolder_items",
                                               "settings",
                                               "tag_groups",
                                               "tag_group_members",
                                               "smart_folders",
                                               "comments",
                                               "quick_access",
                                               "proof_albums",
                                               "proof_photos",
                                               "proof_regions",
                                               "proof_rounds",
                                               "item_phash",
                                               "vfolder_locks",
                                               "proof_photo_twins",
                                               "proof_twin_regions",
                                               "proof_finals"};

}  // namespace

Result<ForeignLibrary> open_foreign_library(const std::filesystem::path& path, std::int64_t oldest,
                                            std::chrono::milliseconds step_limit) {
  ForeignLibrary out{TRY(open_readonly_source(path)), 0};
  out.conn.limit_step_time(step_limit);
  out.version = TRY(out.conn.query_scalar<std::int64_t>("PRAGMA user_version"));
  if (out.version <= 0) return fail(CoreError::invalid_argument("not a Marlun Studio library"));
  if (out.version < oldest)
    return fail(CoreError::invalid_argument(fmt::format(
        "source library schema v{} is too old, open it once in this app to upgrade it first", out.version)));
  if (out.version > kSchemaVersion) return fail(CoreError::schema_too_new(out.version));
  auto st = TRY(out.conn.prepare("SELECT type, name FROM sqlite_master WHERE name=? COLLATE NOCASE"));
  for (std::string_view table : kLibraryTables) {
    TRY_VOID(st.bind_args(table));
    const auto found = TRY(st.query_optional([](db::Row r) -> Result<std::pair<std::string, std::string>> {
      return std::pair{TRY(r.text(0)), TRY(r.text(1))};
    }));
    const bool required = table == "items" || table == "folders";
    if (!found && required) return fail(CoreError::invalid_argument("not a Marlun Studio library"));
    if (found && found->first != "table")
      return fail(CoreError::invalid_argument(fmt::format(
          "the library holds a {} \"{}\" where Marlun Studio keeps a table; it was not read", found->first, table)));
  }
  return out;
}

Status copy_library_snapshot(const std::filesystem::path& from, const std::filesystem::path& into) {
  // Unlike VACUUM INTO, a page copy would write over a database already there.
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(into, ec); ec || size != 0)
    return fail(CoreError::invalid_argument(fmt::format("{} is not an empty file", into.string())));
  auto reader = TRY(open_readonly_source(from));
  auto copy = TRY(db::Connection::open(into.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  TRY_VOID(harden_connection(copy));
  // A copy cut short is thrown away whole: it needs no journal of its own.
  TRY_VOID(copy.execute_batch("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"));
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", reader.handle(), "main");
  if (!backup) return fail(db::sqlite_failure(copy.handle(), sqlite3_errcode(copy.handle())));
  // All pages in one step: one read transaction, so one state of the library.
  const int stepped = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (stepped != SQLITE_DONE) return fail(db::sqlite_failure(copy.handle(), stepped));
  if (finished != SQLITE_OK) return fail(db::sqlite_failure(copy.handle(), finished));
  return {};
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
