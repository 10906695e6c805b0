#pragma once
// The culling settings and the stored per-item analyses, in tables that are
// created on first use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

struct CullAnalysisRow {
  std::int64_t item_id = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::string models;
  std::string facts_json;
  std::optional<db::Blob> embedding;
  friend bool operator==(const CullAnalysisRow&, const CullAnalysisRow&) = default;
};

Status ensure_cull_tables(LibraryDb& db);

Result<std::optional<std::string>> get_cull_settings_json(LibraryDb& db, std::string_view scope);
// The text must be one valid JSON value; it is stored as given.
Status set_cull_settings_json(LibraryDb& db, std::string_view scope, std::string_view settings_json);

// All rows or none; rows of items that no longer exist are passed over.
Status save_cull_analysis(LibraryDb& db, std::span<const CullAnalysisRow> rows);
// Only the analysed items of the list appear in the result.
Result<std::unordered_map<std::int64_t, CullAnalysisRow>> load_cull_analyses(LibraryDb& db,
                                                                             std::span<const std::int64_t> item_ids);

}  // namespace marlun
