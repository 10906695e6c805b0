/*
 * Turns the pack's model files into a ModelSet of open session pools, input names, labels and the
 * position table. Starting from a folder, the path is a presence check of the required files, a
 * checked read of six files, then the load that patches, inspects and opens them; a caller that
 * already holds the bytes enters at the last step. The load prepares the models one after another,
 * opens their sessions side by side, and hands the set over only if every opening succeeded. The
 * label query applies the same presence rules without opening a session, so the two must change
 * together.
 */
#include "cull/ml/model_set.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "cull/pack/verified.hpp"

namespace marlun::cull {

namespace {

using ml::ModelBytes;
using ml::SessionPool;

// A session on the CPU from `bytes` (or, for later sessions, from `path`
// when one is given), then its pool.
std::expected<std::unique_ptr<SessionPool>, MlError> open_pool(const std::string& id, const ModelBytes& bytes,
                                                               unsigned threads,
                                                               std::shared_ptr<ml::PrepackedWeights> weights,
                                                               std::size_t pool_size, const ml::RuntimeSlot& slot) {
  // The first session borrows the weights through a raw pointer; shared ownership is handed to the
  // pool only afterwards. With the two steps swapped, a model that has weights would open with a
  // null pointer.
  auto opened = ml::open_model_session(id, bytes, {}, true, threads, {}, weights.get(), slot);
  if (!opened) return std::unexpected(opened.error());
  // Later sessions open from the bytes the file check read, never from the
  // file again: a file swapped after its check would load unchecked.
  ml::SessionRequest request = std::move(opened->second);
  return std::make_unique<SessionPool>(std::move(opened->first), std::move(request), std::move(weights), pool_size,
                                       slot);
}

// Tests the pointer, not the length: a file of zero bytes counts as present and goes on to the
// parsers, while null marks an absent file.
bool present(const ModelInput& m) { return m.bytes != nullptr; }

// The labels name each model by its version and how its outputs are read.
std::string mesh_label(const std::string& tag) { return fmt::format("{}-{}", tag, "ear3"); }
// A tag of "2" gives "2-eye1". The load and the label query both go through these helpers, which
// keeps their spelling identical.
std::string blendshapes_label(const std::string& tag) { return fmt::format("{}-{}", tag, "eye1"); }
std::string clip_label(const std::string& tag) { return fmt::format("{}-{}", tag, "lb"); }
std::string charm_label(const std::string& tag) { return fmt::format("{}-{}", tag, "t1"); }

// Prepares in a fixed order: detector, mesh, blendshapes, clip, charm. An error in this stage
// returns before any session is opened. Once the openings run, their outcomes are collected and
// the earliest model's error is returned; a failed load discards the set along with the labels and
// pools it holds by then.
std::expected<std::unique_ptr<ModelSet>, MlError> load(const ModelSetInputs& in, const ModelSetOptions& options,
                                                       const ml::RuntimeSlot& slot) {
  const unsigned threads = std::clamp(options.session_threads, 1u, 64u);
  // The system may answer 0 when it cannot tell the processor count; 4 is used then.
  unsigned cores = options.cores != 0 ? options.cores : std::thread::hardware_concurrency();
  if (cores == 0) cores = 4;
  cores = std::min(cores, 32u);
  // Caps a pool at the processor count: with 2 cores up_to(4) gives 2, with 16 cores it gives 4.
  const auto up_to = [cores](std::size_t n) { return std::min<std::size_t>(cores, n); };

  // On the heap from the start: the openings keep the addresses of its pool members until their
  // results are moved in.
  auto set = std::make_unique<ModelSet>();

  // What each model needs is checked first, in order; then the sessions
  // open side by side: each is a graph optimisation of its own, and one
  // after another they were most of a load.
  if (!present(in.yunet)) return std::unexpected(MlError::missing(in.yunet.file));
  ml::YunetPatch patch;
  auto patched = ml::patch_yunet_io(*in.yunet.bytes, patch);
  if (!patched) return std::unexpected(patched.error());
  // No match means that height and width were not made symbolic; more than one leaves open which
  // input is meant. Either ends the load.
  if (patch.inputs_found != 1) return std::unexpected(MlError::runtime("onnx patch: model input not found"));
  // From here on the detector uses this patched copy, not the bytes that came in. It is shared
  // because the pool's session request is built from it.
  auto detector_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*patched));

