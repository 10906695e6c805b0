// The model pack from end to end: stand-in models packed by scripts/cull-pack.py,
// served by a loopback pack store, installed by the pack download, loaded as
// the model set from the installed folder and run over generated photos.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/ml/model_set.hpp"
#include "cull/ml/pipeline.hpp"
#include "cull/pack/download.hpp"
#include "cull/pack/files.hpp"
#include "cull/pack/verified.hpp"
#include "tests/cull/ml/ml_fixtures.hpp"
#include "tests/cull/pack/loopback_server.hpp"

namespace marlun::cull {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using pack::testing::LoopbackServer;
namespace t = ml::testing;

const fs::path kLibrary = MARLUN_ORT_BUILD_COPY;
// Labels are joined with "+" in a fixed order. There are five for six files: the position table
// belongs to the Charm model and adds no label of its own.
const std::string kFullLabels =
    "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb+charm-para-int8pc-t1";

const ml::RuntimeSlot& slot() {
  // Both statics are set up on the first call only, so the runtime is started once for the whole
  // program. If that start fails, each later call records a failure again in the test that made
  // it.
  static ml::RuntimeSlot s;
  static const bool started = s.init(kLibrary).has_value();
  EXPECT_TRUE(started);
  return s;
}

// make_models.py's command for each model id of the program's manifest.
const std::map<std::string, std::string> kStandIns = {
    {"yunet", "yunet"},      {"face-mesh", "mesh"},   {"face-blendshapes", "blendshapes"},
    {"clip-vision", "clip"}, {"charm-para", "charm"}, {"charm-pos", "pos"},
};

// The program's manifest with the stand-ins' sizes and no digests, as a
// maintainer would start one, filled by the packing script over the models.
struct PackedStore {
  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so the folder outlives them.
  TempDir dir;
  fs::path models = dir / "models";
  fs::path store = dir / "store";
  fs::path manifest_file = dir / "manifest.json";
  ml::ModelsManifest manifest;
  std::string script_output;

  PackedStore() {
    fs::create_directories(models);
    const auto& compiled = ml::models_manifest();
    // An exception leaves the function-local static in packed() unset, so the next test that asks
    // for the store tries to build it again.
    if (!compiled) throw std::runtime_error(compiled.error());
    std::string entries;
    for (const ml::ModelEntry& e : compiled->models) {
      const std::string& command = kStandIns.at(e.id);
      // The position table has the real one's shape [1, 1370, 384].
      const t::Bytes bytes = command == "pos" ? t::make_model(dir, "pos", "models/" + e.file, "37 384")
                                              : t::make_model(dir, command, "models/" + e.file);
      // The size is that of the bytes just made, while the digest is empty and gz is null: those
      // are the parts the script has to fill in. Doubled braces are how fmt writes a literal one.
      entries += fmt::format(R"({}{{"id": "{}", "tag": "{}", "file": "{}", "sha256": "", "size": {}, )"
                             R"("required": {}, "gz": null}})",
                             entries.empty() ? "" : ",\n", e.id, e.tag, e.file, bytes.size(), e.required);
    }
    write_file(manifest_file, fmt::format(R"({{"schema": 2, "pack": "{}", "models": [{}], "runtimes": []}})",
                                          compiled->pack, entries));
    // 2>&1 joins the error stream to the output, so the script's own message ends up in the
    // exception text below.
    const auto r = marlun::testing::run_shell(fmt::format("{} {}/scripts/cull-pack.py --manifest {} {} {} 2>&1",
                                                          t::python(), MARLUN_SOURCE_DIR, manifest_file.string(),
                                                          models.string(), store.string()));
    script_output = r.first;
    if (r.second != 0) throw std::runtime_error("cull-pack.py: " + r.first);
    // Read again from disk, because the script has filled in the manifest file it was given.
    auto parsed = ml::parse_models_manifest(read_file(manifest_file));
    if (!parsed) throw std::runtime_error(parsed.error());
    manifest = std::move(*parsed);
  }

