#pragma once
// Removal of the model pack: its files and their leftover ".part" files.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "cull/errors.hpp"
#include "cull/pack/manifest.hpp"

namespace marlun::cull::pack {

// Deletes only the names of the pack list (and the same names with ".part");
// folders, links, the verified cache and other files stay. Gives the bytes
// freed, or Failed "cannot remove {}: {}" at the first file that resists.
std::expected<std::uint64_t, CullError> remove_cull_pack(const std::filesystem::path& folder,
                                                         const ml::ModelsManifest& manifest);
std::expected<std::uint64_t, CullError> remove_cull_pack(const std::filesystem::path& folder);

}  // namespace marlun::cull::pack
