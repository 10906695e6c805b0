// The model runtime: the one start per process from a verified private copy,
// and sessions on the real ONNX Runtime library of the build tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/threads.hpp"
#include "cull/ml/onnx_patch.hpp"
#include "cull/ml/runtime.hpp"
#include "cull/ml/session_pool.hpp"
#include "tests/cull/ml/ml_fixtures.hpp"

// The runtime keeps per-process allocations (its environment, thread pools,
// kernel registries) for as long as it is loaded, which is until the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }

namespace marlun::cull::ml {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// The real library, at a path set by the build. Tests that start the runtime also rely on it
// matching bundled_runtime_digest().
const fs::path kLibrary = MARLUN_ORT_BUILD_COPY;

// The error_code overload makes a root that was never created count as empty, so callers need not
// create it first. The prefix has to stay the same as that of the private folders, or the
// emptiness checks would pass without finding anything.
std::vector<fs::path> leftovers(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with("marlun-cull-")) out.push_back(e.path());
  return out;
}

// Lower-case hex, two digits per byte, 64 in all. The zero padding matters: byte 0x0a must give
// "0a", or the text would be too short to match.
std::string sha256_of(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string hex;
  for (unsigned char b : d) hex += fmt::format("{:02x}", b);
  return hex;
}

SessionRequest request(std::string id, ModelSource source, unsigned threads = 1) {
  SessionRequest r;
  r.model_id = std::move(id);
  r.source = std::move(source);
  r.intra_op_threads = threads;
  return r;
}

TEST(RuntimeSlot, BeforeAnyStartSessionsAreRefused) {
  RuntimeSlot slot;
  auto rt = slot.get();
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().display(), "onnx runtime error: ONNX Runtime not loaded (init_runtime was not called)");
  // The null ModelBytes is harmless because the slot is asked first. Sessions report errors as
  // plain strings, which here equal the display() form with its prefix.
  auto session = create_model_session(request("yunet", ModelBytes{}), nullptr, slot);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "onnx runtime error: ONNX Runtime not loaded (init_runtime was not called)");
}

TEST(RuntimeSlot, MissingFilesAndFoldersFailAlikeAndTheFirstOutcomeStays) {
  TempDir dir;
  // The second path exists but is a folder; it gets the same "not found" message as an absent
  // file. Each path needs a new slot, because a slot keeps its first outcome.
  for (const fs::path& p : {dir / "absent.so", dir.path()}) {
    RuntimeSlot slot;
    auto first = slot.init(p);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "cannot initialise ONNX Runtime: ONNX Runtime library not found: " + p.string());
    // A later call with the real library is never looked at.
    auto second = slot.init(kLibrary);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), first.error());
    // The session error is the stored start failure, not the "init_runtime was not called" message
    // of a slot that was never started.
    auto session = create_model_session(request("yunet", ModelBytes{}), nullptr, slot);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), first.error().display());
  }
}

TEST(RuntimeSlotUnloaded, AFileThatIsNoLibraryGivesTheLoadersMessage) {
  // Loading lasts for the whole process, so once another test has loaded the library the final
  // check could not hold. The test counts only in a process where nothing was loaded before.
  if (runtime_library_loaded()) GTEST_SKIP() << "the library is already loaded in this process";
  TempDir dir;
  write_file(dir / "libonnxruntime.so.1", "not a shared object");
  RuntimeSlot slot;
  auto rt = slot.init(dir / "libonnxruntime.so.1");
  ASSERT_FALSE(rt);
  EXPECT_TRUE(rt.error().text().starts_with("cannot initialise ONNX Runtime: ")) << rt.error().text();
  EXPECT_NE(rt.error().text().find("libonnxruntime.so.1"), std::string::npos) << rt.error().text();
  EXPECT_FALSE(runtime_library_loaded());
}