  using Opened = std::expected<std::unique_ptr<SessionPool>, MlError>;
  // One pending session: how to open it, where its pool goes, and what came of it. Keeping the
  // outcome apart from the destination lets tasks finish in any order while the set is filled
  // afterwards by one thread.
  struct Opening {
    std::unique_ptr<SessionPool>* into;
    std::function<Opened()> open;
    // Starts as an error because a default-constructed outcome would be a success holding a null
    // pool.
    Opened outcome = std::unexpected(MlError::runtime("not opened"));
  };
  std::vector<Opening> openings;
  // The lambdas in this list capture by reference, so the locals they use, such as the patched
  // bytes, must live in this function's outer scope until the openings have run. The detector goes
  // in first and is thereby the front element, which the calling thread opens itself.
  openings.push_back(
      {&set->detector, [&] { return open_pool("yunet", detector_bytes, threads, nullptr, up_to(4), slot); }});
  set->face_labels.push_back(in.yunet.tag);

  if (present(in.face_mesh)) {
    // Parsing the name here also makes a model with an unreadable graph fail before any session is
    // opened.
    auto name = first_graph_input(*in.face_mesh.bytes);
    if (!name) return std::unexpected(name.error());
    openings.push_back({&set->face_mesh,
                        [&] { return open_pool("face-mesh", in.face_mesh.bytes, threads, nullptr, up_to(4), slot); }});
    set->face_mesh_input = std::move(*name);
    set->face_labels.push_back(mesh_label(in.face_mesh.tag));
  }

  // Blendshapes read the mesh's landmarks: without the mesh they are dropped.
  if (present(in.blendshapes) && present(in.face_mesh)) {
    auto name = first_graph_input(*in.blendshapes.bytes);
    if (!name) return std::unexpected(name.error());
    openings.push_back({&set->blendshapes, [&] {
                          return open_pool("face-blendshapes", in.blendshapes.bytes, threads, nullptr, up_to(4), slot);
                        }});
    set->blendshapes_input = std::move(*name);
    set->face_labels.push_back(blendshapes_label(in.blendshapes.tag));
  }

  // Declared outside the branch because the lambda queued inside it reads this variable after the
  // branch has ended. Other models pass null and share no weights.
  std::shared_ptr<ml::PrepackedWeights> clip_weights;
  if (present(in.clip)) {
    auto name = first_graph_input(*in.clip.bytes);
    if (!name) return std::unexpected(name.error());
    const ml::OrtRuntime* rt = nullptr;
    // The weights container is created through the runtime, so a runtime that is not available
    // ends the load here rather than at the first session.
    if (auto got = slot.get())
      rt = *got;
    else
      return std::unexpected(got.error());
    auto weights = ml::PrepackedWeights::create(*rt);
    if (!weights) return std::unexpected(MlError::runtime(fmt::format("clip-vision: {}", weights.error())));
    clip_weights = std::move(*weights);
    openings.push_back(
        {&set->clip, [&] { return open_pool("clip-vision", in.clip.bytes, threads, clip_weights, up_to(2), slot); }});
    set->clip_input = std::move(*name);
    // Stays 0 in a set without clip.
    set->embedding_length = kClipEmbeddingLength;
    set->image_labels.push_back(clip_label(in.clip.tag));
  }

  // The model and its table count as a pair: if one is absent, the other is ignored and no label
  // is added. The table is parsed now, so a bad one fails the load before sessions are opened.
  if (present(in.charm_para) && present(in.charm_pos)) {
    auto table = ml::load_pos_table(*in.charm_pos.bytes);
    if (!table) return std::unexpected(MlError::runtime(table.error()));
    openings.push_back(
        {&set->charm, [&] { return open_pool("charm-para", in.charm_para.bytes, threads, nullptr, up_to(8), slot); }});
    set->charm_pos = std::move(*table);
    set->image_labels.push_back(charm_label(in.charm_para.tag));
  }

  {
    // Fallback when no workers were given. It is declared before the group that refers to it and
    // so outlives it.
    NoThreads none;
    WorkerGroup beside(options.workers ? *options.workers : static_cast<Workers&>(none));
    // Starts at 1 because the front element stays with the calling thread: with all five models
    // queued, tasks 1 to 4 go to the group. Each task writes only its own element, and the vector
    // must not grow any more, since a reallocation would leave the captured references dangling.
    for (std::size_t i = 1; i < openings.size(); ++i)
      beside.start(fmt::format("cull-load-{}", i), [&o = openings[i]] {
        // A standard exception becomes this opening's outcome, so it takes its place in the
        // ordered pass below like any other failure.
        try {
          o.outcome = o.open();
        } catch (const std::exception&) {
          o.outcome = std::unexpected(MlError::runtime("internal error in ModelSet::load"));
        }
      });
    openings.front().outcome = openings.front().open();
    // Outcomes may be read only after this wait; before it, tasks can still be writing them.
    beside.wait();
  }
  // The first failure in the models' order, whichever finished first.
  for (Opening& o : openings) {
    // If both the mesh and clip failed, the mesh's error is returned, even when clip's came first.
    if (!o.outcome) return std::unexpected(std::move(o.outcome.error()));
    *o.into = std::move(*o.outcome);
  }
  return set;
}

