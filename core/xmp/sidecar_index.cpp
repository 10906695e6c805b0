/*
 * Sorts one folder's entries into three groups: sidecars by name key, counts of stills by stem,
 * and leftover working files. Names that are not valid UTF-8 enter none of them. The lookups then
 * search only the index, so their keys must be formed as the listing formed them. Listing deletes
 * nothing; removing the leftovers is a separate call.
 */
#include "core/xmp/sidecar_index.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/base/media_extensions.hpp"
#include "core/sidecars/sidecar_names.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun {

namespace {

// Sidecars belong to stills: the audio and video extensions of the media table do not count.
bool counts_as_sidecar_media(std::string_view lower_ext) {
  // A clip IMG_1.MOV beside one still named IMG_1 leaves that stem's count at 1, so the writer may
  // still use a sidecar named after the still's whole file name.
  static constexpr std::string_view kTimeBased[] = {"mov", "mp4", "m4v", "mp3", "wav", "aac", "m4a", "flac"};
  if (std::find(std::begin(kTimeBased), std::end(kTimeBased), lower_ext) != std::end(kTimeBased)) return false;
  return std::find(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(), lower_ext) != MEDIA_EXTENSIONS.end();
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

SidecarIndex index_folder_sidecars(const std::filesystem::path& folder) {
  SidecarIndex index;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return index;
  // readdir's end and its failure look alike; either ends the listing with what was read.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (utf8_error_offset(name)) continue;
    if (name.front() == '.' && platform::is_dead_working_file_name(name)) {
      index.dead_working_files.push_back(folder / name);
      continue;
    }
    const std::string lower = lowercase_text(name);
    if (lower.ends_with(".xmp")) {
      // When two names give the same key, the one listed later wins.
      index.sidecars.insert_or_assign(sidecar_name_key(name), folder / name);
      continue;
    }
    const std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (!counts_as_sidecar_media(std::string_view(lower).substr(dot + 1))) continue;
    // Lowercasing may change a name's length in bytes, so the dot is found again in the original
    // name.
    const std::size_t name_dot = name.rfind('.');
    ++index.stem_counts[sidecar_name_key(name.substr(0, name_dot))];
  }
  return index;
}

void clear_dead_working_files(const SidecarIndex& index) {
  for (const auto& path : index.dead_working_files) platform::remove_dead_working_file(path);
}

const std::filesystem::path* find_sidecar_for_stem(const SidecarIndex& index, std::string_view file_name) {
  return find_sidecar_for_stem(index.sidecars, file_name);
}

const std::filesystem::path* find_sidecar_for_file_name(const SidecarIndex& index, std::string_view file_name) {
  return find_sidecar_for_file_name(index.sidecars, file_name);
}

std::uint32_t count_media_with_stem(const SidecarIndex& index, std::string_view file_name) {
  std::string key = sidecar_stem_key(file_name);
  // The listing counts stems without the suffix, so the key must lose it to match.
  key.resize(key.size() - 4);  // the stem key without ".xmp"
  auto it = index.stem_counts.find(key);
  return it == index.stem_counts.end() ? 0 : it->second;
}

}  // namespace marlun