TEST(RuntimeSlot, ConcurrentFirstCallsShareOneStart) {
  RuntimeSlot slot;
  Threads threads;
  WorkerGroup callers(threads);
  std::vector<std::string> versions(6);
  for (std::size_t i = 0; i < versions.size(); ++i)
    callers.start("test-caller", [&, i] {
      auto rt = slot.init(kLibrary);
      versions[i] = rt ? (*rt)->version : rt.error().display();
    });
  callers.wait();
  for (const std::string& v : versions) EXPECT_EQ(v, "1.30.0");
}

TEST(WriteRuntimeCopy, WritesFlushesAndClosesOrReportsTheSystemError) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes(100000, 0x5a);
  const int fd = ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_runtime_copy(bytes, fd));
  // The function takes over the descriptor and closes it whatever the outcome, so the caller must
  // not close it again. The check comes before read_file, which could be given the same descriptor
  // number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
  EXPECT_EQ(marlun::testing::read_file(dir / "copy"), std::string(bytes.begin(), bytes.end()));

  // A descriptor opened for reading only makes the write fail, without needing a full disk.
  const int ro = ::open((dir / "copy").c_str(), O_RDONLY);
  ASSERT_GE(ro, 0);
  auto failed = write_runtime_copy(bytes, ro);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("os error"), std::string::npos) << failed.error();
  EXPECT_EQ(::fcntl(ro, F_GETFD), -1);  // closed on failure too
}

TEST(PrepareCullRuntime, AnAbsentLibraryMeansUnsupported) {
  Threads threads;
  platform::FakeRuntimeLibrary lib;
  RuntimeSlot slot;
  // The fake has no path set, which stands for a build without the library. That is reported as
  // unsupported, distinct from a failure, and the slot is left unstarted.
  auto r = prepare_cull_runtime(threads, lib, bundled_runtime_digest(), slot);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CullError::unsupported("linux-x64"));
  EXPECT_EQ(cull_error_code(r.error()), "cull-unsupported");
  EXPECT_FALSE(slot.get());
}

TEST(PrepareCullRuntime, ALibraryThatDoesNotMatchTheBuildFailsAndLoadsNothing) {
  Threads threads;
  TempDir dir;
  const std::string good(4096, 'o');
  std::string one_off = good;
  one_off[100] ^= 1;
  const RuntimeDigest digest{good.size(), sha256_of(good)};
  // One flipped bit keeps the size, so only the hash can tell it apart; the other two are one byte
  // too long and one byte too short.
  for (const std::string& bytes : {one_off, good + "x", good.substr(1)}) {
    write_file(dir / "lib" / "libonnxruntime.so.1", bytes);
    platform::FakeRuntimeLibrary lib;
    lib.path = dir / "lib" / "libonnxruntime.so.1";
    lib.roots = {dir / "scratch"};
    RuntimeSlot slot;
    auto r = prepare_cull_runtime(threads, lib, digest, slot);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CullError::Kind::Failed);
    EXPECT_EQ(cull_error_code(r.error()), "cull-pack-failed");
    EXPECT_NE(r.error().text().find(lib.path->string()), std::string::npos) << r.error().text();
    // The slot still says that it was never started. A mismatch must be found before init() is
    // called, since a failed init() would stay in the slot for good.
    auto rt = slot.get();
    ASSERT_FALSE(rt);
    EXPECT_EQ(rt.error().text(), "ONNX Runtime not loaded (init_runtime was not called)");
    EXPECT_TRUE(leftovers(dir / "scratch").empty());
  }
}

// The digest is taken while the copy is written: a library that is not ours
// is named as such also when no copy could be written.
TEST(PrepareCullRuntime, AForeignLibraryIsReportedBeforeAFolderThatFails) {
  Threads threads;
  TempDir dir;
  const std::string good(4096, 'o');
  std::string one_off = good;
  one_off[7] ^= 1;
  write_file(dir / "libonnxruntime.so.1", one_off);
  platform::FakeRuntimeLibrary lib;
  lib.path = dir / "libonnxruntime.so.1";
  lib.roots = {dir / "tmp"};
  // Marking all roots as refusing to run code means that no copy can be written. The error must
  // still be about the library and not about the folder.
  lib.noexec = lib.roots;
  RuntimeSlot slot;
  auto r = prepare_cull_runtime(threads, lib, RuntimeDigest{good.size(), sha256_of(good)}, slot);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("is not the one this program was built with"), std::string::npos) << r.error().text();
  EXPECT_FALSE(slot.get());
  EXPECT_TRUE(leftovers(dir / "tmp").empty());
}