// The checked file of `id` as the loader's input; absent files give no bytes.
std::expected<ModelInput, MlError> installed_input(const std::filesystem::path& folder,
                                                   const ml::ModelsManifest& manifest, std::string_view id,
                                                   const pack::VerifiedCacheOptions& cache) {
  // Three results are possible: an error for an id the manifest lacks or a file that fails its
  // check, an input with null bytes for an absent file, and an input with bytes.
  auto entry = ml::find_model_entry(manifest, id);
  if (!entry) return std::unexpected(MlError::runtime(entry.error()));
  // Tag and file name are filled in even without bytes, because the load names the file when a
  // model it needs is absent.
  ModelInput input{(*entry)->tag, (*entry)->file, nullptr};
  auto file = pack::resolve_model_files(folder, manifest, id, cache);
  if (!file) return std::unexpected(file.error());
  if (!*file) return input;
  input.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move((*file)->bytes));
  return input;
}

// Walks the manifest in its own order and reports the first required file that is not there. It
// looks at directory entries only, not at contents.
std::expected<void, MlError> required_present(const std::filesystem::path& folder, const ml::ModelsManifest& manifest) {
  for (const ml::ModelEntry& e : manifest.models) {
    if (!e.required) continue;
    struct stat st {};
    const std::filesystem::path path = folder / e.file;
    // lstat describes the link itself instead of its target; with stat the S_ISLNK test could not
    // match and a linked file would pass.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
      return std::unexpected(MlError::missing(e.file));
  }
  return {};
}

std::expected<ModelSetInputs, MlError> read_installed(const std::filesystem::path& folder,
                                                      const ModelSetOptions& options,
                                                      const ml::ModelsManifest& manifest) {
  const pack::VerifiedCacheOptions cache{options.verify_files, options.verified_cache_dir};
  // Runs before the reads, so an absent required file is reported without first spending time on
  // checking the others.
  if (auto ok = required_present(folder, manifest); !ok) return std::unexpected(ok.error());
  ModelSetInputs in;
  const std::pair<ModelInput*, const char*> models[] = {
      {&in.yunet, "yunet"},      {&in.face_mesh, "face-mesh"},   {&in.blendshapes, "face-blendshapes"},
      {&in.clip, "clip-vision"}, {&in.charm_para, "charm-para"}, {&in.charm_pos, "charm-pos"},
  };
  // Reads each of the six files, including blendshapes without a mesh. That is why a damaged file
  // fails the load even when its model would have been dropped.
  for (const auto& [slot_of, id] : models) {
    auto input = installed_input(folder, manifest, id, cache);
    if (!input) return std::unexpected(input.error());
    *slot_of = std::move(*input);
  }
  return in;
}

}  // namespace

std::string ModelSet::labels() const {
  std::string out;
  for (const auto* list : {&face_labels, &image_labels})
    for (const std::string& label : *list) {
      // The separator goes in only once something is there: face labels "a" and "b-ear3" with
      // image label "c-lb" give "a+b-ear3+c-lb".
      if (!out.empty()) out += '+';
      out += label;
    }
  return out;
}

// The boundary where a standard exception from the preparation, such as a failed allocation, turns
// into an error value.
std::expected<std::unique_ptr<ModelSet>, MlError> load_model_set(const ModelSetInputs& inputs,
                                                                 const ModelSetOptions& options,
                                                                 const ml::RuntimeSlot& slot) {
  try {
    return load(inputs, options, slot);
  } catch (const std::exception&) {
    return std::unexpected(MlError::runtime("internal error in ModelSet::load"));
  }
}

std::expected<ModelSetInputs, MlError> read_installed_inputs(const std::filesystem::path& pack_folder,
                                                             const ModelSetOptions& options,
                                                             const ml::ModelsManifest& manifest) {
  try {
    return read_installed(pack_folder, options, manifest);
  } catch (const std::exception&) {
    return std::unexpected(MlError::runtime("internal error in ModelSet::load"));
  }
}

std::expected<std::unique_ptr<ModelSet>, MlError> load_model_set(const std::filesystem::path& pack_folder,
                                                                 const ModelSetOptions& options,
                                                                 const ml::ModelsManifest& manifest,
                                                                 const ml::RuntimeSlot& slot) {
  try {
    // Reading and loading share one try block, so an exception in either half gives the same error
    // text.
    auto in = read_installed(pack_folder, options, manifest);
    if (!in) return std::unexpected(in.error());
    return load(*in, options, slot);
  } catch (const std::exception&) {
    return std::unexpected(MlError::runtime("internal error in ModelSet::load"));
  }
}

