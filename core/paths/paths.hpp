#pragma once
// POSIX paths compared as text by their "/"-separated components: repeated and
// trailing "/" and "." components don't count, ".." is a component like any
// other, and case and Unicode form are kept, as Linux file systems keep them.
// A path that begins with "/" never matches one that does not.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace marlun {

// The components in order, as views into the text.
std::vector<std::string_view> path_components(std::string_view path);

// The normalised key: "/" in front for an absolute path, then the components
// joined by "/" ("/a//./b/" -> "/a/b", "./" -> ""). Equal keys, equal paths.
std::string make_path_key(std::string_view path);
// True when the relative path already is its own key: not empty, and no empty
// or "." components. A scan meets millions of such paths and copies them.
bool is_plain_path_key(std::string_view path);

bool paths_equal(std::string_view a, std::string_view b);

// True when the components of folder begin those of path: a path lies inside
// itself, "/a/bc" does not lie inside "/a/b".
bool path_lies_inside(std::string_view path, std::string_view folder);

// The key of path relative to folder ("/a/b/./c" in "/a" -> "b/c"), when path
// lies inside folder and is not folder itself.
std::optional<std::string> relative_path_key(std::string_view path, std::string_view folder);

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
      if (paths_equal(p.native(), path->native())) return id;
  }
  return std::nullopt;
}

}  // namespace marlun
