#include "core/database/change_tracker.hpp"

#include <cstring>

namespace marlun {

namespace {

Result<std::int64_t> data_version(db::Connection& c) {
  // This value moves when another connection commits, not on this connection's own commits. Values
  // compare only within one connection, so it has to be read on the writer each time.
  auto st = TRY(c.prepare_cached("PRAGMA data_version"));
  return st.query_row([](db::Row r) { return r.i64(0); });
}

std::int64_t item_column(sqlite3* db, bool old_row, int column) {
  sqlite3_value* v = nullptr;
  const int rc = old_row ? sqlite3_preupdate_old(db, column, &v) : sqlite3_preupdate_new(db, column, &v);
  // -1 stands for no item; on_row passes over negative ids.
  if (rc != SQLITE_OK || v == nullptr || sqlite3_value_type(v) != SQLITE_INTEGER) return -1;
  return sqlite3_value_int64(v);
}

// The column that names the item in each membership table, in declared order.
int item_id_column(const char* table) {
  if (std::strcmp(table, "item_tags") == 0) return 0;
  if (std::strcmp(table, "vfolder_items") == 0) return 1;
  if (std::strcmp(table, "comments") == 0) return 1;
  return -1;
}

void preupdate(void* self, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64 old_key,
               sqlite3_int64 new_key) {
  if (std::strcmp(schema, "main") != 0) return;
  auto* tracker = static_cast<ChangeTracker*>(self);
  // An UPDATE has both sides, so a comment moved from item 4 to item 7 marks both items.
  const bool has_old = op != SQLITE_INSERT;
  const bool has_new = op != SQLITE_DELETE;
  if (std::strcmp(table, "items") == 0) {
    tracker->on_row(table, has_old ? old_key : -1, has_new ? new_key : -1);
    return;
  }
  const int column = item_id_column(table);
  if (column >= 0) {
    tracker->on_row(table, has_old ? item_column(db, true, column) : -1, has_new ? item_column(db, false, column) : -1);
    return;
  }
  tracker->on_row(table, -1, -1);
}

}  // namespace

Result<std::unique_ptr<ChangeTracker>> ChangeTracker::attach(std::shared_ptr<LibraryDb> db) {
  std::unique_ptr<ChangeTracker> t(new ChangeTracker(db));
  TRY_VOID(db->write([&](db::Connection& c) -> Status {
    // The hook keeps a raw pointer to the tracker, which stays valid as the unique_ptr moves
    // because the object itself stays put on the heap.
    sqlite3_preupdate_hook(c.handle(), preupdate, t.get());
    t->data_version_ = TRY(data_version(c));
    return {};
  }));
  return t;
}

ChangeTracker::~ChangeTracker() {
  db_->write([&](db::Connection& c) {
    // Taken off before the members go, since a later write would otherwise call into a destroyed
    // tracker.
    sqlite3_preupdate_hook(c.handle(), nullptr, nullptr);
    return 0;
  });
}

void ChangeTracker::on_row(const char* table, std::int64_t old_item, std::int64_t new_item) {
  std::lock_guard lock(mutex_);
  if (std::strcmp(table, "tags") == 0) {
    pending_.tags = true;
  } else if (std::strcmp(table, "vfolders") == 0 || std::strcmp(table, "vfolder_locks") == 0) {
    pending_.vfolders = true;
  } else if (std::strcmp(table, "folders") == 0) {
    pending_.folders = true;
  } else if (std::strncmp(table, "items_fts", 9) == 0) {
    // The full-text table's own storage: every write to it lands here.
    pending_.search = true;
  } else if (!pending_.too_many_items) {
    if (old_item >= 0) pending_.items.insert(old_item);
    if (new_item >= 0) pending_.items.insert(new_item);
    // Past the limit a flag replaces the ids, and further ones are ignored until the next take or
    // reset.
    if (pending_.items.size() > kMaxTrackedItems) {
      pending_.too_many_items = true;
      pending_.items = {};
    }
  }
}

void TrackedChanges::merge(const TrackedChanges& more) {
  if (!too_many_items) items.insert(more.items.begin(), more.items.end());
  too_many_items |= more.too_many_items;
  // Once either side has given up its ids, the other side's would be only part of the changes, so
  // none are kept.
  if (too_many_items) items = {};
  tags |= more.tags;
  vfolders |= more.vfolders;
  folders |= more.folders;
  search |= more.search;
  other_connection |= more.other_connection;
}

void ChangeTracker::reset_locked(db::Connection& writer) {
  std::lock_guard lock(mutex_);
  pending_ = TrackedChanges{};
  auto v = data_version(writer);
  // After a failed read, -1 makes the next successful one differ, so that take reports another
  // connection.
  data_version_ = v ? *v : -1;
}

TrackedChanges ChangeTracker::take_locked(db::Connection& writer) {
  std::lock_guard lock(mutex_);
  TrackedChanges out = std::move(pending_);
  pending_ = TrackedChanges{};
  auto v = data_version(writer);
  // An unreadable version also counts as a change from elsewhere, and the old value is kept for
  // the next comparison.
  if (!v || *v != data_version_) out.other_connection = true;
  if (v) data_version_ = *v;
  return out;
}

}  // namespace marlun