std::expected<std::unique_ptr<ModelSet>, MlError> load_model_set(const std::filesystem::path& pack_folder,
                                                                 const ModelSetOptions& options,
                                                                 const ml::RuntimeSlot& slot) {
  const auto& manifest = ml::models_manifest();
  // The manifest is itself an expected value and must be tested before it is dereferenced in the
  // call below.
  if (!manifest) return std::unexpected(MlError::runtime(ml::invalid_manifest_text(manifest.error())));
  return load_model_set(pack_folder, options, *manifest, slot);
}

// Follows the load's pairing rules by presence alone: blendshapes need the mesh, charm needs its
// table. A change to those rules in the load has to be made here too, or the label would name
// models the load did not open.
std::expected<std::string, MlError> installed_model_labels(const std::filesystem::path& pack_folder,
                                                           const ml::ModelsManifest& manifest) {
  if (auto ok = required_present(pack_folder, manifest); !ok) return std::unexpected(ok.error());
  // Present as the file check finds it: a regular file, links followed.
  auto tag_if_present = [&](std::string_view id) -> std::expected<std::optional<std::string>, MlError> {
    auto entry = ml::find_model_entry(manifest, id);
    if (!entry) return std::unexpected(MlError::runtime(entry.error()));
    struct stat st {};
    const std::filesystem::path path = pack_folder / (*entry)->file;
    // A directory or other non-regular file counts as absent, which is an empty optional and not
    // an error.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::string>{};
    return std::optional<std::string>((*entry)->tag);
  };
  std::optional<std::string> tags[6];
  // The order must match the names unpacked from the tags below, as the two are tied by position
  // only.
  const char* ids[6] = {"yunet", "face-mesh", "face-blendshapes", "clip-vision", "charm-para", "charm-pos"};
  for (int i = 0; i < 6; ++i) {
    auto tag = tag_if_present(ids[i]);
    if (!tag) return std::unexpected(tag.error());
    tags[i] = std::move(*tag);
  }
  const auto& [yunet, mesh, blendshapes, clip, charm_para, charm_pos] = tags;
  // Still needed after the required check, which covers the detector only if the manifest marks it
  // required. The lookup can be dereferenced because the loop above already found this entry.
  if (!yunet) return std::unexpected(MlError::missing((*ml::find_model_entry(manifest, "yunet"))->file));
  // A set without sessions, used so that the joining is done by the same method as for a loaded
  // one.
  ModelSet labels;
  labels.face_labels.push_back(*yunet);
  if (mesh) labels.face_labels.push_back(mesh_label(*mesh));
  if (mesh && blendshapes) labels.face_labels.push_back(blendshapes_label(*blendshapes));
  if (clip) labels.image_labels.push_back(clip_label(*clip));
  if (charm_para && charm_pos) labels.image_labels.push_back(charm_label(*charm_para));
  return labels.labels();
}

// Descends three message levels: the bytes 3A 09 5A 07 0A 05 followed by "input" are a graph of 9
// bytes, holding an input of 7, holding a name of 5, and give "input".
std::expected<std::string, MlError> first_graph_input(ml::ByteView model) {
  auto fields = ml::parse_proto_fields(model);
  if (!fields) return std::unexpected(fields.error());
  for (const ml::ProtoField& g : *fields) {
    if (g.field_number != 7 || g.wire_type != 2) continue;  // ModelProto.graph
    const ml::ByteView graph = model.subspan(g.value_start, g.value_end - g.value_start);
    auto graph_fields = ml::parse_proto_fields(graph);
    if (!graph_fields) return std::unexpected(graph_fields.error());
    for (const ml::ProtoField& i : *graph_fields) {
      if (i.field_number != 11 || i.wire_type != 2) continue;  // GraphProto.input
      const ml::ByteView info = graph.subspan(i.value_start, i.value_end - i.value_start);
      auto info_fields = ml::parse_proto_fields(info);
      if (!info_fields) return std::unexpected(info_fields.error());
      // An input without a name field does not end the search; the loop goes on to the next one.
      for (const ml::ProtoField& n : *info_fields)
        if (n.field_number == 1 && n.wire_type == 2)  // ValueInfoProto.name
          return std::string(info.begin() + static_cast<std::ptrdiff_t>(n.value_start),
                             info.begin() + static_cast<std::ptrdiff_t>(n.value_end));
    }
  }
  return std::unexpected(MlError::runtime("onnx patch: model input not found"));
}

}  // namespace marlun::cull
