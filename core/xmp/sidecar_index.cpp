#include "core/xmp/sidecar_index.hpp"

namespace marlun {

SidecarIndex index_folder_sidecars(const std::filesystem::path&) { return {}; }
const std::filesystem::path* find_sidecar_for_stem(const SidecarIndex&, std::string_view) { return nullptr; }
const std::filesystem::path* find_sidecar_for_file_name(const SidecarIndex&, std::string_view) { return nullptr; }
std::uint32_t count_media_with_stem(const SidecarIndex&, std::string_view) { return 0; }

}  // namespace marlun
