/*
 * Turns chosen item ids into planned photos in two stages. load_twin_candidates reads the chosen
 * items, hides the locked ones, and gathers for each visible one the files that share its folder,
 * directory and stem. plan_proof_photos then groups each directory's files with
 * group_companion_files, keeps the groups that hold a chosen item and lists them in the order of
 * the ids. Locks are checked twice, since the files found beside a chosen item are not known at
 * the first check.
 */
#include "core/proof/planning.hpp"

#include <set>
#include <tuple>
#include <unordered_set>

#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// The last column is the base of ChosenItem::visible. A missing, trashed or companion row still
// comes back, with the flag off, since the planning handles it apart from an unknown id.
constexpr std::string_view kChosenItemsSql =
    "SELECT i.id, i.folder_id, f.path, i.rel_path, i.name, i.ext, i.size, i.mtime_ms,\n"
    "                        (i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL)\n"
    "                   FROM items i JOIN folders f ON f.id=i.folder_id\n"
    "                  WHERE i.id IN (SELECT value FROM json_each(?1))";

// The "+" before folder_id is deliberate: without it SQLite walks
// the whole folder by idx_items_folder (folder_id, missing) for every stem,
// thousands of rows a query, where the NOCASE name index finds the few
// names of the stem in the library.
constexpr std::string_view kSameStemSql =
    "SELECT id, rel_path, name, ext, size, mtime_ms FROM items\n"
    "                  WHERE name >= ?1 COLLATE NOCASE AND name < ?2 COLLATE NOCASE AND +folder_id=?3\n"
    "                    AND missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL";

PlannedFile file_of(const ChosenItem& item) {
  return PlannedFile{item.path, item.ext, item.id, item.size, item.mtime_ms};
}

}  // namespace

std::string proof_directory_of(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(rel_path.substr(0, slash));
}

std::string proof_file_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

Result<TwinCandidates> load_twin_candidates(db::Connection& c, const std::string& ids_json) {
  TwinCandidates out;
  {
    auto st = TRY(c.prepare_cached(kChosenItemsSql));
    TRY_VOID(st.bind_args(ids_json));
    auto rows = TRY(st.collect([](db::Row r) -> Result<ChosenItem> {
      ChosenItem item;
      item.id = TRY(r.i64(0));
      item.folder_id = TRY(r.i64(1));
      item.folder_path = TRY(r.text(2));
      item.rel_path = TRY(r.text(3));
      item.name = TRY(r.text(4));
      item.ext = lowercase_text(TRY(r.text_view(5)));
      item.size = TRY(r.i64(6));
      item.mtime_ms = TRY(r.i64(7));
      item.visible = TRY(r.flag(8));
      item.path = join_item_path(item.folder_path, item.rel_path);
      return item;
    }));
    std::vector<std::int64_t> ids;
    ids.reserve(rows.size());
    for (const auto& item : rows) ids.push_back(item.id);
    // A picture the user cannot see never reaches a client, nor stands behind one.
    const auto locked = TRY(find_locked_item_ids(c, ids));
    for (auto& item : rows) {
      if (locked.contains(item.id)) item.visible = false;
      const std::int64_t id = item.id;
      out.chosen.insert_or_assign(id, std::move(item));
    }
  }
  auto same_stem = TRY(c.prepare_cached(kSameStemSql));
  // Marks the stems already searched, so chosen IMG_1.jpg and IMG_1.raw in one directory cost one
  // query, not two.
  std::set<std::tuple<std::int64_t, std::string, std::string>> handled;
  std::vector<std::pair<std::int64_t, std::string>> added_keys;  // where same-stem rows went, by id
  std::vector<std::int64_t> added_ids;
  for (const auto& [id, item] : out.chosen) {
    if (!item.visible) continue;
    std::string dir = proof_directory_of(item.rel_path);
    const std::string stem = proof_file_stem(item.name);
    auto key = std::make_pair(item.folder_id, dir);
    auto& files = out.directories[key];
    // This comes before the handled test, so a visible chosen item is in its directory's map even
    // when its stem was searched already.
    files.insert_or_assign(id, file_of(item));
    std::string folded = lowercase_text(stem);
    if (!handled.emplace(item.folder_id, dir, folded).second) continue;
    // "/" comes right after "." in ASCII, so the range holds just the names that start with the
    // stem and a dot: for IMG_1 it takes IMG_1.jpg and leaves out IMG_10.jpg, as "0" sorts after
    // "/".
    TRY_VOID(same_stem.bind_args(stem + ".", stem + "/", item.folder_id));
    for (;;) {
      const bool has = TRY(same_stem.step());
      if (!has) break;
      const db::Row r = same_stem.row();
      const std::int64_t row_id = TRY(r.i64(0));
      const std::string_view rel_path = TRY(r.text_view(1));
      // The query narrows by folder only, so a file of the same name in another directory falls
      // out here.
      if (proof_directory_of(rel_path) != dir) continue;
      // The range also lets in IMG_1.edit.jpg, whose stem is IMG_1.edit and not IMG_1.
      if (lowercase_text(proof_file_stem(TRY(r.text_view(2)))) != folded) continue;
      if (files.contains(row_id)) continue;
      PlannedFile f{join_item_path(item.folder_path, rel_path), lowercase_text(TRY(r.text_view(3))), row_id,
                    TRY(r.i64(4)), TRY(r.i64(5))};
      files.emplace(row_id, std::move(f));
      added_keys.push_back(key);
      added_ids.push_back(row_id);
    }
    // The one statement is bound again for the next stem, so its finished run is reset first.
    same_stem.reset();
  }
  // Files found beside the chosen ones that a closed lock hides drop out again.
  const auto locked = TRY(find_locked_item_ids(c, added_ids));
  if (!locked.empty())
    for (std::size_t k = 0; k < added_ids.size(); ++k)
      if (locked.contains(added_ids[k])) out.directories[added_keys[k]].erase(added_ids[k]);
  return out;
}

