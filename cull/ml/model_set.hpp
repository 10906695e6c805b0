#pragma once
// The loaded models of one culling run: a session pool per model, the names
// their inputs go by, and the labels that name the models behind a photo's
// measures. The pack code finds and verifies the files; this takes their bytes.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/threads.hpp"
#include "cull/errors.hpp"
#include "cull/ml/charm_pos.hpp"
#include "cull/ml/onnx_patch.hpp"
#include "cull/ml/runtime.hpp"
#include "cull/ml/session_pool.hpp"
#include "cull/pack/manifest.hpp"

namespace marlun::cull {

// One model file of the pack, as its verified bytes.
struct ModelInput {
  std::string tag;       // the manifest's version label
  std::string file;      // the pack's file name, for errors
  ml::ModelBytes bytes;  // null: the file is not in the pack
};

struct ModelSetInputs {
  ModelInput yunet;
  ModelInput face_mesh;
  ModelInput blendshapes;
  ModelInput clip;
  ModelInput charm_para;
  ModelInput charm_pos;
};

struct ModelSetOptions {
  unsigned session_threads = 1;  // 0 counts as 1, above 64 as 64
  unsigned cores = 0;            // logical processors; 0 asks the system
  // For loads from the pack folder: whether the verified cache vouches for
  // unchanged files, and the folder that holds it (none: the pack folder).
  bool verify_files = true;
  std::optional<std::filesystem::path> verified_cache_dir = std::nullopt;
  // Where the sessions open side by side; without, one after another.
  Workers* workers = nullptr;
};

struct ModelSet {
  std::vector<std::string> face_labels;
  std::vector<std::string> image_labels;

  std::unique_ptr<ml::SessionPool> detector;  // always present
  std::unique_ptr<ml::SessionPool> face_mesh;
  std::string face_mesh_input;
  std::unique_ptr<ml::SessionPool> blendshapes;  // only with the face mesh
  std::string blendshapes_input;
  std::unique_ptr<ml::SessionPool> clip;
  std::string clip_input;
  std::size_t embedding_length = 0;
  std::unique_ptr<ml::SessionPool> charm;  // with its table, or neither
  std::unique_ptr<ml::CharmPosTable> charm_pos;

  // Face labels then image labels, joined with "+"; empty when there are none.
  std::string labels() const;
};

inline constexpr std::size_t kClipEmbeddingLength = 512;

// Opens every model that is present. The detector is required (`Missing`
// with its file name); its input must be the one graph input named "input",
// else `Runtime` "onnx patch: model input not found". Blendshapes without
// the face mesh are dropped. A session that cannot be opened, or a position
// table that cannot be read, fails the load. A fault becomes `Runtime`
// "internal error in ModelSet::load".
std::expected<std::unique_ptr<ModelSet>, MlError> load_model_set(const ModelSetInputs& inputs,
                                                                 const ModelSetOptions& options,
                                                                 const ml::RuntimeSlot& slot = ml::runtime_slot());

// The installed pack in `pack_folder`, each file checked against `manifest`
// (the verified cache's settings come from `options`). A required file that is absent, a directory or a symbolic link
// is `Missing`; a file that fails its check fails the load with that error, also one the load would drop; other absent
// files switch their model off.
std::expected<std::unique_ptr<ModelSet>, MlError> load_model_set(const std::filesystem::path& pack_folder,
                                                                 const ModelSetOptions& options,
                                                                 const ml::ModelsManifest& manifest,
                                                                 const ml::RuntimeSlot& slot = ml::runtime_slot());
// The same over the compiled-in manifest; one that did not parse is
// `Runtime` "invalid embedded models-manifest.json: {}".
std::expected<std::unique_ptr<ModelSet>, MlError> load_model_set(const std::filesystem::path& pack_folder,
                                                                 const ModelSetOptions& options,
                                                                 const ml::RuntimeSlot& slot = ml::runtime_slot());

// The first half of that load: the checked files. It needs no runtime, so it
// may run while the runtime starts; `load_model_set` over them is the rest.
std::expected<ModelSetInputs, MlError> read_installed_inputs(const std::filesystem::path& pack_folder,
                                                             const ModelSetOptions& options,
                                                             const ml::ModelsManifest& manifest);

// The labels a load of the installed pack with `manifest` gives when it
// succeeds, told from which files are there: the load's own `Missing` for a
// required file that is not, else what `ModelSet::labels()` would say. The
// files are not read.
std::expected<std::string, MlError> installed_model_labels(const std::filesystem::path& pack_folder,
                                                           const ml::ModelsManifest& manifest);

// The name of the first graph input of an ONNX model: models take their one
// input by position. Errors are `Runtime` "onnx patch: {}".
std::expected<std::string, MlError> first_graph_input(ml::ByteView model);

}  // namespace marlun::cull