  // The store's answer: the packed file under "/<pack>/<file>.gz", else 404.
  LoopbackServer::Response serve(const LoopbackServer::Request& r) const {
    // The leading slash is cut off because joining a path with an absolute one would discard the
    // store folder. "/pack/a.gz" becomes store / "pack/a.gz".
    const fs::path file = store / r.path.substr(1);
    if (r.method == "GET" && r.path.ends_with(".gz") && r.path.find("..") == std::string::npos &&
        fs::is_regular_file(file))
      return {200, read_file(file), {}};
    return {404, "no such file", {}};
  }
};

const PackedStore& packed() {
  // Built on first use and then shared, since making the models and running the script is slow.
  // The result is const, so tests cannot change it for each other.
  static const PackedStore p;
  return p;
}

// One pack installed from the loopback store, shared by the tests that only read it.
struct Installed {
  TempDir dir;
  fs::path folder = dir / pack::kPackFolderName;
  std::vector<std::string> requested;
  std::vector<pack::PackProgress> progress;
  Installed() {
    const PackedStore& p = packed();
    // The server lives only as long as this constructor, so its request list is copied into the
    // struct before the end.
    LoopbackServer server([&p](const LoopbackServer::Request& r) { return p.serve(r); });
    std::atomic<bool> cancel{false};
    // The callback appends to a member through this, so the record of progress stays readable
    // after the install.
    auto r = pack::install_cull_pack_direct(server.base(), folder, p.manifest, cancel,
                                            [this](const pack::PackProgress& g) { progress.push_back(g); });
    if (!r) throw std::runtime_error(r.error().display());
    for (const auto& q : server.requests()) requested.push_back(q.path);
  }
};

const Installed& installed() {
  static const Installed i;
  return i;
}

// A copy of the installed folder for a test that changes it.
fs::path copy_of_pack(const TempDir& dir) {
  const fs::path to = dir / "copy";
  fs::create_directories(to);
  // Files ending in .json stay behind, among them the .verified.json that an earlier load may have
  // left in the shared folder. A copy therefore starts with no file marked as checked.
  for (const auto& e : fs::directory_iterator(installed().folder))
    if (e.path().extension() != ".json") fs::copy_file(e.path(), to / e.path().filename());
  return to;
}

std::string file_of(const std::string& id) {
  auto e = ml::find_model_entry(packed().manifest, id);
  // An unknown id gives an empty name, and joining that to a folder names the folder itself, so
  // callers must pass ids from the manifest.
  return e ? (*e)->file : std::string();
}

void flip(const fs::path& p) {
  std::string bytes = read_file(p);
  // Changes a single bit in the middle. The size stays the same, so only the digest can reveal the
  // damage.
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(p, bytes);
}

std::unique_ptr<ModelSet> load_ok(const fs::path& folder, ModelSetOptions options = {}) {
  auto set = load_model_set(folder, options, packed().manifest, slot());
  // This failure does not stop the test. The caller gets a null pointer and must assert on it
  // before using the set.
  EXPECT_TRUE(set) << (set ? "" : set.error().display());
  return set ? std::move(*set) : nullptr;
}

// The labels told from the folder before any file is read, as the helper announces them.
std::string told_labels(const fs::path& folder) {
  auto labels = installed_model_labels(folder, packed().manifest);
  // The error text is returned in place of labels, so a failed comparison shows what went wrong.
  return labels ? *labels : "error: " + labels.error().display();
}

// A dark photo with a white square of `side` pixels at (x, y).
Rgb8Image square_photo(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0, std::uint32_t side) {
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 20)};
  // The square is cut off at the right and bottom edges of the photo, so no pixel outside the
  // buffer is written.
  for (std::uint32_t y = y0; y < y0 + side && y < h; ++y)
    for (std::uint32_t x = x0; x < x0 + side && x < w; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(std::size_t{y} * w + x) * 3 + c] = 255;
  return img;
}

