#pragma once
// One folder's XMP sidecars and the number of media files per stem, from one listing, so
// that neither XMP direction probes the file system photo by photo. A value for one pass.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marlun {

struct SidecarIndex {
  // Sidecar key (the file name's name key, ".xmp" kept) -> the sidecar's path.
  std::unordered_map<std::string, std::filesystem::path> sidecars;
  // Stem key of a media file -> how many media files of the folder share it.
  std::unordered_map<std::string, std::uint32_t> stem_counts;
  // Working files of sidecar writes that a killed process left behind.
  std::vector<std::filesystem::path> dead_working_files;
};

// Never fails: a folder that cannot be listed gives an empty index.
SidecarIndex index_folder_sidecars(const std::filesystem::path& folder);

// Removes the index's dead working files; the index itself stays as it is.
void clear_dead_working_files(const SidecarIndex& index);

// The sidecar named after the file's stem, or after its whole name; nullptr when none.
const std::filesystem::path* find_sidecar_for_stem(const SidecarIndex& index, std::string_view file_name);
const std::filesystem::path* find_sidecar_for_file_name(const SidecarIndex& index, std::string_view file_name);

// How many media files of the folder share the file's stem (0 when none).
std::uint32_t count_media_with_stem(const SidecarIndex& index, std::string_view file_name);

}  // namespace marlun
