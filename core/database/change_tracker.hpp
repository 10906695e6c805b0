#pragma once
// Watches what the library's writer connection changes, row by row, for
// in-memory copies of the items that must follow every committed change.
// Changes of other connections (another process, or this one's readers) are
// not seen row by row; they show as a moved PRAGMA data_version, which asks
// for a full re-read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// What changed since the last take(): items by id, and the small tables whose
// rows moved.
struct TrackedChanges {
  std::unordered_set<std::int64_t> items;  // items, item_tags, vfolder_items and comments rows of these items
  bool too_many_items = false;             // past kMaxTrackedItems: `items` stopped growing; re-read everything
  bool tags = false;                       // the tags table
  bool vfolders = false;                   // vfolders or vfolder_locks
  bool folders = false;                    // the folders table
  bool search = false;                     // the full-text table (items, tags and comments all rewrite it)
  bool other_connection = false;           // PRAGMA data_version moved: re-read everything
  bool empty() const {
    return items.empty() && !too_many_items && !tags && !vfolders && !folders && !search && !other_connection;
  }
  // Adds `more` to these changes.
  void merge(const TrackedChanges& more);
};

// Beyond this many changed items a full re-read is cheaper than row by row.
inline constexpr std::size_t kMaxTrackedItems = 20000;

class ChangeTracker {
 public:
  // Installs the hooks on the writer connection; they stay until destruction.
  static Result<std::unique_ptr<ChangeTracker>> attach(std::shared_ptr<LibraryDb> db);
  ~ChangeTracker();
  ChangeTracker(const ChangeTracker&) = delete;
  ChangeTracker& operator=(const ChangeTracker&) = delete;

  // Runs f(db::Connection& writer, TrackedChanges) with the writer's mutex
  // held and no transaction open on it, so what f reads through the writer is
  // exactly the committed state the changes lead to. The changes are taken
  // (cleared). Returns nullopt without calling f while the writer is inside
  // a transaction that spans calls.
  template <class F>
  auto take(F&& f) -> std::optional<std::invoke_result_t<F, db::Connection&, TrackedChanges>> {
    return db_->write(
        [&](db::Connection& c) -> std::optional<std::invoke_result_t<F, db::Connection&, TrackedChanges>> {
          if (!sqlite3_get_autocommit(c.handle())) return std::nullopt;
          TrackedChanges changes = take_locked(c);
          return f(c, std::move(changes));
        });
  }

  // Forgets every change so far and records the data_version now; called with
  // the writer's mutex held (inside LibraryDb::write) right before a full read.
  void reset_locked(db::Connection& writer);

  // Called by the hooks.
  void on_row(const char* table, std::int64_t old_item, std::int64_t new_item);

 private:
  explicit ChangeTracker(std::shared_ptr<LibraryDb> db) : db_(std::move(db)) {}
  TrackedChanges take_locked(db::Connection& writer);

  std::shared_ptr<LibraryDb> db_;
  std::mutex mutex_;
  TrackedChanges pending_;
  std::int64_t data_version_ = -1;
};

}  // namespace marlun