TEST(InstalledPack, PackingScriptFillsEveryEntry) {
  const PackedStore& p = packed();
  ASSERT_EQ(p.manifest.models.size(), kStandIns.size());
  for (const ml::ModelEntry& e : p.manifest.models) {
    // A SHA-256 digest written in hexadecimal has 64 characters; before the script ran this field
    // was empty.
    EXPECT_EQ(e.sha256.size(), 64u) << e.id;
    ASSERT_TRUE(e.gz) << e.id;
    // The recorded gz size must be that of the packed file in the store, which is separate from
    // the size of the unpacked model.
    EXPECT_EQ(fs::file_size(p.store / p.manifest.pack / (e.file + ".gz")), e.gz->size) << e.id;
    EXPECT_TRUE(ml::pack_file_from_entry(e.file, e.size, e.sha256, e.gz, false)) << e.id;
  }
  // The program's own manifest is left alone.
  EXPECT_EQ(ml::models_manifest()->models.front().sha256, "");
}

TEST(InstalledPack, InstallsEveryFileFromTheStore) {
  const Installed& i = installed();
  const PackedStore& p = packed();
  // One request per model and no repeats; the loop below also ties the order of requests to the
  // order of the manifest.
  ASSERT_EQ(i.requested.size(), p.manifest.models.size());
  for (std::size_t k = 0; k < p.manifest.models.size(); ++k) {
    const ml::ModelEntry& e = p.manifest.models[k];
    EXPECT_EQ(i.requested[k], fmt::format("/{}/{}.gz", p.manifest.pack, e.file));
    // The installed file must equal the model before packing, so this covers compression, transfer
    // and unpacking together.
    EXPECT_EQ(read_file(i.folder / e.file), read_file(p.models / e.file)) << e.file;
  }
  auto state = pack::read_cull_pack_state(i.folder, p.manifest);
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_TRUE(state->ready);
  EXPECT_TRUE(state->missing.empty());
  ASSERT_FALSE(i.progress.empty());
}

TEST(InstalledPack, FillsEveryModelMeasureOnGeneratedPhotos) {
  auto set = load_ok(installed().folder);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->labels(), kFullLabels);
  EXPECT_EQ(told_labels(installed().folder), kFullLabels);
  struct Case {
    const char* name;
    Rgb8Image photo;
    // The stand-in detector's 64-pixel box around the bright stride-32 cell
    // of the 640-pixel detection copy, in working-copy fractions.
    float x, y, w, h;
  };
  // In the first photo the square's centre is (336, 240), and a 64-pixel box around it starts at
  // (304, 208), or 304 / 640 = 0.475 across. The second photo shrinks by 2.25 for detection, so
  // its 72-pixel square at (720, 504) becomes 32 pixels at (320, 224). The same box then covers 64
  // / 427, about 0.15, of the height.
  const Case cases[] = {
      {"640 x 480", square_photo(640, 480, 320, 224, 32), 0.475f, 208.0f / 480, 0.1f, 64.0f / 480},
      {"1440 x 960, detected at 640 x 427", square_photo(1440, 960, 720, 504, 72), 0.475f, 0.4875f, 0.1f, 0.15f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = analyze_photo_ml(*set, c.photo, nullptr);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->models, kFullLabels);
    ASSERT_EQ(r->faces.size(), 1u);
    const FaceObservation& f = r->faces[0];
    EXPECT_NEAR(f.bbox.x, c.x, 0.01);
    // The tolerance absorbs the rounding of 960 / 2.25 to 427 rows: 208 / 427 is 0.4871, while the
    // table says 0.4875.
    EXPECT_NEAR(f.bbox.y, c.y, 0.01);
    EXPECT_NEAR(f.bbox.w, c.w, 0.01);
    EXPECT_NEAR(f.bbox.h, c.h, 0.01);
    EXPECT_GT(f.confidence, 0.9f);
    ASSERT_TRUE(f.right_eye_open && f.left_eye_open);
    EXPECT_GE(*f.right_eye_open, 0.0f);
    EXPECT_LE(*f.right_eye_open, 1.0f);
    ASSERT_TRUE(f.mesh_presence);
    // The expected presence is the logistic of 2, about 0.881, so this also shows that the mesh
    // output went through that curve.
    EXPECT_NEAR(*f.mesh_presence, 1.0 / (1.0 + std::exp(-2.0)), 1e-4);
    ASSERT_TRUE(f.pose);
    EXPECT_TRUE(f.expression);
    ASSERT_TRUE(r->embedding);
    ASSERT_EQ(r->embedding->size(), kClipEmbeddingLength);
    // The embedding must have length 1, so the sum of its squares is compared with 1.
    double norm = 0;
    for (float v : *r->embedding) norm += double(v) * v;
    EXPECT_NEAR(norm, 1.0, 1e-4);
    // The Charm stand-in scores 3 on any photo.
    ASSERT_TRUE(r->aesthetic);
    EXPECT_FLOAT_EQ(*r->aesthetic, 5.5f);
  }
}

