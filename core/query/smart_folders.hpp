#pragma once
// Smart folders and their groups, stored with their rule trees.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/query/smart_rules.hpp"
#include "core/records/library_rows.hpp"

namespace marlun {

using records::SmartFolderRow;

Result<std::vector<SmartFolderRow>> load_smart_folders(LibraryDb& db);
Result<SmartFolderRow> insert_smart_folder(LibraryDb& db, std::optional<std::int64_t> parent_id,
                                           const std::string& name, bool is_group,
                                           const std::optional<SmartNode>& rules);
// The same insert inside the caller's transaction on the writer connection,
// with the same checks and texts; the new folder's id. now_ms stamps it.
Result<std::int64_t> insert_smart_folder(db::Connection& c, std::optional<std::int64_t> parent_id,
                                         const std::string& name, bool is_group, const std::optional<SmartNode>& rules,
                                         std::int64_t now_ms);
// The first row with the id, or none; the list is taken over, so the row
// found is moved out rather than copied.
std::optional<SmartFolderRow> find_smart_folder_record(std::vector<SmartFolderRow> rows, std::int64_t id);
Status update_smart_folder_row(LibraryDb& db, std::int64_t id, const std::optional<std::string>& name,
                               const std::optional<SmartNode>& rules);
Status move_smart_folder_row(LibraryDb& db, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t index);
Status delete_smart_folder_row(LibraryDb& db, std::int64_t id);
// Items a tree selects before it is saved; hidden items are not counted.
Result<std::int64_t> count_smart_rule_matches(LibraryDb& db, const SmartNode& rules);

}  // namespace marlun
