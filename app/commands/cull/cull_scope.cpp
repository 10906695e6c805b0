/*
 * Decides which photos a cull covers. list_folder_items_for_cull reads a folder's rows in one
 * query, filters them by subfolder in code through in_cull_scope, and joins the surviving files
 * into items with their companions. Paths are compared component by component, so extra slashes do
 * not matter.
 */
#include "app/commands/cull/cull_scope.hpp"

#include <ranges>

#include "core/database/folder_locks.hpp"

namespace marlun::app {

namespace {

// Ends inside the WHERE clause so that the lock condition can be appended with AND. The column
// order is fixed by the numbered reads in list_folder_items_for_cull.
constexpr std::string_view kScopeSql =
    "SELECT i.id, f.path, i.rel_path, i.ext, i.size, i.mtime_ms FROM items i JOIN folders f ON f.id=i.folder_id\n"
    " WHERE i.folder_id=?1 AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL";

// The non-empty components between "/".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  for (auto part : std::views::split(path, '/')) {
    std::string_view p(part.begin(), part.end());
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

// "a/b/c.jpg" gives "a/b"; a file directly in the folder gives an empty parent.
std::string_view parent_of(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel_path.substr(0, slash);
}

std::string join_path(std::string_view folder, std::string_view rel) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return out;
}

}  // namespace

// Returns a view into the argument, so the caller's text must outlive it.
std::string_view trim_sub_path(std::string_view sub_path) {
  while (!sub_path.empty() && sub_path.front() == '/') sub_path.remove_prefix(1);
  while (!sub_path.empty() && sub_path.back() == '/') sub_path.remove_suffix(1);
  return sub_path;
}

// With scope "2024", the parent "2024/may" matches only when recursive, and "2024-old" never does,
// because whole components are compared. An empty scope means the entire folder when recursive,
// else just the files at its top.
bool in_cull_scope(std::string_view parent, std::string_view sub_path, bool recursive) {
  const auto scope = components(trim_sub_path(sub_path));
  const auto here = components(parent);
  if (scope.empty()) return recursive || here.empty();
  if (recursive) return here.size() >= scope.size() && std::ranges::equal(scope, here | std::views::take(scope.size()));
  return std::ranges::equal(scope, here);
}

Result<std::vector<CullItem>> list_folder_items_for_cull(LibraryDb& db, std::int64_t folder_id,
                                                         std::string_view sub_path, bool recursive) {
  const std::string_view scope = trim_sub_path(sub_path);
  auto rows = TRY(db.read([&](db::Connection& c) -> Result<std::vector<CullFile>> {
    std::string sql(kScopeSql);
    // The exclusion is added only when some folder is locked; otherwise the plain query runs.
    if (TRY(has_locked_folders(c))) {
      sql += " AND ";
      sql += LOCK_EXCLUSION_SQL;
    }
    auto st = TRY(c.prepare(sql));
    TRY_VOID(st.bind_args(folder_id));
    std::vector<CullFile> out;
    auto listed = TRY(st.collect([&](db::Row r) -> Result<std::optional<CullFile>> {
      const std::int64_t id = TRY(r.i64(0));
      const std::string folder = TRY(r.text(1));
      const std::string rel = TRY(r.text(2));
      // Out-of-scope rows yield an empty value, which the loop below drops.
      if (!in_cull_scope(parent_of(rel), scope, recursive)) return std::optional<CullFile>();
      CullFile f;
      f.id = id;
      f.path = join_path(folder, rel);
      f.ext = TRY(r.text(3));
      f.size = TRY(r.i64(4));
      f.mtime_ms = TRY(r.i64(5));
      return std::optional<CullFile>(std::move(f));
    }));
    for (auto& f : listed)
      if (f) out.push_back(std::move(*f));
    return out;
  }));
  // Grouping sees only files that passed the filter, so a file outside the scope cannot become a
  // companion here.
  return group_companion_files(std::move(rows));
}

}  // namespace marlun::app
