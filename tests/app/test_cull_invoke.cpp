// The culling commands through marlun-invoke on a scanned folder of generated
// photos: the pack's state, settings per folder, results before any run, a run
// refused while the pack is missing, runs with the stand-in pack (groups,
// rejects, settings judged again, reruns), and the tool killed mid-run.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "app/commands/cull/cull_run.hpp"
#include "core/database/cull_store.hpp"
#include "core/database/library_db.hpp"
#include "cull/model_results.hpp"
#include "cull/pack/files.hpp"
#include "cull/pack/manifest.hpp"
#include "tests/support/detail_pixels.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

int run_invoke(const fs::path& home, const fs::path& data, const std::string& lines, const fs::path& out) {
  write_file(out.string() + ".in", lines);
  return marlun::testing::run_with_files({MARLUN_INVOKE, "--data", data.string()},
                                         marlun::testing::home_environment(home), out.string() + ".in", out);
}

// Only the lines the tool ended: a killed run may leave half of one.
std::vector<std::string> complete_lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(CullInvoke, ScannedFolderBeforeAnyRun) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  // Four shots, one of them raw + JPEG (the raw stands in as bytes only), and a sub-folder.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "sub/d.jpg"}) {
    const auto jpeg = marlun::testing::flat_jpeg(64, 48, {120, 90, 60, 0});
    write_file(photos / name, std::string(jpeg.begin(), jpeg.end()));
  }
  write_file(photos / "c.nef", std::string(4096, '\0'));
  write_file(photos / "notes.txt", "not a photo");

  ASSERT_EQ(run_invoke(tmp / "home", data, "{\"cmd\":\"add_folder\",\"args\":{\"path\":\"" + photos.string() + "\"}}\n",
                       tmp / "out1"),
            0)
      << read_file(tmp / "out1.stderr");
  const std::string all = R"({"folderId":1,"subDir":"","recursive":true})";
  const std::string sub = R"({"folderId":1,"subDir":"/sub/","recursive":false})";
  const std::string script =
      std::string(R"({"cmd":"cull_get_settings","args":{"folderId":1}})") + "\n" +
      R"({"cmd":"cull_set_settings","args":{"folderId":1,"settings":{"sensitivity":"strict","detectBlur":true,"detectMotionBlur":true,"detectSubjectFocus":true,"artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,"detectOverexposed":true,"groupSimilar":true,"keepPerGroup":2,"detectExactDuplicates":true,"groupWindowS":30,"similarityThreshold":0.85,"sceneGapS":600}}})" +
      "\n" + R"({"cmd":"cull_get_settings","args":{"folderId":1}})" + "\n" + R"({"cmd":"cull_results","args":)" + all +
      "}\n" + R"({"cmd":"cull_results","args":)" + sub + "}\n" + R"({"cmd":"cull_start","args":)" + all + "}\n" +
      R"({"cmd":"cull_pack_remove","args":{}})" + "\n";
  ASSERT_EQ(run_invoke(tmp / "home", data, script, tmp / "out2"), 0) << read_file(tmp / "out2.stderr");
  const auto out = complete_lines_of(read_file(tmp / "out2"));
  ASSERT_EQ(out.size(), 7u) << read_file(tmp / "out2");
  EXPECT_EQ(out[0],
            R"({"ok":{"sensitivity":"balanced","detectBlur":true,"detectMotionBlur":true,"detectSubjectFocus":true,)"
            R"("artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,"detectOverexposed":true,)"
            R"("groupSimilar":true,"keepPerGroup":1,"keepRatio":null,"detectTilt":true,"detectExactDuplicates":true,)"
            R"("groupWindowS":45.0,"similarityThreshold":0.9,"sceneGapS":900.0}})");
  EXPECT_EQ(out[1], R"({"ok":null})");
  EXPECT_EQ(out[2],
            R"({"ok":{"sensitivity":"strict","detectBlur":true,"detectMotionBlur":true,"detectSubjectFocus":true,)"
            R"("artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,"detectOverexposed":true,)"
            R"("groupSimilar":true,"keepPerGroup":2,"keepRatio":null,"detectTilt":true,"detectExactDuplicates":true,)"
            R"("groupWindowS":30.0,"similarityThreshold":0.85,"sceneGapS":600.0}})");
  // Four photos (c.nef with c.jpg as one), none measured yet.
  EXPECT_TRUE(out[3].starts_with(R"({"ok":{"settings":{"sensitivity":"strict",)")) << out[3];
  EXPECT_TRUE(out[3].ends_with(R"(,"photos":[],"groups":[],"notMeasured":4}})")) << out[3];
  EXPECT_TRUE(out[4].ends_with(R"(,"photos":[],"groups":[],"notMeasured":1}})")) << out[4];
  // The pack of this build is not installed: the run asks for it, or says why it cannot.
  EXPECT_TRUE(out[5] == R"({"err":"cull-pack-missing"})" || out[5].starts_with(R"({"err":"cull-pack-failed: )"))
      << out[5];
  EXPECT_TRUE(out[6] == R"({"ok":0})" || out[6].starts_with(R"({"err":"cull-pack-failed: )")) << out[6];
}

// The stand-in models of make_models.py for the program's manifest, packed by
// the packing script into a manifest with their digests.
struct StandInPack {
  fs::path models;
  fs::path manifest;
};

std::string shell_quote(const fs::path& p) { return "'" + p.string() + "'"; }

StandInPack pack_stand_ins(const fs::path& dir) {
  const std::map<std::string, std::string> stand_ins = {
      {"yunet", "yunet"},      {"face-mesh", "mesh"},   {"face-blendshapes", "blendshapes"},
      {"clip-vision", "clip"}, {"charm-para", "charm"}, {"charm-pos", "pos 37 384"},
  };
  StandInPack p{dir / "models", dir / "manifest.json"};
  fs::create_directories(p.models);
  const auto& compiled = cull::ml::models_manifest();
  if (!compiled) throw std::runtime_error(compiled.error());
  const std::string source = MARLUN_SOURCE_DIR;
  std::string entries;
  for (const auto& e : compiled->models) {
    const std::string& command = stand_ins.at(e.id);
    const fs::path out = p.models / e.file;
    const std::string name = command.substr(0, command.find(' '));
    const std::string extra = command.size() > name.size() ? command.substr(name.size()) : "";
    const auto r = marlun::testing::run_shell("/usr/bin/python3 " + source + "/tests/cull/ml/make_models.py " + name +
                                              " " + shell_quote(out) + extra + " 2>&1");
    if (r.second != 0) throw std::runtime_error("make_models.py: " + r.first);
    entries += fmt::format(
        R"({}{{"id": "{}", "tag": "{}", "file": "{}", "sha256": "", "size": {}, "required": {}, "gz": null}})",
        entries.empty() ? "" : ",", e.id, e.tag, e.file, fs::file_size(out), e.required);
  }
  write_file(p.manifest,
             fmt::format(R"({{"schema": 2, "pack": "{}", "models": [{}], "runtimes": []}})", compiled->pack, entries));
  const auto r = marlun::testing::run_shell("/usr/bin/python3 " + source + "/scripts/cull-pack.py --manifest " +
                                            shell_quote(p.manifest) + " " + shell_quote(p.models) + " " +
                                            shell_quote(dir / "store") + " 2>&1");
  if (r.second != 0) throw std::runtime_error("cull-pack.py: " + r.first);
  return p;
}

// Made once per run: the models take seconds of Python to write, and the
// tests only read them (each copies the pack into its own data folder).
const StandInPack& shared_stand_ins() {
  static TempDir dir;
  static const StandInPack pack = pack_stand_ins(dir / "pack");
  return pack;
}

// The facts of every analysed item, by item id.
std::map<std::int64_t, CullAnalysisRow> stored_analyses(const fs::path& library) {
  auto db = open_library(library);
  if (!db) throw std::runtime_error(db.error().display());
  const std::vector<std::int64_t> ids = {1, 2, 3, 4, 5, 6, 7, 8};
  auto rows = load_cull_analyses(**db, ids);
  if (!rows) throw std::runtime_error(rows.error().display());
  return {rows->begin(), rows->end()};
}

TEST(CullInvoke, BothEnginesStoreTheSameFactsWithTheStandInPack) {
  TempDir tmp;
  const StandInPack& pack = shared_stand_ins();
  const fs::path photos = tmp / "photos";
  const std::array<std::array<std::uint8_t, 4>, 3> colours = {{{200, 40, 30, 0}, {30, 30, 30, 0}, {240, 240, 240, 0}}};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto jpeg = marlun::testing::flat_jpeg(96, 64, colours[i]);
    write_file(photos / fmt::format("p{}.jpg", i), std::string(jpeg.begin(), jpeg.end()));
  }
  // The in-process engine: the tool where no helper is beside it, with the
  // runtime library where an installed program keeps it.
  const fs::path tool = fs::path(MARLUN_INVOKE);
  const fs::path lone = tmp / "lone" / "bin" / "marlun-invoke";
  fs::create_directories(lone.parent_path());
  fs::create_directories(tmp / "lone" / "lib" / "marlun-studio");
  fs::create_hard_link(tool, lone);
  fs::copy_file(tool.parent_path() / ".." / "lib" / "marlun-studio" / "libonnxruntime.so.1",
                tmp / "lone" / "lib" / "marlun-studio" / "libonnxruntime.so.1");
  ASSERT_TRUE(fs::is_regular_file(tool.parent_path() / "marlun-cull-helper"));

  std::vector<std::map<std::int64_t, CullAnalysisRow>> stored;
  for (const fs::path& program : {tool, lone}) {
    SCOPED_TRACE(program.string());
    const fs::path run = tmp / fmt::format("run{}", stored.size());
    const fs::path data = run / "data";
    fs::create_directories(run / "home");
    // The pack installed as the store's install leaves it: the unpacked files.
    fs::create_directories(data / cull::pack::kPackFolderName);
    for (const auto& f : fs::directory_iterator(pack.models))
      fs::copy_file(f.path(), data / cull::pack::kPackFolderName / f.path().filename());
    auto env = marlun::testing::home_environment(run / "home");
    env.push_back("MARLUN_CULL_PACK_MANIFEST=" + pack.manifest.string());
    const auto invoke = [&](const std::string& lines, const std::string& name) {
      write_file(run / (name + ".in"), lines);
      EXPECT_EQ(marlun::testing::run_with_files({program.string(), "--automation", "--data", data.string()}, env,
                                                run / (name + ".in"), run / name),
                0)
          << read_file(run / (name + ".stderr"));
      return complete_lines_of(read_file(run / name));
    };
    invoke("{\"cmd\":\"add_folder\",\"args\":{\"path\":\"" + photos.string() + "\"}}\n", "out1");
    const std::string all = R"({"folderId":1,"subDir":"","recursive":true})";
    const auto out =
        invoke(std::string(R"({"cmd":"cull_pack_status","args":{}})") + "\n" + R"({"cmd":"cull_start","args":)" + all +
                   "}\n" + R"({"cmd":"cull_start","args":)" + all + "}\n",
               "out2");
    ASSERT_EQ(out.size(), 3u) << read_file(run / "out2") << read_file(run / "out2.stderr");
    EXPECT_TRUE(out[0].find(R"("ready":true)") != std::string::npos) << out[0];
    EXPECT_TRUE(out[1].find(R"("photos":3,"measured":3,"upToDate":0,"failed":0)") != std::string::npos) << out[1];
    // Measured once, up to date after.
    EXPECT_TRUE(out[2].find(R"("photos":3,"measured":0,"upToDate":3,"failed":0)") != std::string::npos) << out[2];
    stored.push_back(stored_analyses(data / "library.sqlite"));
  }
  ASSERT_EQ(stored.size(), 2u);
  ASSERT_EQ(stored[0].size(), 3u);
  ASSERT_EQ(stored[1].size(), stored[0].size());
  for (const auto& [id, row] : stored[0]) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(stored[1].contains(id));
    EXPECT_NE(row.models, "none");
    EXPECT_EQ(stored[1].at(id).models, row.models);
    EXPECT_EQ(stored[1].at(id).facts_json, row.facts_json);
    EXPECT_EQ(stored[1].at(id).embedding, row.embedding);
  }
}