TEST(PrepareCullRuntime, AFailedStartReachesTheCallerAsFailed) {
  Threads threads;
  TempDir dir;
  const std::string bytes = "not a shared object";
  write_file(dir / "libonnxruntime.so.1", bytes);
  platform::FakeRuntimeLibrary lib;
  lib.path = dir / "libonnxruntime.so.1";
  lib.roots = {dir / "scratch"};
  RuntimeSlot slot;
  // Make the start fail the same way whether or not this process already loaded the library.
  ASSERT_FALSE(slot.init(dir / "absent"));
  // The digest is taken from these very bytes, so the check passes and the call gets as far as the
  // slot. The message names "absent", not the library given here, which shows that the stored
  // outcome is passed on. The private copy must be gone after this failure too.
  auto r = prepare_cull_runtime(threads, lib, RuntimeDigest{bytes.size(), sha256_of(bytes)}, slot);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "onnx runtime error: cannot initialise ONNX Runtime: ONNX Runtime library not found: " +
                (dir / "absent").string());
  EXPECT_EQ(cull_error_code(r.error()), "cull-pack-failed");
  EXPECT_TRUE(leftovers(dir / "scratch").empty());
}

TEST(PrepareCullRuntime, StartsFromAPrivateCopyAndLeavesNothingBehind) {
  Threads threads;
  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  platform::FakeRuntimeLibrary lib;
  lib.path = kLibrary;
  // A root that cannot hold a folder is passed over for the next.
  lib.roots = {dir / "not-a-folder", dir / "cache"};
  RuntimeSlot slot;
  // The second round meets a slot that is already started: it must succeed as well and clean up
  // its own files. The runtime stays usable after its copy is deleted, because on Linux a mapped
  // file lives on until it is unmapped.
  for (int run = 0; run < 2; ++run) {
    auto r = prepare_cull_runtime(threads, lib, bundled_runtime_digest(), slot);
    ASSERT_TRUE(r) << r.error().display();
    auto rt = slot.get();
    ASSERT_TRUE(rt);
    EXPECT_EQ((*rt)->version, "1.30.0");
    EXPECT_TRUE(leftovers(dir / "cache").empty()) << run;
  }
  EXPECT_TRUE(fs::is_regular_file(kLibrary));  // the installed file itself is never touched
  EXPECT_TRUE(runtime_library_loaded());
}

TEST(PrepareCullRuntime, FoldersThatRefuseToRunCodeArePassedOver) {
  Threads threads;
  TempDir dir;
  platform::FakeRuntimeLibrary lib;
  lib.path = kLibrary;
  lib.roots = {dir / "tmp", dir / "cache"};
  lib.noexec = {dir / "tmp"};
  RuntimeSlot slot;
  auto r = prepare_cull_runtime(threads, lib, bundled_runtime_digest(), slot);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(leftovers(dir / "tmp").empty());
  EXPECT_TRUE(leftovers(dir / "cache").empty());

  // With no folder left, nothing is written and nothing started.
  lib.noexec = lib.roots;
  // A new slot is needed: the first one is started, so it could not show that nothing was started
  // here. The error expected below names "cache", the last root tried.
  RuntimeSlot untouched;
  auto none = prepare_cull_runtime(threads, lib, bundled_runtime_digest(), untouched);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), CullError::failed("cannot prepare the ONNX Runtime library: " + (dir / "cache").string() +
                                            " does not allow running code"));
  EXPECT_EQ(untouched.get().error().text(), "ONNX Runtime not loaded (init_runtime was not called)");
}

