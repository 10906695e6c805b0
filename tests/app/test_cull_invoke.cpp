// The culling commands through marlun-invoke on a scanned folder of generated
// photos: the pack's state, settings per folder, results before any run, and
// a run refused while the pack is missing.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "core/database/cull_store.hpp"
#include "core/database/library_db.hpp"
#include "cull/pack/files.hpp"
#include "cull/pack/manifest.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

int run_invoke(const fs::path& home, const fs::path& data, const std::string& lines, const fs::path& out) {
  write_file(out.string() + ".in", lines);
  const pid_t pid = marlun::testing::spawn_with_files(
      {MARLUN_INVOKE, "--data", data.string()}, marlun::testing::home_environment(home), out.string() + ".in", out);
  return pid < 0 ? -1 : marlun::testing::wait_exit_code(pid);
}

std::vector<std::string> lines_of(const std::string& text) {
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
  const auto out = lines_of(read_file(tmp / "out2"));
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
  // The pack of this build is not installed: the run asks for it.
  EXPECT_TRUE(out[5] == R"({"err":"cull-pack-missing"})" || out[5] == R"({"err":"cull-pack-failed"})") << out[5];
  EXPECT_TRUE(out[6] == R"({"ok":0})" || out[6] == R"({"err":"cull-pack-failed"})") << out[6];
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
  const StandInPack pack = pack_stand_ins(tmp / "pack");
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
      const pid_t pid = marlun::testing::spawn_with_files({program.string(), "--automation", "--data", data.string()},
                                                          env, run / (name + ".in"), run / name);
      EXPECT_EQ(pid < 0 ? -1 : marlun::testing::wait_exit_code(pid), 0) << read_file(run / (name + ".stderr"));
      return lines_of(read_file(run / name));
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

#endif

}  // namespace
}  // namespace marlun::app