Result<std::vector<PlannedPhoto>> plan_proof_photos(LibraryDb& db, std::span<const std::int64_t> item_ids) {
  const std::string ids_json = join_ids_json(std::vector<std::int64_t>(item_ids.begin(), item_ids.end()));
  TwinCandidates candidates = TRY(db.read([&](db::Connection& c) { return load_twin_candidates(c, ids_json); }));

  std::vector<PlannedPhoto> kept;
  std::unordered_map<std::int64_t, std::size_t> photo_of;  // member id -> index in kept
  for (auto& [key, files] : candidates.directories) {
    std::vector<PlannedFile> list;
    list.reserve(files.size());
    for (auto& [id, f] : files) list.push_back(std::move(f));
    for (PlannedPhoto& photo : group_companion_files(std::move(list))) {
      // A group counts when its primary or any companion was asked for, so choosing a twin brings
      // in the whole picture.
      bool chosen = candidates.chosen.contains(photo.primary.id);
      for (const auto& t : photo.companions) chosen = chosen || candidates.chosen.contains(t.id);
      if (!chosen) continue;
      const std::size_t index = kept.size();
      photo_of.emplace(photo.primary.id, index);
      for (const auto& t : photo.companions) photo_of.emplace(t.id, index);
      kept.push_back(std::move(photo));
    }
  }

  std::vector<PlannedPhoto> out;
  std::unordered_set<std::size_t> listed;
  std::unordered_set<std::int64_t> alone;
  for (const std::int64_t id : item_ids) {
    if (auto it = photo_of.find(id); it != photo_of.end()) {
      // Members of one group share an index, so ids 7 and 8 of one picture yield it once, at
      // whichever comes first.
      if (listed.insert(it->second).second) out.push_back(kept[it->second]);
    } else if (auto chosen = candidates.chosen.find(id); chosen != candidates.chosen.end()) {
      // An id that was found but is in no kept group, such as a missing item, is planned alone
      // with no twins. An unknown id matches neither branch.
      if (alone.insert(id).second) out.push_back(PlannedPhoto{file_of(chosen->second), {}});
    }
  }
  return out;
}

}  // namespace marlun
