// The culling commands through marlun-invoke on a scanned folder of generated
// photos: the pack's state, settings per folder, results before any run, and
// a run refused while the pack is missing.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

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

#endif

}  // namespace
}  // namespace marlun::app
