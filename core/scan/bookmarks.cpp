#include "core/scan/bookmarks.hpp"

namespace marlun {

std::optional<std::filesystem::path> find_bookmark_cover(const std::filesystem::path&) { return std::nullopt; }

}  // namespace marlun
