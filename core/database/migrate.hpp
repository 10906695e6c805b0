#pragma once
// Schema upgrades of a library file to version 8 and the repairs run on every open.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/wall_clock.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// Upgrades and repairs in one write transaction that reads the version
// first. The clock dates the backup taken before an upgrade.
Status migrate_library_schema(db::Connection& writer, const std::filesystem::path& db_path, const WallClock& clock);

// Reads what a file holds without writing to it: its schema version, 0 or
// less for an empty file (a new library). Refused: a version newer than this
// app's, a file that is not a library, and a trigger or view that the schema
// does not make (it would run inside the application's own writes).
Result<std::int64_t> inspect_library_schema(db::Connection& c);

// Runs the upgrade steps above the file's version up to `target` in one
// transaction (no backup, no repairs). Files of older versions are made this
// way in tests.
Status upgrade_schema_to(db::Connection& c, int target);

// VACUUM INTO a fresh folder beside the file, dated by now_ms in UTC:
// backup-<label>-YYYY-MM-DD[-n]/<file name>.
Result<std::filesystem::path> backup_library_file(db::Connection& c, const std::filesystem::path& db_path,
                                                  std::string_view label, std::int64_t now_ms);

// Indexes of items and of their tags that only the program's lists, filters
// and the post-scan passes' queues read, as the schema stores them. A bulk
// writer may drop them and build each again by one sort; every open builds
// the ones that are missing.
struct ItemIndexDefinition {
  std::string_view name, sql;
};
std::span<const ItemIndexDefinition> rebuildable_item_indexes();
// Its statement made to leave an index of that name alone.
std::string create_index_if_missing(const ItemIndexDefinition& ix);

Status repair_import_id_index(db::Connection& c);

using ColumnRename = std::pair<std::string, std::string>;  // (existing name, new name)
Result<std::vector<ColumnRename>> read_table_columns(db::Connection& c, std::string_view table);
Result<std::optional<std::string>> find_legacy_import_id_column(db::Connection& c);
bool is_import_kind_or(std::string_view kind, const std::optional<std::string>& other);

using ColumnInfo = std::pair<std::string, std::string>;  // (name, declared type)
Result<std::optional<ColumnRename>> pick_unique_column(
    const std::vector<ColumnInfo>& columns, std::string_view table, std::string_view target,
    const std::function<bool(std::string_view name, std::string_view type)>& test);

}  // namespace marlun
