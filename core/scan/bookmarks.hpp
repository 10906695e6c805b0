#pragma once
// Web pages saved as bookmark items: a ".url" file in the library's bookmarks
// folder, with an optional cover picture in a hidden ".covers" folder beside it.

#include <filesystem>
#include <optional>

namespace marlun {

// The cover of a bookmark file (jpg, png, webp, gif in that order); touches no database.
std::optional<std::filesystem::path> find_bookmark_cover(const std::filesystem::path& bookmark);

}  // namespace marlun
