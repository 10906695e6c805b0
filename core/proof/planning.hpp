#pragma once
// Photo and twin planning: chosen library items become
// planned proof photos, one per picture, whose twins are the picture's other
// visible files of the same folder, directory and stem (ignoring case).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "core/text/list_order.hpp"

namespace marlun {

// One file of a plan (path, lower-case ext, id, size, mtime_ms), and a planned
// photo: its primary and its twins by companion rank, then path. The grouping
// itself is group_companion_files (core/text/list_order.hpp).
using PlannedFile = CompanionRow;
using PlannedPhoto = CompanionGroup;

struct ChosenItem {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string folder_path;
  std::string rel_path;
  std::string name;
  std::string path;  // folder path joined with rel_path
  std::string ext;   // lower-cased
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  // Not missing, not in the trash, not a companion, and not hidden by a closed folder lock.
  bool visible = false;
};

struct TwinCandidates {
  std::unordered_map<std::int64_t, ChosenItem> chosen;
  // (folder id, directory of the relative path) -> candidate files by id.
  std::map<std::pair<std::int64_t, std::string>, std::unordered_map<std::int64_t, PlannedFile>> directories;
};

// The planned photos of the chosen ids, in the order of the ids: a picture
// comes up at the first of its members; unknown and repeated ids add nothing.
Result<std::vector<PlannedPhoto>> plan_proof_photos(LibraryDb& db, std::span<const std::int64_t> item_ids);
// The chosen items (ids as one JSON array text) and the visible files that
// share a directory and a stem with a visible chosen item.
Result<TwinCandidates> load_twin_candidates(db::Connection& c, const std::string& ids_json);

// The text rules of the planning: a relative path's directory ("" at the top),
// and a file name's stem (up to its last "."; all of it without one, or when
// its only "." is the first character).
std::string proof_directory_of(std::string_view rel_path);
std::string proof_file_stem(std::string_view name);

}  // namespace marlun
