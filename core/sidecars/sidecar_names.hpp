#pragma once
// Where the XMP sidecar of a file lies, and the keys under which a folder's sidecars are found.

#include <filesystem>
#include <string>
#include <string_view>

namespace marlun {

// The folder joined with the stem of the file's last component and ".xmp":
// IMG_0042.CR3 -> folder/IMG_0042.xmp, archive.tar.gz -> folder/archive.tar.xmp.
std::filesystem::path build_sidecar_path(const std::filesystem::path& folder, std::string_view file_name);

// The form in which file names match: Unicode normalization form C, then full lower case.
std::string sidecar_name_key(std::string_view name);

// Keys of a sidecar map (lower-cased names of a folder's .xmp files): "img_0042.xmp" for the
// stem form and "img_0042.cr3.xmp" for the full-name form of IMG_0042.CR3.
std::string sidecar_stem_key(std::string_view file_name);
std::string sidecar_file_name_key(std::string_view file_name);

// The entry of the map under the key, or nullptr. Map: text keys, find(std::string).
template <class Map>
const typename Map::mapped_type* find_sidecar_for_stem(const Map& sidecars, std::string_view file_name) {
  auto it = sidecars.find(sidecar_stem_key(file_name));
  return it == sidecars.end() ? nullptr : &it->second;
}

template <class Map>
const typename Map::mapped_type* find_sidecar_for_file_name(const Map& sidecars, std::string_view file_name) {
  auto it = sidecars.find(sidecar_file_name_key(file_name));
  return it == sidecars.end() ? nullptr : &it->second;
}

}  // namespace marlun