// A data folder with the stand-in pack unpacked in it, and the tool run on it
// with test settings from the environment.
struct PackedData {
  fs::path dir;
  fs::path data;
  std::vector<std::string> env;

  PackedData(const fs::path& where, const StandInPack& pack) : dir(where), data(where / "data") {
    fs::create_directories(dir / "home");
    fs::create_directories(data / cull::pack::kPackFolderName);
    for (const auto& f : fs::directory_iterator(pack.models))
      fs::copy_file(f.path(), data / cull::pack::kPackFolderName / f.path().filename());
    env = marlun::testing::home_environment(dir / "home");
    env.push_back("MARLUN_CULL_PACK_MANIFEST=" + pack.manifest.string());
  }
  pid_t spawn(const std::string& lines, const std::string& name, bool events = false) const {
    write_file(dir / (name + ".in"), lines);
    std::vector<std::string> argv = {MARLUN_INVOKE, "--automation", "--data", data.string()};
    if (events) argv.push_back("--events");
    return marlun::testing::spawn_with_files(argv, env, dir / (name + ".in"), dir / name);
  }
  std::vector<std::string> invoke(const std::string& lines, const std::string& name) const {
    const pid_t pid = spawn(lines, name);
    EXPECT_EQ(pid < 0 ? -1 : marlun::testing::wait_exit_code(pid), 0) << read_file(dir / (name + ".stderr"));
    return complete_lines_of(read_file(dir / name));
  }
};

