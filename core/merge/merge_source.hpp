#pragma once
// The other library file of a merge, opened only to read it, and the paged
// query that reads its items in one column layout whatever its schema age.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

struct MergeSource {
  db::Connection conn;
  std::int64_t version = 0;    // 3 to 7
  std::filesystem::path path;  // canonical: the file conn holds
};

// Refuses the target itself (by canonical path), a file that is not a
// library, one too old to read and one newer than this application.
Result<MergeSource> open_merge_source(LibraryDb& target, const std::filesystem::path& source);

// "SELECT COUNT(*) FROM <table>"; the table is a constant of the program.
Result<std::uint64_t> count_table_rows(db::Connection& c, std::string_view table);

// The select list after "id, folder_id": the companion link, then the known
// item columns, older names read under the current ones and missing columns
// as NULL (0 for the three counters).
Result<std::string> build_source_item_columns(db::Connection& c);
// The same columns one expression each, those of the table read through
// `table` ("s." or empty): the companion link first, then kSourceItemColumns.
Result<std::vector<std::string>> build_source_item_reads(db::Connection& c, std::string_view table);
// One page: the parameter is the id after which to read.
Result<std::string> build_source_item_select(MergeSource& source);
// The same page with only what places, matches and indexes a row (ids,
// folder, companion link, path, name, title, note, link, rating, label and
// import id) and the other values the merge checks (size, sides, duration);
// the other columns read as NULL.
Result<std::string> build_source_item_outline_select(MergeSource& source);
// One whole row by id, the parameter.
Result<std::string> build_source_item_by_id(MergeSource& source);

}  // namespace marlun