TEST(PrepareCullRuntime, TheInstalledLayoutFindsTheBuildTreesLibrary) {
  Threads threads;
  platform::InstalledRuntimeLibrary lib("com.marlun.quarn");
  const auto found = lib.locate();
  ASSERT_TRUE(found);
  // Both sides are made canonical because the same file may be reached through links or relative
  // parts. The size check ties the digest built into the program to this file.
  EXPECT_EQ(fs::canonical(*found), fs::canonical(kLibrary));
  EXPECT_EQ(bundled_runtime_digest().size, fs::file_size(kLibrary));
  platform::InstalledRuntimeLibrary other("com.marlun.quarn", "libnothing.so.1");
  EXPECT_FALSE(other.locate());
}

// One started runtime for the session tests.
const RuntimeSlot& started() {
  // Created on first use, which C++ guards against concurrent callers, and never deleted, so no
  // destructor runs at exit. If the start fails, the slot is still returned and later session
  // tests get its stored error.
  static RuntimeSlot* slot = [] {
    auto* s = new RuntimeSlot();
    auto rt = s->init(kLibrary);
    if (!rt) ADD_FAILURE() << rt.error().display();
    return s;
  }();
  return *slot;
}

ModelBytes patched_detector(const TempDir& dir) {
  const Bytes model = testing::make_detector(dir);
  YunetPatch patch;
  auto out = patch_yunet_io(model, patch);
  // Throws because the ASSERT macros work only in functions that return void; GoogleTest reports
  // the exception as a failure of the calling test. The count guards against a model that came
  // through without the expected input.
  if (!out || patch.inputs_found != 1) throw std::runtime_error("patch failed");
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(*out));
}

// One picture as three planes, one after the other, each row by row: channel c, row y, column x is
// at c * h * w + y * w + x. The vector must hold 3 * h * w values to agree with the shape given to
// the model.
struct Image {
  std::vector<float> planes;
  std::int64_t h, w;
};

Image grey(std::int64_t h, std::int64_t w, float value) {
  return Image{std::vector<float>(static_cast<std::size_t>(3 * h * w), value), h, w};
}

std::expected<RunOutputs, std::string> run_detector(ModelSession& s, Image& img) {
  // The leading 1 is the batch size. Height and width come from the image, so a model with fixed
  // dimensions refuses other sizes here, at the run and not when the session is created.
  const TensorInput in[] = {float_input("input", img.planes, {1, 3, img.h, img.w})};
  const std::string outs[] = {"cls_8", "bbox_8"};
  return s.run(in, outs);
}

TEST(ModelSessions, ThePatchedDetectorRunsOnAnyImageSize) {
  TempDir dir;
  const ModelBytes model = patched_detector(dir);
  for (unsigned threads : {0u, 1u, 3u}) {
    auto session = create_model_session(request("yunet", model, threads), nullptr, started());
    ASSERT_TRUE(session) << session.error();
    Image img = grey(70, 100, 0.5f);
    auto out = run_detector(*session, img);
    ASSERT_TRUE(out) << out.error();
    // 8x8 cells: 8 rows of 12.
    EXPECT_EQ(out->shape("cls_8"), (std::vector<std::int64_t>{1, 96, 1}));
    EXPECT_EQ(out->shape("bbox_8"), (std::vector<std::int64_t>{1, 96, 3}));
    auto cls = out->floats("cls_8", 96);
    ASSERT_TRUE(cls) << cls.error();
    ASSERT_EQ(cls->size(), 96u);
    for (float v : *cls) EXPECT_FLOAT_EQ(v, 0.5f);
  }
}