std::string add_folder_line(const fs::path& photos) {
  return "{\"cmd\":\"add_folder\",\"args\":{\"path\":\"" + photos.string() + "\"}}\n";
}

const std::string kWholeFolder = R"({"folderId":1,"subDir":"","recursive":true})";
const std::string kStartLine = R"({"cmd":"cull_start","args":)" + kWholeFolder + "}\n";
const std::string kResultsLine = R"({"cmd":"cull_results","args":)" + kWholeFolder + "}\n";

cull::Rgb8Image detail_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return {w, h, marlun::testing::detail_rgb(w, h, seed)};
}

// The encoded picture with a camera's EXIF block: maker, model, capture time.
std::string camera_jpeg(const cull::Rgb8Image& pixels, const std::string& date) {
  using marlun::testing::TiffEntry;
  marlun::testing::TiffWriter w;
  w.add_ifd({{w.ascii(271, "FUJIFILM"), w.ascii(272, "X-T5"), w.shorts(274, {1}), w.ifd_pointer(34665, 1)}});
  w.add_ifd({{w.ascii(36867, date)}});
  marlun::testing::JpegEncodeSpec spec;
  spec.width = pixels.width;
  spec.height = pixels.height;
  spec.quality = 90;
  const auto encoded = marlun::testing::encode_jpeg(spec, &pixels.pixels);
  marlun::testing::Bytes app1 = marlun::testing::bytes_of(std::string_view("Exif\0\0", 6));
  marlun::testing::append(app1, w.build());
  marlun::testing::Bytes out{0xFF, 0xD8, 0xFF, 0xE1};
  marlun::testing::put_u16(out, static_cast<std::uint32_t>(app1.size() + 2), false);
  marlun::testing::append(out, app1);
  out.insert(out.end(), encoded.begin() + 2, encoded.end());
  return std::string(out.begin(), out.end());
}