TEST(InstalledPack, TheDriverStepCarriesTheInstalledModels) {
  auto set = load_ok(installed().folder);
  ASSERT_TRUE(set);
  const MlStep step = make_ml_step(*set);
  AnalysisDeps deps = AnalysisDeps::standard();
  // Only the working-copy size gets a photo; a request for any other size is answered as
  // unsupported. The step has to manage with the working copy alone, and the check below wants no
  // warning for that.
  deps.decode = [](const fs::path&, std::uint32_t side) -> decode::ThumbResult<Rgb8Image> {
    if (side == kWorkingCopySide) return square_photo(640, 480, 320, 224, 32);
    return decode::thumb_fail(decode::ThumbError::unsupported("no larger rendering"));
  };
  // No camera facts are available, which must not stop the analysis either. With both functions
  // replaced, neither reading the photo nor its facts touches /photos/a.jpg.
  deps.facts = [](const fs::path&) { return std::optional<ExifInfo>(); };
  auto r = analyze_photo("/photos/a.jpg", {}, 5, &step, deps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->measures.warning);
  // The labels and measures must come through the driver just as they do from a direct call on the
  // set.
  EXPECT_EQ(r->models, kFullLabels);
  ASSERT_EQ(r->measures.faces.size(), 1u);
  EXPECT_TRUE(r->measures.faces[0].pose);
  EXPECT_TRUE(r->measures.faces[0].right_eye_open);
  ASSERT_TRUE(r->embedding);
  EXPECT_EQ(r->measures.aesthetic, 5.5f);
}

TEST(InstalledPack, LaterSessionsOpenFromTheCheckedBytesNotTheFile) {
  TempDir dir;
  const fs::path folder = copy_of_pack(dir);
  auto set = load_ok(folder, ModelSetOptions{1, 8});
  ASSERT_TRUE(set);
  // Each pool must hold the model as bytes in memory, not as a path. Otherwise a session opened
  // later would read whatever the file contains by then.
  for (const ml::SessionPool* pool : {set->detector.get(), set->clip.get(), set->charm.get()})
    EXPECT_TRUE(std::holds_alternative<ml::ModelBytes>(pool->request().source)) << pool->request().model_id;
  // Files changed after their check never reach a session.
  write_file(folder / file_of("clip-vision"), "not a model");
  // One file is overwritten and the other removed after the load, so a pool that went back to the
  // disk would fail in both ways.
  fs::remove(folder / file_of("charm-para"));
  {
    auto first = set->clip->take();
    ASSERT_TRUE(first);
    // The first session is still held here, so the pool cannot hand it out again and must open a
    // second one, which the count after the block confirms.
    auto second = set->clip->take();
    ASSERT_TRUE(second) << second.error().display();
  }
  EXPECT_EQ(set->clip->open_count(), 2u);

  // Photos on many threads at once take sessions of every pool.
  const Rgb8Image photo = square_photo(640, 480, 320, 224, 32);
  // One int per thread. Elements of a std::vector<bool> share bytes, so writing them from several
  // threads at once would be a data race.
  std::vector<int> ok(6, 0);
  Threads threads;
  WorkerGroup callers(threads);
  for (std::size_t k = 0; k < ok.size(); ++k)
    callers.start("test-caller", [&, k] {
      // k is captured by value because the loop moves on while the threads run. Everything else is
      // captured by reference and must stay alive until they finish.
      auto r = run_ml_pipeline(*set, photo, nullptr);
      ok[k] = r && r->faces.size() == 1 && r->aesthetic ? 1 : 0;
    });
  // The results may be read only after this wait, which also keeps the captured locals alive for
  // the threads.
  callers.wait();
  EXPECT_EQ(ok, std::vector<int>(6, 1));
}

