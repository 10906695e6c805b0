#include "core/scan/register_file.hpp"

namespace marlun {

Result<ItemRow> register_file_path(LibraryDb&, const std::filesystem::path& file, const XmpFolderSync&) {
  return std::unexpected(CoreError::invalid_argument("file registration is not built yet: " + file.string()));
}

std::vector<std::int64_t> register_file_paths(LibraryDb&, std::span<const std::filesystem::path>, const RegisterOne&) {
  return {};
}

Result<std::pair<FolderRow, bool>> find_library_folder_for_dir(LibraryDb&, const platform::VolumeProvider&,
                                                               const std::filesystem::path& dir) {
  return std::unexpected(CoreError::invalid_argument("not a directory: " + dir.string()));
}

}  // namespace marlun
