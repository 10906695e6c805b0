#pragma once
// The user-ordered shortcuts to virtual folders and smart folders.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

struct QuickAccessKey {
  std::string kind;  // "vfolder" or "smart"
  std::int64_t id = 0;
};

// The folder whose password an entry asks first: the top-most closed lock on
// the way from the top of the tree down to the entry's folder (that folder
// included). Only it is named: the folder list shows it, while the folders
// between it and the entry stay hidden until it is open.
struct QuickAccessLock {
  std::int64_t id = 0;
  std::string name;
  friend bool operator==(const QuickAccessLock&, const QuickAccessLock&) = default;
};

struct QuickAccessEntry {
  std::string kind;
  std::int64_t target_id = 0;
  std::string name;
  std::optional<std::string> icon;           // never set for smart folders
  std::optional<std::string> color;          // never set for smart folders
  std::optional<QuickAccessLock> locked_by;  // virtual folders only
  friend bool operator==(const QuickAccessEntry&, const QuickAccessEntry&) = default;
};

// Entries whose target still exists, in display order, each virtual folder
// with the lock it sits behind.
Result<std::vector<QuickAccessEntry>> list_quick_access_entries(LibraryDb& db);

// Adds (on) or removes (off) the entries of the given targets of one kind, all
// or none, in one writer transaction.
Status update_quick_access(LibraryDb& db, std::string_view kind, std::span<const std::int64_t> target_ids, bool on);

// The same on the caller's connection or transaction; stops at the first failure.
Status set_quick_access_entry(db::Connection& c, std::string_view kind, std::span<const std::int64_t> target_ids,
                              bool on);

// The given keys first (unknown ones ignored), then the rest in their current
// order; positions renumbered from 0.
Status reorder_quick_access_entries(LibraryDb& db, std::span<const QuickAccessKey> keys);

// Row reader of the list statement: kind, target_id, name, icon, color.
std::optional<QuickAccessEntry> next_quick_access_row(db::Statement& st, RowError& error);

}  // namespace marlun