// Seeded detail with every pixel moved by `shift`: one scene shot again.
cull::Rgb8Image shifted(cull::Rgb8Image img, int shift) {
  for (auto& v : img.pixels) v = static_cast<std::uint8_t>(std::clamp(int{v} + shift, 0, 255));
  return img;
}

// A wide box blur of the seeded detail: no edge is left sharp. Summed along
// rows, then columns: the same sums as the square window, a fraction of the
// time under the sanitizers.
cull::Rgb8Image blurred(const cull::Rgb8Image& img, int radius) {
  cull::Rgb8Image out = img;
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  const auto at = [w](int x, int y, int c) { return (static_cast<std::size_t>(y) * w + x) * 3 + c; };
  std::vector<int> rows(img.pixels.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dx = -radius; dx <= radius; ++dx) sum += img.pixels[at(std::clamp(x + dx, 0, w - 1), y, c)];
        rows[at(x, y, c)] = sum;
      }
  const int n = (2 * radius + 1) * (2 * radius + 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -radius; dy <= radius; ++dy) sum += rows[at(x, std::clamp(y + dy, 0, h - 1), c)];
        out.pixels[at(x, y, c)] = static_cast<std::uint8_t>(sum / n);
      }
  return out;
}

// Sharp light and dark bands whose edges climb `degrees` from level.
cull::Rgb8Image tilted_bands(std::uint32_t w, std::uint32_t h, double degrees) {
  cull::Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  const double slope = std::tan(degrees * 3.14159265358979 / 180.0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double t = static_cast<double>(y) + slope * static_cast<double>(x);
      const std::uint8_t v = (static_cast<int>(std::floor(t / 40.0)) % 2 == 0) ? 200 : 50;
      for (int c = 0; c < 3; ++c) img.pixels[(std::size_t{y} * w + x) * 3 + c] = v;
    }
  return img;
}

