/*
 * Fills temporary folders with empty files, builds an index with index_folder_sidecars and checks
 * its two maps: sidecars, from the case-folded sidecar name to the path as it is on disk, and
 * stem_counts, from the folded stem to how many media names share it. The lookup functions are
 * then asked with names in another letter case or Unicode form and must fold them the same way to
 * hit the same keys. The files can be empty because the names alone decide the result. The helpers
 * copy both maps into ordered ones that can be compared whole.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/sidecars/sidecar_names.hpp"
#include "core/xmp/sidecar_index.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;
namespace fs = std::filesystem;

namespace {

using marlun::testing::u8;

// "e" + combining acute and the precomposed letter.
const std::string kDecomposed = "Cafe\xCC\x81";
const std::string kPrecomposed = "Caf\xC3\xA9";

// NotRecursive counts on write_file making the missing sub folder; without that the test would
// have nothing to skip.
void touch(const fs::path& p) { marlun::testing::write_file(p, ""); }

// Drops the directory, so the expected values need not spell out the temporary folder, and keeps
// the letter case found on disk.
std::map<std::string, std::string> sidecar_names(const SidecarIndex& index) {
  std::map<std::string, std::string> out;
  for (const auto& [key, path] : index.sidecars) out[key] = path.filename().string();
  return out;
}

std::map<std::string, std::uint32_t> counts(const SidecarIndex& index) {
  return {index.stem_counts.begin(), index.stem_counts.end()};
}

}  // namespace

// CR2 and JPG share the stem img_1 and count 2; the sidecar itself adds nothing. The lookup by
// stem seeks img_1.xmp and hits, while the one by file name seeks img_1.cr2.xmp and gets null.
TEST(SidecarIndex, RawJpegAndOneSidecar) {
  marlun::testing::TempDir dir;
  for (const char* name : {"IMG_1.CR2", "IMG_1.JPG", "img_1.XMP"}) touch(dir / name);
  const SidecarIndex index = index_folder_sidecars(dir.path());
  EXPECT_EQ(sidecar_names(index), (std::map<std::string, std::string>{{"img_1.xmp", "img_1.XMP"}}));
  EXPECT_EQ(index.sidecars.at("img_1.xmp"), dir / "img_1.XMP");
  EXPECT_EQ(counts(index), (std::map<std::string, std::uint32_t>{{"img_1", 2}}));
  const fs::path* by_stem = find_sidecar_for_stem(index, "IMG_1.CR2");
  ASSERT_NE(by_stem, nullptr);
  EXPECT_EQ(*by_stem, dir / "img_1.XMP");
  EXPECT_EQ(find_sidecar_for_file_name(index, "IMG_1.CR2"), nullptr);
  EXPECT_EQ(count_media_with_stem(index, "IMG_1.cr2"), 2u);
  EXPECT_EQ(count_media_with_stem(index, "other.jpg"), 0u);
}

// The reverse case: the key img_2.cr2.xmp answers only the lookup by whole file name, as the
// lookup by stem seeks img_2.xmp.
TEST(SidecarIndex, WholeNameSidecar) {
  marlun::testing::TempDir dir;
  for (const char* name : {"IMG_2.CR2", "IMG_2.CR2.xmp"}) touch(dir / name);
  const SidecarIndex index = index_folder_sidecars(dir.path());
  EXPECT_EQ(sidecar_names(index), (std::map<std::string, std::string>{{"img_2.cr2.xmp", "IMG_2.CR2.xmp"}}));
  EXPECT_EQ(counts(index), (std::map<std::string, std::uint32_t>{{"img_2", 1}}));
  EXPECT_EQ(find_sidecar_for_stem(index, "IMG_2.CR2"), nullptr);
  const fs::path* whole = find_sidecar_for_file_name(index, "IMG_2.CR2");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(*whole, dir / "IMG_2.CR2.xmp");
}

// Fonts count as media here, audio and video do not, and only the last extension matters:
// x.jpg.bak is left out, .h.jpg counts under the stem .h, and a bare .xmp is a sidecar under its
// full name.
TEST(SidecarIndex, WhatCountsAsMedia) {
  marlun::testing::TempDir dir;
  const std::vector<std::string> names = {
      "CLIP.MOV", "CLIP.xmp", "song.mp3",   "a.wav",     "a.aac",   "a.m4a",   "a.flac",  "a.mp4",
      "a.m4v",    "font.TTF", "font.woff2", "pic.HEIC",  "pic.psb", "raw.3fr", ".hidden", "noext",
      "doc.txt",  "dot.",     ".xmp",       "x.jpg.bak", "b.JpEg",  "b.tif",   ".h.jpg",
  };
  for (const auto& n : names) touch(dir / n);
  fs::create_directory(dir / "Folder.XMP");  // not checked for being a file
  fs::create_directory(dir / "dir.jpg");     // nor is a folder named like a photo
  const SidecarIndex index = index_folder_sidecars(dir.path());
  EXPECT_EQ(sidecar_names(index), (std::map<std::string, std::string>{
                                      {"clip.xmp", "CLIP.xmp"}, {".xmp", ".xmp"}, {"folder.xmp", "Folder.XMP"}}));
  EXPECT_EQ(counts(index), (std::map<std::string, std::uint32_t>{
                               {"font", 2}, {"pic", 2}, {"raw", 1}, {"b", 2}, {".h", 1}, {"dir", 1}}));
}

TEST(SidecarIndex, NamesMatchAcrossNormalizationForms) {
  marlun::testing::TempDir dir;
  touch(dir / (kDecomposed + ".JPG"));
  touch(dir / (kPrecomposed + ".jpg"));
  touch(dir / (kDecomposed + ".xmp"));
  touch(dir / u8(u8"ẢNH.NEF"));
  touch(dir / u8(u8"ảnh.XMP"));
  const SidecarIndex index = index_folder_sidecars(dir.path());
  EXPECT_EQ(index.stem_counts.size(), 2u);
  EXPECT_EQ(index.stem_counts.at(u8(u8"café")), 2u);
  // CAFÉ.NEF is not on disk: a lookup folds the name it is given and needs no such file.
  for (const std::string& name : {kPrecomposed + ".jpg", kDecomposed + ".JPG", u8(u8"CAFÉ.NEF")}) {
    const fs::path* found = find_sidecar_for_stem(index, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(*found, dir / (kDecomposed + ".xmp"));
    EXPECT_EQ(count_media_with_stem(index, name), 2u);
  }
  ASSERT_NE(find_sidecar_for_stem(index, u8(u8"Ảnh.nef")), nullptr);
}

TEST(SidecarIndex, LaterEntryWithTheSameKeyReplacesTheEarlier) {
  marlun::testing::TempDir dir;
  touch(dir / "A.xmp");
  touch(dir / "a.XMP");
  // The order in which a directory is listed is not fixed, so either file may be the one kept.
  const SidecarIndex index = index_folder_sidecars(dir.path());
  ASSERT_EQ(index.sidecars.size(), 1u);
  const std::string kept = index.sidecars.at("a.xmp").filename().string();
  EXPECT_TRUE(kept == "A.xmp" || kept == "a.XMP") << kept;
}

// The byte FF never occurs in UTF-8, so neither the sidecar nor the photo gets a key, and the good
// name beside them is still indexed.
TEST(SidecarIndex, NamesThatAreNotUtf8AreSkipped) {
  marlun::testing::TempDir dir;
  touch(dir / "bad\xFF.xmp");
  touch(dir / "bad\xFF.jpg");
  touch(dir / "good.jpg");
  const SidecarIndex index = index_folder_sidecars(dir.path());
  EXPECT_TRUE(index.sidecars.empty());
  EXPECT_EQ(counts(index), (std::map<std::string, std::uint32_t>{{"good", 1}}));
}

// The index comes back without an error value, so a caller cannot tell a missing folder from an
// empty one.
TEST(SidecarIndex, FoldersThatCannotBeListedGiveAnEmptyIndex) {
  marlun::testing::TempDir dir;
  const SidecarIndex missing = index_folder_sidecars(dir / "missing");
  EXPECT_TRUE(missing.sidecars.empty());
  EXPECT_TRUE(missing.stem_counts.empty());
  touch(dir / "file.jpg");
  EXPECT_TRUE(index_folder_sidecars(dir / "file.jpg").sidecars.empty());
  EXPECT_TRUE(index_folder_sidecars("").stem_counts.empty());
  // Root may list a folder whatever its mode, so the check would fail there. The mode is put back
  // so that the folder can be emptied again.
  if (::geteuid() != 0) {
    fs::create_directory(dir / "closed");
    touch(dir / "closed" / "a.xmp");
    ::chmod((dir / "closed").c_str(), 0);
    EXPECT_TRUE(index_folder_sidecars(dir / "closed").sidecars.empty());
    ::chmod((dir / "closed").c_str(), 0700);
  }
}

TEST(SidecarIndex, NotRecursive) {
  marlun::testing::TempDir dir;
  touch(dir / "sub" / "a.xmp");
  touch(dir / "sub" / "a.jpg");
  const SidecarIndex index = index_folder_sidecars(dir.path());
  EXPECT_TRUE(index.sidecars.empty());
  EXPECT_TRUE(index.stem_counts.empty());
}
