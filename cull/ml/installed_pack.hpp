#pragma once
// The model set of the installed pack, as both engines open it: the helper
// program and the in-process run must name their models alike, so that a
// switch of engine measures nothing again.

#include <expected>
#include <filesystem>
#include <memory>

#include "cull/errors.hpp"
#include "cull/ml/model_set.hpp"

namespace marlun::cull {

// One session thread per model, every file verified, the sessions opened
// side by side on `workers`.
ModelSetOptions installed_model_options(Workers& workers);
// The pack loaded with those options.
std::expected<std::unique_ptr<ModelSet>, MlError> load_installed_models(Workers& workers,
                                                                        const std::filesystem::path& pack_folder);
// The same under a manifest other than the compiled-in one (test settings).
std::expected<std::unique_ptr<ModelSet>, MlError> load_installed_models(Workers& workers,
                                                                        const std::filesystem::path& pack_folder,
                                                                        const ml::ModelsManifest& manifest);

}  // namespace marlun::cull
