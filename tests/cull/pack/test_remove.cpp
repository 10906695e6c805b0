/*
 * Tests removing an installed pack: which names in the folder are deleted, what is left alone, and
 * how the freed bytes are counted. The manifest decides the names, so leftovers of other packs
 * stay. A manifest entry that is incomplete or a file that cannot be deleted ends the removal with
 * an error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "cull/pack/files.hpp"
#include "cull/pack/remove.hpp"
#include "tests/cull/pack/pack_manifest.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun::cull::pack {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using testing::make_file;
using testing::manifest_of;
using testing::noise;

struct RemovalFixture {
  std::vector<testing::TestFile> files{make_file("a.onnx", noise(300, 1)), make_file("b.npy", noise(50, 2))};
  ml::ModelsManifest manifest = manifest_of(files);
  TempDir tmp;
  // Only a path: the folder does not exist until a test writes into it.
  fs::path folder = tmp / "cull-pack";
};

TEST(PackRemove, NeverInstalledFreesNothing) {
  RemovalFixture fx;
  auto r = remove_cull_pack(fx.folder, fx.manifest);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 0u);
  EXPECT_FALSE(fs::exists(fx.folder));
}

TEST(PackRemove, DeletesPackFilesAndPartFilesOnly) {
  RemovalFixture fx;
  // The content is not that of the manifest's file; removal goes by name and does not check
  // digests.
  write_file(fx.folder / "a.onnx", std::string(300, 'a'));
  write_file(fx.folder / "b.npy.part", std::string(20, 'b'));  // an interrupted install
  write_file(fx.folder / ".verified.json", "{}");
  write_file(fx.folder / "old-model.onnx", "from an earlier pack");
  fs::create_directory(fx.folder / "b.npy");
  write_file(fx.tmp / "elsewhere", "not ours");
  // The link and the folder `b.npy` bear names the removal looks for, but neither is a regular
  // file. Both stay, and so does the link's target.
  fs::create_symlink(fx.tmp / "elsewhere", fx.folder / "a.onnx.part");
  auto r = remove_cull_pack(fx.folder, fx.manifest);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // 300 bytes of `a.onnx` plus 20 of the part file; nothing else is counted.
  EXPECT_EQ(*r, 320u);
  EXPECT_FALSE(fs::exists(fx.folder / "a.onnx"));
  EXPECT_FALSE(fs::exists(fx.folder / "b.npy.part"));
  EXPECT_TRUE(fs::exists(fx.folder / ".verified.json"));
  EXPECT_TRUE(fs::exists(fx.folder / "old-model.onnx"));
  EXPECT_TRUE(fs::is_directory(fx.folder / "b.npy"));
  EXPECT_TRUE(fs::is_symlink(fx.folder / "a.onnx.part"));
  EXPECT_TRUE(fs::exists(fx.tmp / "elsewhere"));

  auto st = read_cull_pack_state(fx.folder, fx.manifest);
  EXPECT_EQ(st->missing, (std::vector<std::string>{"a.onnx", "b.npy"}));
}

TEST(PackRemove, FileThatCannotBeDeletedStopsTheRemoval) {
  // Root may delete files whatever the folder's mode says, so the failure can be provoked only
  // without those rights.
  MARLUN_RUN_UNPRIVILEGED();
  RemovalFixture fx;
  write_file(fx.folder / "a.onnx", "x");
  ::chmod(fx.folder.c_str(), 0555);
  auto r = remove_cull_pack(fx.folder, fx.manifest);
  ::chmod(fx.folder.c_str(), 0755);
  // Asserted only after the mode is back, so that a failed assertion does not leave a folder the
  // clean-up cannot empty.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(cull_error_code(r.error()), "cull-pack-failed");
  // The system's own reason follows the colon and is not compared.
  EXPECT_TRUE(r.error().text().starts_with("cannot remove " + (fx.folder / "a.onnx").string() + ": "));
}

TEST(PackRemove, IncompleteManifestIsReported) {
  RemovalFixture fx;
  fx.manifest.models[0].gz.reset();
  auto r = remove_cull_pack(fx.folder, fx.manifest);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "manifest entry a.onnx incomplete (run scripts/cull-pack.py)");
}

}  // namespace
}  // namespace marlun::cull::pack
