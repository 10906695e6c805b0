#include "cull/ml/installed_pack.hpp"

namespace marlun::cull {

std::expected<std::unique_ptr<ModelSet>, MlError> load_installed_models(const std::filesystem::path& pack_folder) {
  ModelSetOptions options;
  options.session_threads = 1;
  options.verify_files = true;
  options.verified_cache_dir = std::nullopt;
  return load_model_set(pack_folder, options);
}

}  // namespace marlun::cull