TEST(ModelSessions, OutputsFollowTheInputsBrightness) {
  TempDir dir;
  auto session = create_model_session(request("yunet", patched_detector(dir)), nullptr, started());
  ASSERT_TRUE(session) << session.error();
  // 16 rows of 8 columns make two cells, one above the other. Channel 1 starts at 16 * 8 = 128 and
  // its row 8 at 192, so the loop fills 192 to 255.
  Image img = grey(16, 8, 0.0f);
  // Channel 1 of the lower cell is bright.
  for (std::int64_t y = 8; y < 16; ++y)
    for (std::int64_t x = 0; x < 8; ++x) img.planes[static_cast<std::size_t>(16 * 8 + y * 8 + x)] = 0.9f;
  auto out = run_detector(*session, img);
  ASSERT_TRUE(out) << out.error();
  auto bbox = out->floats("bbox_8", 6);
  ASSERT_TRUE(bbox) << bbox.error();
  // Three values per cell, one for each channel: the upper cell is all zero, the lower has 0.9 in
  // the middle. Its cls value is the mean over the channels, 0.9 / 3 = 0.3.
  const std::vector<float> want = {0, 0, 0, 0, 0.9f, 0};
  ASSERT_EQ(bbox->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR((*bbox)[i], want[i], 1e-6f) << i;
  auto cls = out->floats("cls_8", 2);
  ASSERT_TRUE(cls);
  EXPECT_NEAR((*cls)[1], 0.3f, 1e-6f);
}

TEST(ModelSessions, OutputReadingErrorsNameTheOutput) {
  TempDir dir;
  auto session = create_model_session(request("yunet", patched_detector(dir)), nullptr, started());
  ASSERT_TRUE(session) << session.error();
  Image img = grey(70, 100, 0.25f);
  auto out = run_detector(*session, img);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->floats("scores", 1).error(), "missing model output scores");
  // The caller passes the number of values it expects, and another count is an error, not a short
  // read. 6400 would be 80 by 80 cells, as for a 640 by 640 image; this one gives 96.
  EXPECT_EQ(out->floats("cls_8", 6400).error(), "model output cls_8: 96 values, expected 6400");
}

TEST(ModelSessions, TheUnpatchedDetectorRefusesOtherSizesWithTheRuntimesMessage) {
  TempDir dir;
  const Bytes raw = testing::make_detector(dir);
  auto session = create_model_session(request("yunet", std::make_shared<const std::vector<std::uint8_t>>(raw)), nullptr,
                                      started());
  ASSERT_TRUE(session) << session.error();
  Image img = grey(70, 100, 0.5f);
  auto out = run_detector(*session, img);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("input"), std::string::npos) << out.error();
  // A wrong input name and a wrong element count are refused as well.
  const TensorInput wrong_name[] = {float_input("image", img.planes, {1, 3, 70, 100})};
  const std::string outs[] = {"cls_8"};
  EXPECT_FALSE(session->run(wrong_name, outs));
  // The shape asks for 3 * 700 * 100 = 210000 values, but the image holds 21000. It is refused
  // while the input is wrapped, hence the "input: " prefix.
  const TensorInput too_big[] = {float_input("input", img.planes, {1, 3, 700, 100})};
  auto refused = session->run(too_big, outs);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("input: ")) << refused.error();
}

// A stage wraps its inputs before it runs, so that it can say which of the
// two failed: the wrapping gives the runtime's message alone, for the
// stage's own text to carry ("face mesh input: {}", "charm: patches: {}").
TEST(ModelSessions, AnInputThatCannotBeWrappedFailsBeforeTheRun) {
  TempDir dir;
  auto session = create_model_session(request("yunet", patched_detector(dir)), nullptr, started());
  ASSERT_TRUE(session) << session.error();
  Image img = grey(70, 100, 0.5f);
  const std::string outs[] = {"cls_8"};
  const TensorInput too_big = float_input("input", img.planes, {1, 3, 700, 100});
  // Wrapping as a step of its own: inputs() gives an empty set and add() checks one tensor.
  // Passing the tensor straight to run() does both, and its error is the same message with "input:
  // " in front.
  RunInputs refused = session->inputs();
  auto made = refused.add(too_big);
  ASSERT_FALSE(made);
  EXPECT_FALSE(made.error().empty());
  EXPECT_EQ(session->run(std::span(&too_big, 1), outs).error(), "input: " + made.error());

  const TensorInput fits = float_input("input", img.planes, {1, 3, 70, 100});
  // Starts again with an empty set instead of going on with the one whose add() failed.
  RunInputs inputs = session->inputs();
  ASSERT_TRUE(inputs.add(fits));
  auto out = session->run(inputs, outs);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->shape("cls_8"), (std::vector<std::int64_t>{1, 96, 1}));
}

