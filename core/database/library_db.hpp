#pragma once
// The handle of one open library: one writer connection behind a mutex, a
// small stack of idle read connections, the online map of source folders, the
// folder locks opened in this session and the locks that serialise
// whole-folder work.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/wall_clock.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// A library path is a file name, never a URI whose parameters could change how it is opened.
inline constexpr int kWriterOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
// Readers never create: a library file that vanished must not come back empty.
inline constexpr int kReaderOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
inline constexpr int kReadOnlySourceFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr std::size_t kMaxIdleReaders = 4;
inline constexpr std::int64_t kSchemaVersion = 8;

// The refusal of a file that holds something other than a library.
inline CoreError not_a_library() { return CoreError::invalid_argument("not a Marlun Studio library"); }

// How a library is opened; a library the application opens takes the defaults.
struct LibraryOptions {
  WallClock clock = system_unix_ms;  // stamps edits, events and backups; empty means the system clock
  // The file is a library the user already has (a registered one): when it
  // has gone empty the open fails as for a damaged file and leaves it as it
  // is, rather than making a new, empty library under its name.
  bool existing_library = false;
};

class LibraryDb {
 public:
  LibraryDb(std::filesystem::path path, db::Connection writer, WallClock clock);
  ~LibraryDb();
  LibraryDb(const LibraryDb&) = delete;
  LibraryDb& operator=(const LibraryDb&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Unix ms from the clock given at open, never the system's directly, so tests can set the library's time.
  std::int64_t now_ms() const { return clock_(); }

  // The read-connection routine: borrow an idle reader (or open one), run f on
  // it with no handle lock held, give it back (at most 4 kept idle).
  // f: (db::Connection&) -> Result<T>.
  template <class F>
  auto read(F&& f) -> std::invoke_result_t<F, db::Connection&> {
    auto conn = TRY(borrow_reader());
    auto r = f(*conn);
    return_reader(std::move(conn));
    return r;
  }

  // Runs f on the writer connection with the writer mutex held for its whole run.
  template <class F>
  auto write(F&& f) -> std::invoke_result_t<F, db::Connection&> {
    std::unique_lock lock = lock_writer();
    return f(writer_);
  }
  // As write(), inside "BEGIN IMMEDIATE" ... "COMMIT".
  template <class F>
  auto write_transaction(F&& f) -> std::invoke_result_t<F, db::Connection&> {
    std::unique_lock lock = lock_writer();
    return db::with_transaction(writer_, [&] { return f(writer_); });
  }
  // Called between the transactions of a long run of writes: when another
  // writer waits for the writer mutex, gives it the time to take it.
  void let_waiting_writers_in() const;

  std::mutex& folder_work_lock() { return folder_work_lock_; }
  std::mutex& sidecar_write_lock() { return sidecar_write_lock_; }

  // Online state of source folders (never stored in the file).
  std::optional<bool> folder_online(std::int64_t folder_id) const;
  void set_folder_online(std::int64_t folder_id, bool online);
  std::unordered_map<std::int64_t, bool> online_snapshot() const;
  void replace_online(std::unordered_map<std::int64_t, bool> map);

  // Folder locks opened with their password in this session. They live here
  // and never in the file: an unlock must not reach another process on the
  // library, nor outlive a killed one. Each is kept with the hash it was
  // opened under, so a lock set anew on the folder (or on a new folder that
  // took its id) is closed. Every connection of the library reads them
  // through the SQL function vfolder_lock_open(vfolder_id, hash).
  void open_folder_lock(std::int64_t vfolder_id, std::string hash);
  void close_folder_lock(std::int64_t vfolder_id);
  bool folder_lock_open(std::int64_t vfolder_id, std::string_view hash) const;
  // Moves with every open and close, for what is derived from them.
  std::uint64_t folder_locks_version() const { return opened_locks_version_.load(); }
  // Gives a connection this handle did not open (a copy of the library) the
  // same judgement of locks; the handle must outlive it.
  Status share_folder_locks(db::Connection& c) const;

  std::size_t idle_reader_count() const;

  // The file was found damaged while open: from here on no connection of
  // this handle writes to it (a write fails as on a read-only file), nor
  // folds its log into it when it closes.
  void stop_writing();
  bool writing_stopped() const { return writing_stopped_.load(); }

 private:
  Result<std::unique_ptr<db::Connection>> borrow_reader();
  void return_reader(std::unique_ptr<db::Connection> c);

  std::filesystem::path path_;
  WallClock clock_;
  // Before the connections, which read it until they close.
  mutable std::mutex opened_locks_mutex_;
  std::unordered_map<std::int64_t, std::string> opened_locks_;
  std::atomic<std::uint64_t> opened_locks_version_{0};
  std::unique_lock<std::mutex> lock_writer() {
    waiting_writers_.fetch_add(1);
    std::unique_lock lock(writer_mutex_);
    waiting_writers_.fetch_sub(1);
    return lock;
  }

  std::mutex writer_mutex_;
  std::atomic<int> waiting_writers_{0};
  db::Connection writer_;
  mutable std::mutex idle_mutex_;
  std::vector<std::unique_ptr<db::Connection>> idle_readers_;
  std::atomic<bool> writing_stopped_{false};
  mutable std::mutex online_mutex_;
  std::unordered_map<std::int64_t, bool> online_;
  std::mutex folder_work_lock_;
  std::mutex sidecar_write_lock_;
};

// Called between the transactions of a long run of writes. The writer mutex
// is not fair: taken again at once, it would pass over the writers that wait
// for it through the whole run.
void let_waiting_writers_in();

// Creates (mode 0600) or opens the library file, configures the writer, brings
// the schema to version 7 and runs the open-time repairs. An existing file is
// checked first without writing to it: one that is not a library, is of a
// newer version or holds a trigger or view of its own is refused untouched.
// Every connection is defensive and does not trust the schema.
Result<std::shared_ptr<LibraryDb>> open_library(const std::filesystem::path& path, LibraryOptions options = {});

// Creates an empty file that only its owner can read, for a database to be
// written into; false when the path already exists.
Result<bool> create_private_file(const std::filesystem::path& path);

// Registers vfold(x) on a connection (UTF-8, deterministic).
Status register_vfold_function(db::Connection& c);

// Opens a library file that comes from outside only to read it: read-only,
// defensive, schema not trusted. No session opened its locks: all are closed.
Result<db::Connection> open_readonly_source(const std::filesystem::path& path);

// No one step of a query on a library file made elsewhere may take longer.
inline constexpr std::chrono::milliseconds kForeignStepLimit{30'000};

struct ForeignLibrary {
  db::Connection conn;
  std::int64_t version = 0;  // `oldest` to kSchemaVersion
};
// A library file that is not the one open (a merge's source, a file found
// on disk, one to copy in), opened only to read it: refused unless it is a
// library of a schema from `oldest` to this program's, whose tables are all
// tables (a view under a table's name would run a query of the file's
// choosing); and each step of its queries is bounded by kForeignStepLimit,
// or the limit given.
Result<ForeignLibrary> open_foreign_library(const std::filesystem::path& path, std::int64_t oldest = 1,
                                            std::chrono::milliseconds step_limit = kForeignStepLimit);

// Copies a library page for page, as one read snapshot holds it, into an
// empty file made for it, refusing any other; the copy is not synced.
// Writers go on meanwhile.
Status copy_library_snapshot(const std::filesystem::path& from, const std::filesystem::path& into);

// Statement helpers shared by several parts of the library core.
Result<std::int64_t> insert_tag_name_row(db::Connection& c, std::string_view name);
Result<bool> check_import_id_exists(db::Connection& c, std::string import_id);
Result<bool> item_column_exists(db::Connection& c, std::string_view column);
Result<bool> comments_have_source_column(db::Connection& c);

struct IdRestriction {
  std::string clause;                // " AND i.id IN (SELECT value FROM json_each(?1))" or ""
  std::optional<std::string> param;  // "[3,10]"
};
IdRestriction item_id_restriction_clause(const std::optional<std::vector<std::int64_t>>& ids);
std::string quote_sql_identifier(std::string_view ident);
std::string join_ids_json(const std::vector<std::int64_t>& ids);  // "[1,2,3]"

// Plain execution of one statement with its parameters; changed rows.
Result<std::int64_t> execute_with_params(db::Connection& c, std::string_view sql, std::span<const db::Param> params);

}  // namespace marlun