std::string find_field(const std::string& line, const std::string& key) {
  const auto at = line.find("\"" + key + "\":");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 3;
  return line.substr(from, line.find_first_of(",}", from) - from);
}

// The photos of a results line, each as its verdict and reasons text.
std::map<std::int64_t, std::string> verdicts_of(const std::string& line) {
  std::map<std::int64_t, std::string> out;
  for (std::size_t at = 0; (at = line.find("{\"itemId\":", at)) != std::string::npos; ++at) {
    const std::string rest = line.substr(at);
    const std::int64_t id = std::stoll(find_field(rest, "itemId"));
    const auto r = rest.find("\"reasons\":");
    out[id] = find_field(rest, "verdict") + " " + rest.substr(r + 10, rest.find(']', r) - r - 9);
  }
  return out;
}

// The manifest's "file" names a file inside the pack folder: a manifest
// given in place of the compiled-in one whose name climbs out of the folder
// is refused before any command runs, so removing the pack deletes nothing
// outside it.
TEST(CullInvoke, ManifestNameOutsideThePackFolderIsRefused) {
  TempDir tmp;
  const fs::path run = tmp / "run";
  const fs::path data = run / "data";
  fs::create_directories(run / "home");
  fs::create_directories(data / cull::pack::kPackFolderName);
  write_file(run / "x", "the user's own file");
  const std::string digest(64, 'a');
  write_file(tmp / "manifest.json",
             fmt::format(R"({{"pack": "test-pack", "models": [{{"id": "yunet", "tag": "t", "file": "../../x",)"
                         R"( "sha256": "{0}", "size": 19, "required": true, "gz": {{"size": 7, "sha256": "{0}"}}}}],)"
                         R"( "runtimes": []}})",
                         digest));
  auto env = marlun::testing::home_environment(run / "home");
  env.push_back("MARLUN_CULL_PACK_MANIFEST=" + (tmp / "manifest.json").string());
  write_file(run / "in", std::string(R"({"cmd":"cull_pack_remove","args":{}})") + "\n");
  const int code = marlun::testing::run_with_files({MARLUN_INVOKE, "--automation", "--data", data.string()}, env,
                                                   run / "in", run / "out");
  EXPECT_EQ(read_file(run / "x"), "the user's own file");
  EXPECT_NE(code, 0) << read_file(run / "out");
  const std::string log = read_file(run / "out.stderr");
  EXPECT_NE(log.find(R"(MARLUN_CULL_PACK_MANIFEST: invalid value: string "../../x", expected a file name)"),
            std::string::npos)
      << log;
}

