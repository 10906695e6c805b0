/*
 * Turns item ids into paths on disk, and JPEG bytes into text that a page can show. A path is
 * given out only after the lock check, the source lookup and a test that the file exists, in that
 * order. The list form repeats this for each id and then filters by extension.
 */
#include "app/commands/items/item_files.hpp"

#include <fmt/format.h>

#include "core/base/base64.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/scan/media_extensions.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::optional<std::string_view> file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz" and ".x" gives none, but "x." gives a present, empty extension. The
  // result points into `name`.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

bool has_supported_extension(const fs::path& path) {
  // Kept in a local because the extension below is a view into it.
  const std::string name = path.filename().native();
  auto ext = file_extension(name);
  if (!ext) return false;
  return is_media_extension(*ext);
}

std::expected<fs::path, std::string> resolve_item_file_path(LibrarySession& session, std::int64_t id) {
  const std::string not_found = "không tìm thấy ảnh";
  auto locked = is_item_in_locked_folder(session.db(), id);
  // A failed lock lookup counts as locked, and gives the same text as an unknown item.
  if (!locked || *locked) return std::unexpected(not_found);
  auto source = cached_item_source(session, id);
  if (!source) return std::unexpected(not_found);
  fs::path path = source->path;
  // A source inside ".covers" is not the item's own file, so the path in the item's row takes its
  // place when that row can be read.
  if (path.parent_path().filename() == ".covers") {
    if (auto row = get_item_row(session.db(), id); row && *row) path = (*row)->path;
  }
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec))
    return std::unexpected(fmt::format("Không thấy file {} (ổ chưa gắn?)", path.string()));
  return path;
}

std::vector<fs::path> collect_item_file_paths(LibrarySession& session, std::span<const std::int64_t> ids) {
  std::vector<fs::path> out;
  // The limit counts ids, not results: with 250 ids of which 10 in the first 200 fail, 190 paths
  // at most come back.
  for (std::int64_t id : ids.first(std::min<std::size_t>(ids.size(), 200))) {
    auto path = resolve_item_file_path(session, id);
    if (path && has_supported_extension(*path)) out.push_back(std::move(*path));
  }
  return out;
}

std::string to_jpeg_data_url(std::span<const std::uint8_t> jpeg) {
  return "data:image/jpeg;base64," + base64_encode(jpeg);
}

}  // namespace marlun::app
