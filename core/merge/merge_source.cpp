/*
 * Opens the source library and builds the SQL that reads its items in one fixed column order,
 * whatever columns the file has. build_source_item_reads looks at the table and gives one
 * expression per column; the page, outline and single-row selects are all assembled from that
 * list. They differ in which columns they really read and in how they pick rows, but a value sits
 * at the same position in each.
 */
#include "core/merge/merge_source.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/database/folders.hpp"
#include "core/database/migrate.hpp"
#include "core/database/row_readers.hpp"
#include "core/merge/merge_types.hpp"
#include "core/paths/paths.hpp"

namespace marlun {

Result<MergeSource> open_merge_source(LibraryDb& target, const std::filesystem::path& source) {
  const std::filesystem::path canon = TRY(canonicalize_plain_path(source));
  // Both paths are canonical here, so another spelling of the target's own path is refused too.
  if (auto mine = canonicalize_plain_path(target.path()); mine && paths_equal(mine->native(), canon.native()))
    return fail(CoreError::invalid_argument("same library"));
  // Versions before 3 keep their items under other names.
  ForeignLibrary file = TRY(open_foreign_library(canon, 3));
  MergeSource out;
  out.conn = std::move(file.conn);
  out.path = canon;
  out.version = file.version;
  return out;
}

Result<std::uint64_t> count_table_rows(db::Connection& c, std::string_view table) {
  const std::int64_t n = TRY(c.query_scalar<std::int64_t>(fmt::format("SELECT COUNT(*) FROM {}", table)));
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

// Entry 0 is the companion link and entry i + 1 belongs to kSourceItemColumns[i]. The callers
// index by that offset, so every column must add exactly one expression, even when the table lacks
// it.
Result<std::vector<std::string>> build_source_item_reads(db::Connection& c, std::string_view table) {
  auto st = TRY(c.prepare("SELECT name FROM pragma_table_info('items')"));
  const auto names = TRY(collect_text_column(st));
  const std::unordered_set<std::string> have(names.begin(), names.end());
  const auto renames = TRY(read_table_columns(c, "items"));
  std::vector<std::string> out;
  out.reserve(kSourceItemColumns.size() + 1);
  out.push_back(have.contains("companion_of") ? fmt::format("{}companion_of", table) : "NULL");
  for (std::string_view col : kSourceItemColumns) {
    if (have.contains(std::string(col))) {
      out.push_back(fmt::format("{}{}", table, col));
      continue;
    }
    // Only a column missing under its current name gets here; if the table holds it under an older
    // name, that one is read in its place.
    const ColumnRename* older = nullptr;
    for (const auto& r : renames)
      if (r.second == col) older = &r;
    if (older)
      out.push_back(fmt::format("{}{}", table, quote_sql_identifier(older->first)));
    else if (col == "exif_checked" || col == "read_failures" || col == "media_checked")
      out.push_back("0");
    else
      out.push_back("NULL");
  }
  return out;
}

Result<std::string> build_source_item_columns(db::Connection& c) {
  const auto reads = TRY(build_source_item_reads(c, ""));
  std::string out = reads[0];
  for (std::size_t i = 0; i < kSourceItemColumns.size(); ++i) {
    const std::string_view col = kSourceItemColumns[i];
    out += ", ";
    out += reads[i + 1];
    // Anything but the bare column name gets an alias, as in "0 AS media_checked", so the result
    // columns carry the current names in files of any age.
    if (reads[i + 1] != col) out += fmt::format(" AS {}", col);
  }
  return out;
}

Result<std::string> build_source_item_select(MergeSource& source) {
  const std::string columns = TRY(build_source_item_columns(source.conn));
  // Pages continue from an id, not an offset: the caller passes the last id it read, and the
  // ascending order makes the next page start right after it.
  return fmt::format("SELECT id, folder_id, {} FROM items WHERE id>? ORDER BY id LIMIT {}", columns, kMergePageSize);
}

Result<std::string> build_source_item_outline_select(MergeSource& source) {
  namespace si = source_item;
  // What the merge rules read, and every value the merge checks.
  constexpr std::size_t kept[] = {si::kRelPath,  si::kName,       si::kRating,      si::kLabel,
                                  si::kTitle,    si::kNote,       si::kUrl,         si::kImportId,
                                  si::kFileSize, si::kPixelWidth, si::kPixelHeight, si::kDurationMs};
  const auto reads = TRY(build_source_item_reads(source.conn, ""));
  std::string columns = reads[0];
  for (std::size_t i = si::kFirstColumn; i < si::kWidth; ++i) {
    columns += ", ";
    // A column left out still yields NULL in its place, so the source_item indexes fit outline
    // rows and whole rows alike.
    columns += std::ranges::find(kept, i) != std::end(kept) ? reads[i - si::kFirstColumn + 1] : "NULL";
  }
  return fmt::format("SELECT id, folder_id, {} FROM items WHERE id>? ORDER BY id LIMIT {}", columns, kMergePageSize);
}

Result<std::string> build_source_item_by_id(MergeSource& source) {
  const std::string columns = TRY(build_source_item_columns(source.conn));
  return fmt::format("SELECT id, folder_id, {} FROM items WHERE id=?", columns);
}

}  // namespace marlun