TEST(CullInvoke, ScannedFolderOfBurstsBlurTiltDuplicatesAndCompanions) {
  TempDir tmp;
  const StandInPack& pack = shared_stand_ins();
  const fs::path photos = tmp / "photos";
  // Scenes an hour apart, so that only the burst and the copies group.
  write_file(photos / "burst1.jpg", camera_jpeg(detail_image(320, 240, 7), "2024:06:01 10:00:00"));
  write_file(photos / "burst2.jpg", camera_jpeg(shifted(detail_image(320, 240, 7), 2), "2024:06:01 10:00:01"));
  write_file(photos / "burst3.jpg", camera_jpeg(shifted(detail_image(320, 240, 7), -2), "2024:06:01 10:00:02"));
  write_file(photos / "soft.jpg", camera_jpeg(blurred(tilted_bands(320, 240, 0.0), 12), "2024:06:01 11:00:00"));
  write_file(photos / "tilt.jpg", camera_jpeg(tilted_bands(320, 240, 7.0), "2024:06:01 12:00:00"));
  const auto copy = camera_jpeg(detail_image(320, 240, 23), "2024:06:01 13:00:00");
  write_file(photos / "copy1.jpg", copy);
  write_file(photos / "copy2.jpg", copy);
  write_file(photos / "pair.jpg", camera_jpeg(detail_image(320, 240, 31), "2024:06:01 14:00:00"));
  write_file(photos / "pair.nef", std::string(8192, '\x11'));

  PackedData run(tmp / "run", pack);
  run.invoke(add_folder_line(photos), "scan");
  auto out = run.invoke(kStartLine + kResultsLine, "first");
  ASSERT_EQ(out.size(), 2u) << read_file(run.dir / "first.stderr");
  // Eight photos: the raw goes with its JPEG.
  EXPECT_NE(out[0].find(R"("photos":8,"measured":8,"upToDate":0,"failed":0)"), std::string::npos) << out[0];
  // Scan order: the burst 1-3, the copies 4-5, the raw 6 with its JPEG 7, the soft shot 8, the tilted one 9.
  const std::map<std::int64_t, std::string> expected = {
      {1, R"("keep" [])"},           {2, R"("maybe" ["duplicate"])"},       {3, R"("maybe" ["duplicate"])"},
      {4, R"("keep" [])"},           {5, R"("reject" ["exactDuplicate"])"}, {7, R"("keep" [])"},
      {8, R"("reject" ["blurry"])"}, {9, R"("maybe" ["tilted"])"},
  };
  EXPECT_EQ(verdicts_of(out[1]), expected) << out[1];
  EXPECT_NE(
      out[1].find(R"("groups":[{"id":1,"kind":"burst","itemIds":[1,2,3]},{"id":2,"kind":"exact","itemIds":[4,5]}])"),
      std::string::npos)
      << out[1];
  EXPECT_NE(out[1].find(R"({"itemId":7,"companionIds":[6],)"), std::string::npos) << out[1];
  EXPECT_NE(out[1].find(R"("notMeasured":0})"), std::string::npos) << out[1];

  // New settings judge the stored facts again: nothing is measured.
  const std::string settings =
      R"({"cmd":"cull_set_settings","args":{"folderId":1,"settings":{"sensitivity":"balanced","detectBlur":false,)"
      R"("detectMotionBlur":false,"detectSubjectFocus":false,"artisticBlur":false,"detectEyesClosed":true,)"
      R"("detectUnderexposed":true,"detectOverexposed":true,"groupSimilar":true,"keepPerGroup":3,"detectTilt":false,)"
      R"("detectExactDuplicates":true,"groupWindowS":45,"similarityThreshold":0.9,"sceneGapS":900}}})"
      "\n";
  out = run.invoke(settings + kResultsLine + kStartLine, "settings");
  ASSERT_EQ(out.size(), 3u) << read_file(run.dir / "settings.stderr");
  EXPECT_EQ(out[0], R"({"ok":null})");
  auto relaxed = expected;
  relaxed[2] = relaxed[3] = relaxed[8] = relaxed[9] = R"("keep" [])";
  EXPECT_EQ(verdicts_of(out[1]), relaxed) << out[1];
  EXPECT_NE(out[2].find(R"("photos":8,"measured":0,"upToDate":8,"failed":0)"), std::string::npos) << out[2];

  // A file written again is measured again, and only it.
  write_file(photos / "soft.jpg", camera_jpeg(detail_image(320, 240, 11), "2024:06:01 11:00:00"));
  fs::last_write_time(photos / "soft.jpg", fs::last_write_time(photos / "soft.jpg") + std::chrono::seconds(5));
  // The tool's own start-up scan sees the change; the run after it, the new facts.
  run.invoke("", "rescan");
  out = run.invoke(kStartLine, "touched");
  ASSERT_EQ(out.size(), 1u) << read_file(run.dir / "touched.stderr");
  EXPECT_NE(out[0].find(R"("photos":8,"measured":1,"upToDate":7,"failed":0)"), std::string::npos) << out[0];
}