TEST(InstalledPack, TheFolderDecidesWhatLoads) {
  // Each row removes some files and names the labels that must remain. Dependent files may still
  // be present: without the mesh the blendshapes file is there but not loaded, and without the
  // position table the Charm model is dropped as well.
  struct Case {
    const char* name;
    std::vector<const char*> remove;
    const char* labels;
  };
  const Case cases[] = {
      {"detector alone", {"face-mesh", "face-blendshapes", "clip-vision", "charm-para", "charm-pos"}, "yunet-2023mar"},
      {"no mesh: no blendshapes", {"face-mesh"}, "yunet-2023mar+clip-b32-int8-lb+charm-para-int8pc-t1"},
      // No linear head is built in, so CLIP alone names no aesthetic model.
      {"charm without its table", {"charm-pos"}, "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb"},
      {"charm without clip",
       {"clip-vision"},
       "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+charm-para-int8pc-t1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = copy_of_pack(dir);
    for (const char* id : c.remove) fs::remove(folder / file_of(id));
    auto set = load_ok(folder);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->labels(), c.labels);
    // Told beforehand from the folder alone, as the helper announces them.
    EXPECT_EQ(told_labels(folder), c.labels);
    auto r = run_ml_pipeline(*set, square_photo(640, 480, 320, 224, 32), nullptr);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->faces.size(), 1u);
    // From here on a measure must be present exactly when its model was loaded, so a missing
    // optional model leaves its field empty and the run still succeeds. The detector is in every
    // row, which is why one face is always expected.
    EXPECT_EQ(r->faces[0].pose.has_value(), set->face_mesh != nullptr);
    EXPECT_EQ(r->faces[0].expression.has_value(), set->blendshapes != nullptr);
    EXPECT_EQ(r->embedding.has_value(), set->clip != nullptr);
    EXPECT_EQ(r->aesthetic.has_value(), set->charm != nullptr);
  }
}

