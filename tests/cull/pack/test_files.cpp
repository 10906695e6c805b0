/*
 * Checks three steps of handling a model pack: turning a manifest into a list of files, comparing
 * a folder with that list, and testing one file in full. The tests with a manifest of their own
 * build three in-memory files and derive it from them, so expected sizes and digests come from the
 * same bytes. The folder comparison goes by size alone, while the single-file test also needs the
 * digest. Disk tests write into a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cull/pack/files.hpp"
#include "tests/cull/pack/pack_manifest.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cull::pack {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using testing::make_file;
using testing::manifest_of;
using testing::noise;
using testing::str;

struct FilesFixture {
  std::vector<testing::TestFile> files{make_file("a.onnx", noise(3000, 1)), make_file("b.npy", noise(500, 2)),
                                       make_file("c.onnx", noise(20, 3))};
  // Initialised from `files`, so it has to stay declared after it.
  ml::ModelsManifest manifest = manifest_of(files);
};

TEST(PackFiles, ListFollowsTheManifestOrder) {
  FilesFixture fx;
  auto list = pack_files(fx.manifest);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a.onnx");
  EXPECT_EQ((*list)[2].name, "c.onnx");
  EXPECT_EQ((*list)[1].gz_size, fx.files[1].packed.size());
  for (const auto& f : *list) EXPECT_FALSE(f.is_runtime);
}

TEST(PackFiles, IncompleteEntryEndsTheList) {
  FilesFixture fx;
  // One entry without its packed half fails the whole list; the two complete ones are not returned
  // without it.
  fx.manifest.models[1].gz.reset();
  auto list = pack_files(fx.manifest);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(), "manifest entry b.npy incomplete (run scripts/cull-pack.py)");
}

TEST(PackFiles, ShippedManifestIsIncomplete) {
  auto list = pack_files_for_platform();
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(cull_error_code(list.error()), "cull-pack-failed");
  EXPECT_EQ(*cull_pack_id(), "cull-2");
}

TEST(PackState, AbsentFolderListsEveryFileAsMissing) {
  FilesFixture fx;
  TempDir tmp;
  auto st = read_cull_pack_state(tmp / "nowhere", fx.manifest);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->pack, "cull-test");
  EXPECT_TRUE(st->supported);
  EXPECT_FALSE(st->ready);
  EXPECT_EQ(st->missing, (std::vector<std::string>{"a.onnx", "b.npy", "c.onnx"}));
  std::uint64_t gz = 0, disk = 0;
  // Download counts packed sizes and disk counts unpacked ones, so the two sums are kept apart.
  for (const auto& f : fx.files) gz += f.packed.size(), disk += f.data.size();
  EXPECT_EQ(st->download_bytes, gz);
  EXPECT_EQ(st->disk_bytes, disk);
  EXPECT_EQ(st->installed_bytes, 0u);
}

TEST(PackState, UsesSizesOnlyAndRefusesFolders) {
  FilesFixture fx;
  TempDir tmp;
  write_file(tmp / "a.onnx", str(fx.files[0].data));
  // 499 bytes instead of 500: the file exists but still counts as missing, and adds nothing to the
  // installed bytes.
  auto shorter = fx.files[1].data;
  shorter.pop_back();
  write_file(tmp / "b.npy", str(shorter));
  // A folder under a pack file's name does not count as that file.
  fs::create_directory(tmp / "c.onnx");
  auto st = read_cull_pack_state(tmp.path(), fx.manifest);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->missing, (std::vector<std::string>{"b.npy", "c.onnx"}));
  EXPECT_EQ(st->installed_bytes, fx.files[0].data.size());
  EXPECT_EQ(st->download_bytes, fx.files[1].packed.size() + fx.files[2].packed.size());

  // Changed bytes of the same length still count as present: no hashing here.
  auto changed = fx.files[1].data;
  changed[0] ^= 1;
  write_file(tmp / "b.npy", str(changed));
  // The folder has to go before a file can take its name.
  fs::remove(tmp / "c.onnx");
  write_file(tmp / "c.onnx", str(fx.files[2].data));
  st = read_cull_pack_state(tmp.path(), fx.manifest);
  EXPECT_TRUE(st->ready);
  EXPECT_TRUE(st->missing.empty());
  EXPECT_EQ(st->download_bytes, 0u);
}

TEST(PackFileIntact, NeedsRightSizeAndDigest) {
  FilesFixture fx;
  TempDir tmp;
  // The list is kept in a local because `a` refers into it; a reference into the returned
  // temporary would dangle.
  auto file = *pack_files(fx.manifest);
  const auto& a = file[0];
  EXPECT_FALSE(pack_file_is_intact(tmp / "a.onnx", a));
  write_file(tmp / "a.onnx", str(fx.files[0].data));
  EXPECT_TRUE(pack_file_is_intact(tmp / "a.onnx", a));
  auto changed = fx.files[0].data;
  // The length stays at 3000, so only the digest can tell this file from the good one.
  changed.back() ^= 0x80;
  write_file(tmp / "a.onnx", str(changed));
  EXPECT_FALSE(pack_file_is_intact(tmp / "a.onnx", a));
  // The reverse case: all the right bytes are there, but one more follows.
  write_file(tmp / "a.onnx", str(fx.files[0].data) + "x");
  EXPECT_FALSE(pack_file_is_intact(tmp / "a.onnx", a));
  fs::remove(tmp / "a.onnx");
  fs::create_directory(tmp / "a.onnx");
  EXPECT_FALSE(pack_file_is_intact(tmp / "a.onnx", a));
}

}  // namespace
}  // namespace marlun::cull::pack
