#pragma once
// How one source row meets the target: where it goes, the item already there
// that it finds, the rules that bring its values over to that item, and the
// insert of a new one. Shared by the ways a page takes its rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun::merge_rows {

const std::string* text_of(const db::SqlValue& v);
std::string_view text_or_empty(const db::SqlValue& v);

struct TargetItem {
  std::int64_t id = 0;
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::string note;
  std::string url;
  std::optional<std::string> title;
  std::optional<std::int64_t> companion_of;
};

// Statements without parameters that every row runs, prepared once.
Status run_cached(db::Connection& c, std::string_view sql);

// True when a rule changed the item.
Result<bool> apply_merge_rules(db::Connection& c, const TargetItem& t, const SourceItemRow& row);

// What one page reads of the target more than once; nothing else writes
// while the page holds the writer lock.
struct PageLookups {
  std::unordered_map<std::int64_t, std::string> folder_paths;
  std::unordered_map<std::int64_t, std::string> tag_names;
  // The virtual folders a lock of the target hides, closed or opened for
  // now: the locked ones and all below them. No page adds a lock or a folder.
  std::optional<std::unordered_set<std::int64_t>> locked_folders;
};

Result<const std::string*> folder_path_of(db::Connection& c, PageLookups& seen, std::int64_t folder_id);
Result<const std::string*> tag_name_of(db::Connection& c, PageLookups& seen, std::int64_t tag_id);

// 1 when nothing is at the path under a folder that is there, else 0: a
// folder not there at all is offline (a drive not plugged in, a library
// merged from another computer), and its items count as present, as those
// of any folder gone offline do, until a scan of the folder says otherwise.
std::int64_t missing_under(const std::string& folder_path, const std::string& rel_path);
// The same at the item's place on disk.
Result<std::int64_t> missing_flag(db::Connection& c, PageLookups& seen, std::int64_t folder_id,
                                  const std::string& rel_path);
// Import ids are unique among the target's items.
Result<bool> import_id_taken(db::Connection& c, const std::string& import_id);
// The row inserted at its place, with its missing flag looked up and an
// import id that another item holds dropped; the new item's id.
Result<std::int64_t> insert_new_item(db::Connection& c, PageLookups& seen, std::int64_t folder_id, SourceItemRow& row,
                                     const std::string& rel_path, const std::string& key);

// Where a row goes in the target; refused without a write.
struct Placement {
  std::int64_t folder = 0;
  std::string rel;  // with the folder's prefix
  std::string key;
};

Result<Placement> place_row(const SourceItemRow& row, const MergeState& state);
// The flag looked up beside the writer while the item's folder still has
// the path it was looked under; otherwise looked up now.
Result<std::int64_t> checked_missing_flag(db::Connection& c, PageLookups& seen, const MergeDiskChecks* disk,
                                          std::int64_t source_id, const Placement& place);
// The target's item at the place, by path key or else by relative path.
Result<std::optional<TargetItem>> find_target(db::Connection& c, const Placement& place);

// Fails when a folder that the merge maps source folders into is no longer
// in the target: another program removed it, and with it what the merge had
// put there, so the merge's ids of those items would point at others.
Status check_merge_folders(db::Connection& c, const MergeState& state);

// Whether a lock of the target, closed or opened for now, hides the item.
Result<bool> hidden_by_a_lock(db::Connection& c, PageLookups& seen, std::int64_t item);

// What a row does to the target.
enum class RowFate {
  Add,         // no item is at its place: a new one
  Merge,       // the item there takes what it lacks
  LinkOnly,    // hidden by a source lock, at an item a lock hides here too: only linked into the copied folders
  LeaveAlone,  // hidden by a source lock, at a visible item: nothing hidden shows through it
};

// The one decision of every way a page takes its rows, from the item found
// at the row's place; `hidden`: a lock of the source hides the row.
Result<RowFate> decide_row(db::Connection& c, PageLookups& seen, bool hidden, const std::optional<TargetItem>& found);

}  // namespace marlun::merge_rows