TEST(InstalledPack, DamagedOrMisplacedFilesFailTheLoad) {
  struct Case {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so the rows call file_of
    // again instead of using the local name below.
    void (*damage)(const fs::path& folder);
    MlError::Kind kind;
    std::string text;
  };
  const std::string yunet = file_of("yunet");
  // Only a regular file counts as present: a directory or a link under the model's name is
  // reported as Missing, even when the link leads to intact bytes. A wrong size is spelled out in
  // the error text, while a flipped bit leaves the size alone and gives only the file name.
  const Case cases[] = {
      {"detector absent", [](const fs::path& f) { fs::remove(f / file_of("yunet")); }, MlError::Kind::Missing, yunet},
      {"detector a directory",
       [](const fs::path& f) {
         fs::remove(f / file_of("yunet"));
         fs::create_directory(f / file_of("yunet"));
       },
       MlError::Kind::Missing, yunet},
      {"detector a link to the real file",
       [](const fs::path& f) {
         fs::rename(f / file_of("yunet"), f / "elsewhere.onnx");
         fs::create_symlink(f / "elsewhere.onnx", f / file_of("yunet"));
       },
       MlError::Kind::Missing, yunet},
      {"blendshapes damaged, mesh absent",
       [](const fs::path& f) {
         // Without the mesh the blendshapes model would not be used, yet its damage must still
         // fail the load: a file that is there is checked whether or not it is needed.
         fs::remove(f / file_of("face-mesh"));
         flip(f / file_of("face-blendshapes"));
       },
       MlError::Kind::ChecksumMismatch, file_of("face-blendshapes")},
      {"image model cut short", [](const fs::path& f) { fs::resize_file(f / file_of("clip-vision"), 100); },
       MlError::Kind::ChecksumMismatch,
       fmt::format("{} (size 100 instead of {})", file_of("clip-vision"),
                   fs::file_size(installed().folder / file_of("clip-vision")))},
      {"position table damaged", [](const fs::path& f) { flip(f / file_of("charm-pos")); },
       MlError::Kind::ChecksumMismatch, file_of("charm-pos")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = copy_of_pack(dir);
    c.damage(folder);
    // Called directly, because load_ok would record the expected failure as a test failure.
    auto set = load_model_set(folder, {}, packed().manifest, slot());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), c.kind);
    EXPECT_EQ(set.error().text(), c.text);
    // Telling the labels reads no file: only what is not there fails it, alike.
    auto labels = installed_model_labels(folder, packed().manifest);
    // A checksum mismatch leaves the labels readable, since the contents are not looked at; with
    // the detector missing there is nothing to announce and the same text comes back.
    EXPECT_EQ(labels.has_value(), c.kind != MlError::Kind::Missing);
    if (!labels) {
      EXPECT_EQ(labels.error().text(), c.text);
    }
  }
}

TEST(InstalledPack, TheLoadSetsTheVerifiedCache) {
  TempDir dir;
  // The copy brings no .verified.json along, so if one appears in the folder it was written by a
  // load in this test. That is why the load with the cache off comes first.
  const fs::path folder = copy_of_pack(dir);
  const fs::path elsewhere = dir / "cache";
  // Off: nothing is written, and every file is hashed.
  ASSERT_TRUE(load_ok(folder, ModelSetOptions{1, 0, false, std::nullopt}));
  EXPECT_FALSE(fs::exists(folder / ".verified.json"));
  // On, in another folder: one line per model file there.
  ASSERT_TRUE(load_ok(folder, ModelSetOptions{1, 0, true, elsewhere}));
  EXPECT_FALSE(fs::exists(folder / ".verified.json"));
  // The count covers all six files, the position table included, although that one has no label.
  // The cache is looked up with the same folder setting it was written with.
  EXPECT_EQ(pack::load_verified_cache(folder, {true, elsewhere}).size(), packed().manifest.models.size());
  // On, by default in the pack folder.
  ASSERT_TRUE(load_ok(folder));
  EXPECT_EQ(pack::load_verified_cache(folder).size(), packed().manifest.models.size());
  // The earlier loads left this file absent, so its presence now comes from the load with default
  // options.
  EXPECT_TRUE(fs::exists(folder / ".verified.json"));
}

TEST(InstalledPack, AnUnfilledManifestVouchesForNoFile) {
  // The compiled-in manifest has no digests yet: an installed folder of the
  // right files still cannot be checked against it.
  if (ml::models_manifest() && !ml::models_manifest()->models.front().sha256.empty())
    GTEST_SKIP() << "the program's manifest is filled";
  // Without a manifest argument the load uses the one compiled into the program.
  auto set = load_model_set(installed().folder, {}, slot());
  ASSERT_FALSE(set);
  // An empty digest must count as a mismatch, not as permission to skip the check; otherwise a
  // manifest that was never filled in would accept whatever lies in the folder.
  EXPECT_EQ(set.error().kind(), MlError::Kind::ChecksumMismatch);
}

}  // namespace
}  // namespace marlun::cull
