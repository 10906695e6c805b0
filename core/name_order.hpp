#pragma once
// Orders of names and small lookups used by sorts, the finals scan and proofing rounds.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace marlun {

namespace json {
class Value;
}  // namespace json

// One file found in an album's finished folder.
struct FinalFileRecord {
  std::string file_name;
  std::string rel_dir;  // "/"-separated, empty for files directly in the finished folder
};

// Natural order: characters by code point, runs of ASCII digits by value (Day 9 < Day 10).
// Runs that differ only in leading zeros are equal; no case folding.
bool less_natural_order(std::string_view a, std::string_view b);

// Folder, then file name, each lower-cased by the full Unicode mapping and compared by bytes.
bool compare_two_names_ignoring_case(const FinalFileRecord& x, const FinalFileRecord& y);

namespace name_order_detail {
// Path equality by components: repeated and trailing "/" and "." components don't count.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);
}  // namespace name_order_detail

// Walks ids from the front and answers the first id whose set of paths holds path; the walk
// stops just after it (ids keeps the rest). Without a path the whole list is walked.
// PathSetMap maps an id to a range of std::filesystem::path.
template <class PathSetMap>
std::optional<std::int64_t> find_owner_of_path(std::span<const std::int64_t>& ids, const PathSetMap& paths_by_id,
                                               const std::optional<std::filesystem::path>& path) {
  if (!path) {
    ids = ids.subspan(ids.size());
    return std::nullopt;
  }
  while (!ids.empty()) {
    std::int64_t id = ids.front();
    ids = ids.subspan(1);
    auto it = paths_by_id.find(id);
    if (it == paths_by_id.end()) continue;
    for (const auto& p : it->second)
      if (name_order_detail::same_components(p, *path)) return id;
  }
  return std::nullopt;
}

// (photo id, file name) of a photo entry: "photoId" must be a string; the name is the
// cleaned non-empty "fileName", else the photo id.
std::optional<std::pair<std::string, std::string>> find_photo_ref_fields(const json::Value& value);

}  // namespace marlun