std::int64_t stored_analysis_count(const fs::path& library) {
  auto db = open_library(library);
  if (!db) throw std::runtime_error(db.error().display());
  // The table is made by the first batch stored.
  auto n = (*db)->read([](db::Connection& c) -> Result<std::int64_t> {
    auto made = TRY(
        c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='cull_analysis'"));
    if (made == 0) return std::int64_t{0};
    return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM cull_analysis");
  });
  if (!n) throw std::runtime_error(n.error().display());
  return *n;
}

// The stored rows as a reader beside the running tool sees them; 0 while the
// library or its table is not there yet. Read in place: a process per poll
// cost more than the run it watched.
std::int64_t rows_while_written(const fs::path& library) {
  sqlite3* c = nullptr;
  std::int64_t n = 0;
  if (sqlite3_open_v2(library.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(c, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT COUNT(*) FROM cull_analysis", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(c);
  return n;
}

std::string integrity_of(const fs::path& library) {
  auto db = open_library(library);
  if (!db) return db.error().display();
  auto ok = (*db)->read([](db::Connection& c) { return c.query_scalar<std::string>("PRAGMA integrity_check"); });
  return ok ? *ok : ok.error().display();
}

// The helper says "ready" before it reads its model files: one that then
// fails its check still fails the run with the pack's error and stores
// nothing, also a run that had no photo to measure.
TEST(CullInvoke, ADamagedModelFailsAHelperRunThatHasStarted) {
  TempDir tmp;
  const StandInPack& pack = shared_stand_ins();
  const fs::path photos = tmp / "photos";
  for (int i = 0; i < 2; ++i) {
    const auto jpeg = marlun::testing::flat_jpeg(96, 64, {std::uint8_t(60 * i), 90, 120, 0});
    write_file(photos / fmt::format("p{}.jpg", i), std::string(jpeg.begin(), jpeg.end()));
  }
  PackedData d(tmp / "run", pack);
  auto clip = cull::ml::find_model_entry(*cull::ml::models_manifest(), "clip-vision");
  ASSERT_TRUE(clip);
  // Its size unchanged, so only the check of its bytes finds it.
  const fs::path damaged = d.data / cull::pack::kPackFolderName / (*clip)->file;
  std::string bytes = read_file(damaged);
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(damaged, bytes);
  const auto out = d.invoke(add_folder_line(photos) + kStartLine + R"({"cmd":"cull_start","args":)" +
                                R"({"folderId":1,"subDir":"nothing-here","recursive":true}})" + "\n",
                            "out1");
  ASSERT_EQ(out.size(), 3u) << read_file(d.dir / "out1.stderr");
  EXPECT_EQ(out[1], R"({"err":"cull-pack-damaged"})");
  EXPECT_EQ(out[2], R"({"err":"cull-pack-damaged"})");
  EXPECT_NE(read_file(d.dir / "out1.stderr").find("cull-pack-damaged: model checksum mismatch for " + (*clip)->file),
            std::string::npos)
      << read_file(d.dir / "out1.stderr");
  EXPECT_TRUE(stored_analyses(d.data / "library.sqlite").empty());
}

// The tool killed at a seeded moment of a run through the helper: the library
// stays sound, holds whole batches, and the next run measures only the rest.
TEST(CullInvoke, KilledMidRunKeepsWholeBatchesAndTheRerunMeasuresTheRest) {
  TempDir tmp;
  const StandInPack& pack = shared_stand_ins();
  const fs::path photos = tmp / "photos";
  constexpr int kPhotos = 130;
  for (int i = 0; i < kPhotos; ++i)
    write_file(photos / fmt::format("p{:03}.jpg", i),
               camera_jpeg(detail_image(96, 64, static_cast<std::uint32_t>(i + 1)),
                           fmt::format("2024:06:01 10:{:02}:{:02}", i / 60, i % 60)));
  // Scanned once: each trial starts from a copy of that library, so the
  // trials spend their time on the runs they cut.
  const PackedData scanned(tmp / "scanned", pack);
  scanned.invoke(add_folder_line(photos), "scan");
  std::mt19937 random(31);
  int cut_between_batches = 0;
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    PackedData run(tmp / fmt::format("run{}", trial), pack);
    fs::copy(scanned.data, run.data, fs::copy_options::recursive | fs::copy_options::skip_existing);
    const fs::path library = run.data / "library.sqlite";
    // The tool prints a run's events only after its reply, so the cut is
    // placed by what the library holds: after a seeded number of stored
    // batches (none: while the run starts) and a seeded delay.
    const std::int64_t after_rows =
        std::uniform_int_distribution<std::int64_t>(0, kPhotos / kCullStoreBatch)(random) * kCullStoreBatch;
    const int delay_ms = std::uniform_int_distribution<int>(0, 400)(random);
    const pid_t pid = run.spawn(kStartLine, "cut");
    ASSERT_GT(pid, 0);
    for (int polls = 0; after_rows > 0 && polls < 6000 && !marlun::testing::pid_ended(pid); ++polls) {
      if (rows_while_written(library) >= after_rows) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!marlun::testing::pid_ended(pid)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      ::kill(pid, SIGKILL);
    }
    const int code = marlun::testing::wait_exit_code(pid);
    ASSERT_GE(code, 0);
    const bool finished = code != 128 + SIGKILL;

    EXPECT_EQ(integrity_of(library), "ok");
    const std::int64_t stored = stored_analysis_count(library);
    // A run that stored its last rows may still be killed before it exits.
    if (!finished && stored != kPhotos) {
      EXPECT_EQ(stored % static_cast<std::int64_t>(kCullStoreBatch), 0)
          << "after " << after_rows << " rows and " << delay_ms << " ms";
      if (stored > 0) ++cut_between_batches;
    }
    const auto again = run.invoke(kStartLine, "again");
    ASSERT_EQ(again.size(), 1u) << read_file(run.dir / "again.stderr");
    EXPECT_NE(again[0].find(fmt::format(R"("photos":{},"measured":{},"upToDate":{},"failed":0)", kPhotos,
                                        kPhotos - stored, stored)),
              std::string::npos)
        << again[0];
  }
  // At least one cut fell after a batch was stored: the test saw a partial run.
  EXPECT_GT(cut_between_batches, 0);
}

#endif

}  // namespace
}  // namespace marlun::app
