/*
 * Loads a model set from a pack folder with one fixed set of options; both load_installed_models
 * overloads take them from installed_model_options and differ only in whether the caller passes
 * the manifest.
 */
#include "cull/ml/installed_pack.hpp"

namespace marlun::cull {

ModelSetOptions installed_model_options(Workers& workers) {
  ModelSetOptions options;
  options.session_threads = 1;
  options.verify_files = true;
  options.verified_cache_dir = std::nullopt;
  // Stores a pointer, not a copy, so `workers` must outlive every use of these options.
  options.workers = &workers;
  return options;
}

std::expected<std::unique_ptr<ModelSet>, MlError> load_installed_models(Workers& workers,
                                                                        const std::filesystem::path& pack_folder) {
  return load_model_set(pack_folder, installed_model_options(workers));
}

std::expected<std::unique_ptr<ModelSet>, MlError> load_installed_models(Workers& workers,
                                                                        const std::filesystem::path& pack_folder,
                                                                        const ml::ModelsManifest& manifest) {
  return load_model_set(pack_folder, installed_model_options(workers), manifest);
}

}  // namespace marlun::cull
