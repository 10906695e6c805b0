#include "cull/ml/installed_pack.hpp"

namespace marlun::cull {

std::expected<std::unique_ptr<ModelSet>, MlError> load_installed_models(const std::filesystem::path&) {
  // The pack folder's loader lands with the model set's own code.
  return std::unexpected(MlError::runtime("loading the installed pack is not available in this build"));
}

}  // namespace marlun::cull
