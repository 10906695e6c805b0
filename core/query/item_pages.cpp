/*
 * Reads pages of items in a fixed sort order and answers the free-text name search. The statement
 * texts come from a table filled on first use; both page functions go through read_page, which
 * picks a text, binds folder, limit and offset, and collects the rows. They differ in one flag,
 * whether items hidden by locked folders are left out. The search instead builds an ItemQuery and
 * hands it to the general query code.
 */
#include "core/query/item_pages.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/query/indexed_pages.hpp"
#include "core/query/query.hpp"
#include "core/text/text_fold.hpp"

namespace marlun {

namespace {

// Holds only while random is the last enumerator and the values run from 0; a field with a higher
// value would index past the table below.
constexpr std::size_t kSortFieldCount = static_cast<std::size_t>(SortField::random) + 1;

// Bare expressions, so that the sorts that have an index on items read rows
// in index order instead of sorting the whole library.
const char* page_sort_expression(SortField field) {
  switch (field) {
    case SortField::name:
      return "i.name COLLATE NOCASE";
    case SortField::dateAdded:
      return "i.added_at_ms";
    case SortField::dateModified:
      return "i.mtime_ms";
    case SortField::dateCreated:
      return "COALESCE(i.created_ms, i.mtime_ms)";
    case SortField::size:
      return "i.size";
    case SortField::rating:
      return "i.rating";
    case SortField::extension:
      return "i.ext";
    case SortField::dimensions:
      return "(COALESCE(i.width,0) * COALESCE(i.height,0))";
    case SortField::title:
      return "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE";
    case SortField::duration:
      return "COALESCE(i.duration_ms,0)";
    case SortField::random:
      return "i.id";  // a page has no seed
  }
  return "i.id";
}

}  // namespace

// One statement text per sort field, direction and whether hidden items are
// left out, built once.
const std::string& item_page_sql(SortField field, bool asc, bool leave_hidden_out) {
  // A function-local static is initialised once, even when several threads call, and lives until
  // the program ends, so the returned references stay valid.
  static const auto texts = [] {
    std::array<std::string, kSortFieldCount * 4> t;
    for (std::size_t f = 0; f < kSortFieldCount; ++f) {
      for (int a = 0; a < 2; ++a) {
        for (int h = 0; h < 2; ++h) {
          const char* dir = a ? "ASC" : "DESC";
          // The slot is (field * 2 + asc) * 2 + hidden, as in the final return: field value 2,
          // ascending, hidden left out gives (2 * 2 + 1) * 2 + 1 = 11. ?1 appears twice but is
          // bound once, and a null there switches the folder test off.
          t[(f * 2 + static_cast<std::size_t>(a)) * 2 + static_cast<std::size_t>(h)] = fmt::format(
              "SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id\n"
              "             WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL\n"
              "               AND (?1 IS NULL OR i.folder_id=?1){}\n"
              "             ORDER BY {} {}, i.id {} LIMIT ?2 OFFSET ?3",
              ITEM_ROW_COLUMNS, h ? fmt::format("\n               AND {}", LOCK_EXCLUSION_SQL) : std::string(),
              page_sort_expression(static_cast<SortField>(f)), dir, dir);
        }
      }
    }
    return t;
  }();
  return texts[(static_cast<std::size_t>(field) * 2 + (asc ? 1 : 0)) * 2 + (leave_hidden_out ? 1 : 0)];
}

namespace {

Result<std::vector<ItemRow>> read_page(LibraryDb& db, std::optional<std::int64_t> folder_id, SortField sort, bool asc,
                                       std::int64_t offset, std::int64_t limit, bool leave_hidden_out) {
  return db.read([&](db::Connection& c) -> Result<std::vector<ItemRow>> {
    // The lock check runs only when the caller wants hidden items out; if it finds no locked
    // folder, the text without the lock condition is used.
    const bool hidden = leave_hidden_out && TRY(has_locked_folders(c));
    auto st = TRY(c.prepare_cached(item_page_sql(sort, asc, hidden)));
    // SQLite reads a negative LIMIT as no limit, so without the clamp -1 would return the whole
    // list instead of no rows.
    TRY_VOID(st.bind_args(folder_id, std::max<std::int64_t>(limit, 0), std::max<std::int64_t>(offset, 0)));
    return collect_item_rows(st);
  });
}

}  // namespace

Result<std::vector<ItemRow>> list_item_rows_page(LibraryDb& db, std::optional<std::int64_t> folder_id, SortField sort,
                                                 bool asc, std::int64_t offset, std::int64_t limit) {
  return read_page(db, folder_id, sort, asc, offset, limit, false);
}

Result<std::vector<ItemRow>> list_shown_item_rows_page(LibraryDb& db, std::optional<std::int64_t> folder_id,
                                                       SortField sort, bool asc, std::int64_t offset,
                                                       std::int64_t limit) {
  return read_page(db, folder_id, sort, asc, offset, limit, true);
}

Result<std::vector<ItemRow>> search_item_rows(LibraryDb& db, std::string_view text, std::int64_t limit) {
  return search_item_rows(nullptr, db, text, limit);
}

Result<std::vector<ItemRow>> search_item_rows(ItemIndex* index, LibraryDb& db, std::string_view text,
                                              std::int64_t limit) {
  // Without a letter or digit there is no search term, so nothing can match.
  const std::string folded = fold_search_text(text);
  if (!FtsPrefixTerms(folded).next()) return std::vector<ItemRow>{};
  // The filter takes the text as given; the folded copy served only the check above.
  ItemQuery query;
  query.scope = Scope{Scope::All{}};
  query.filter.search = std::string(text);
  query.sort = SortField::name;
  query.asc = true;
  return query_item_rows(index, db, query, 0, limit);
}

}  // namespace marlun