TEST(ModelSessions, FreeDimensionOverridesAndPrepackedWeightsAreAccepted) {
  TempDir dir;
  // Declared before the sessions so that it is destroyed after them: ONNX Runtime requires the
  // container to outlive the sessions that use it.
  auto weights = PrepackedWeights::create(**started().get());
  ASSERT_TRUE(weights) << weights.error();
  SessionRequest req = request("yunet", patched_detector(dir), 2);
  // The overrides refer to the names the patch put in, so they depend on the patched model. 16 by
  // 8 gives two cells.
  req.free_dimension_overrides = {{"height", 16}, {"width", 8}};
  // The second session is created with the container the first one has already used, which must be
  // accepted and give the same shape.
  for (int i = 0; i < 2; ++i) {
    auto session = create_model_session(req, weights->get(), started());
    ASSERT_TRUE(session) << session.error();
    Image img = grey(16, 8, 1.0f);
    auto out = run_detector(*session, img);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->shape("cls_8"), (std::vector<std::int64_t>{1, 2, 1}));
  }
}

TEST(ModelSessions, FileSourcesAndBrokenModels) {
  TempDir dir;
  const ModelBytes model = patched_detector(dir);
  // The same bytes as in memory, now read from disk. Opening from a file is tried without and with
  // a weights container.
  write_file(dir / "yunet.onnx", std::string(model->begin(), model->end()));
  auto from_file = create_model_session(request("yunet", dir / "yunet.onnx"), nullptr, started());
  ASSERT_TRUE(from_file) << from_file.error();
  auto weights = PrepackedWeights::create(**started().get());
  ASSERT_TRUE(weights);
  EXPECT_TRUE(create_model_session(request("yunet", dir / "yunet.onnx"), weights->get(), started()));

  auto missing = create_model_session(request("yunet", dir / "gone.onnx"), nullptr, started());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "File at `" + (dir / "gone.onnx").string() + "` does not exist");

  const ModelBytes garbage = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  auto broken = create_model_session(request("yunet", garbage), nullptr, started());
  ASSERT_FALSE(broken);
  // Three bytes are no model. The wording is left open, so the check is just that there is a
  // message.
  EXPECT_FALSE(broken.error().empty());
}

TEST(OpenModelSession, TriesTheKindsThenCpuOnce) {
  TempDir dir;
  const ModelBytes model = patched_detector(dir);
  const ModelBytes garbage = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});

  // The empty list names no preferred kind and the flag after it allows the CPU as the last
  // resort, so the CPU is what gets reported. With the flag false, as in the next call, nothing is
  // left to try.
  auto cpu = open_model_session("yunet", model, {}, true, 1, {}, nullptr, started());
  ASSERT_TRUE(cpu) << cpu.error().display();
  EXPECT_EQ(cpu->second.provider, ExecutionProviderKind::Cpu);
  EXPECT_EQ(cpu->second.model_id, "yunet");

  auto none = open_model_session("yunet", model, {}, false, 1, {}, nullptr, started());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), MlError::runtime("yunet: no execution provider"));

  // With no provider library registered, another kind creates a plain session.
  const ExecutionProviderKind dml[] = {ExecutionProviderKind::DirectMl};
  auto other = open_model_session("yunet", model, dml, true, 1, {}, nullptr, started());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->second.provider, ExecutionProviderKind::DirectMl);

  // The CPU is listed twice and also allowed as the fallback, and the garbage model cannot be
  // opened by it. The final error carries the model's id, and the size check makes sure that a
  // reason follows the prefix.
  const ExecutionProviderKind twice[] = {ExecutionProviderKind::Cpu, ExecutionProviderKind::Cpu};
  auto failed = open_model_session("face-mesh", garbage, twice, true, 1, {}, nullptr, started());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("face-mesh: ")) << failed.error().text();
  EXPECT_GT(failed.error().text().size(), std::string("face-mesh: ").size());
}

