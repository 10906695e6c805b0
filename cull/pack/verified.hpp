#pragma once
// The check of a model file just before it is loaded, with the verified
// cache that spares hashing an unchanged file at every run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cull/errors.hpp"
#include "cull/pack/manifest.hpp"

namespace marlun::cull::pack {

struct ModelFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  const ml::ModelEntry* entry = nullptr;
};

using VerifiedCache = std::map<std::string, ml::CacheEntry>;

// Whether the cache is used, and the folder that holds it instead of the pack folder.
struct VerifiedCacheOptions {
  bool on = true;
  std::optional<std::filesystem::path> folder = std::nullopt;
};

std::filesystem::path verified_cache_path(const std::filesystem::path& pack_folder,
                                          const VerifiedCacheOptions& options = {});
// Empty when the file is missing, unreadable or not in the cache's form.
VerifiedCache load_verified_cache(const std::filesystem::path& pack_folder, const VerifiedCacheOptions& options = {});
// Written under a temporary name and renamed; failures are ignored.
void save_verified_cache(const std::filesystem::path& pack_folder, const VerifiedCache& cache,
                         const VerifiedCacheOptions& options = {});
std::string render_verified_cache(const VerifiedCache& cache);

// The checked file of model `id`; nothing when it is absent (or not a regular file).
std::expected<std::optional<ModelFile>, MlError> resolve_model_files(const std::filesystem::path& pack_folder,
                                                                     const ml::ModelsManifest& manifest,
                                                                     std::string_view id,
                                                                     const VerifiedCacheOptions& cache = {});

}  // namespace marlun::cull::pack