// An empty path is replaced by the patched detector. The pool starts with one open session and
// takes over its spec for opening more, up to the given size. Failures throw, since a helper that
// returns a value cannot use ASSERT.
SessionPool make_pool(const TempDir& dir, std::size_t size, ModelSource source = {}) {
  if (std::holds_alternative<fs::path>(source) && std::get<fs::path>(source).empty()) source = patched_detector(dir);
  auto first = open_model_session("yunet", source, {}, true, 1, {}, nullptr, started());
  if (!first) throw std::runtime_error(first.error().display());
  return SessionPool(std::move(first->first), std::move(first->second), nullptr, size, started());
}

TEST(SessionPool, OneSessionServesFourThreadsInTurn) {
  TempDir dir;
  SessionPool pool = make_pool(dir, 1);
  std::atomic<int> in_use{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  Threads threads;
  WorkerGroup callers(threads);
  for (int t = 0; t < 4; ++t)
    callers.start("test-caller", [&] {
      for (int i = 0; i < 3; ++i) {
        auto s = pool.take();
        ASSERT_TRUE(s) << s.error().display();
        // The counters change while the session is held: it goes back when s leaves the loop body,
        // after the decrement. With a pool of one, take() has to wait, so the count cannot pass 1.
        // Four threads with three runs each make 12.
        const int now = ++in_use;
        most = std::max(most.load(), now);
        Image img = grey(16, 16, 0.5f);
        if (run_detector(**s, img)) ++runs;
        --in_use;
      }
    });
  callers.wait();
  EXPECT_EQ(pool.open_count(), 1u);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(runs.load(), 12);
}

TEST(SessionPool, OpensOnlyWhenEverySessionIsBusyAndReusesTheLastReturned) {
  TempDir dir;
  SessionPool pool = make_pool(dir, 4);
  {
    auto a = pool.take();
    ASSERT_TRUE(a);
    EXPECT_EQ(pool.open_count(), 1u);
    auto b = pool.take();
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(pool.open_count(), 2u);
    {
      auto c = pool.take();
      ASSERT_TRUE(c);
      EXPECT_EQ(pool.open_count(), 3u);
    }
    // c came back and is taken again: no fourth opening.
    auto d = pool.take();
    ASSERT_TRUE(d);
    EXPECT_EQ(pool.open_count(), 3u);
  }
  // All three sessions are idle again once the block ends. The limit of 4 would allow another
  // opening, but an idle session is preferred, so the count stays at 3.
  auto e = pool.take();
  ASSERT_TRUE(e);
  EXPECT_EQ(pool.open_count(), 3u);
}

TEST(SessionPool, AFailedOpeningFreesItsPlaceAndIdleSessionsStillServe) {
  TempDir dir;
  const ModelBytes model = patched_detector(dir);
  write_file(dir / "yunet.onnx", std::string(model->begin(), model->end()));
  SessionPool pool = make_pool(dir, 2, dir / "yunet.onnx");
  // The first session is already open and no longer needs the file. Removing it now makes just the
  // next opening fail.
  fs::remove(dir / "yunet.onnx");
  {
    auto held = pool.take();
    ASSERT_TRUE(held);
    auto failed = pool.take();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              MlError::runtime("yunet: File at `" + (dir / "yunet.onnx").string() + "` does not exist"));
    // The failed opening must give back the place it had reserved; otherwise the pool of two would
    // count as full with one session in it.
    EXPECT_EQ(pool.open_count(), 1u);
    Image img = grey(8, 8, 0.5f);
    EXPECT_TRUE(run_detector(**held, img));
  }
  // The held session is back, so it is handed out without trying the missing file again.
  auto again = pool.take();
  ASSERT_TRUE(again);
  EXPECT_EQ(pool.open_count(), 1u);
}

}  // namespace
}  // namespace marlun::cull::ml
