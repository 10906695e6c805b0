/*
 * Checks how a photo's name leads to its sidecar: the path to create, the lower-cased keys to look
 * one up by, and the lookups in a map. Two forms run through it, the stem form (IMG_1.xmp) and the
 * full-name form (IMG_1.CR3.xmp). Lookups work only if the map was filled with keys folded in the
 * same way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sidecars/sidecar_names.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;
namespace fs = std::filesystem;

namespace {
using marlun::testing::u8;
}  // namespace

TEST(BuildSidecarPath, StemOfLastComponentPlusXmp) {
  const fs::path folder = "/photos/Shoot";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"IMG_0042.CR3", "IMG_0042.xmp"},
      {"archive.tar.gz", "archive.tar.xmp"},
      {"README", "README.xmp"},
      {".hidden", ".hidden.xmp"},
      {"name.", "name.xmp"},
      {"sub/IMG_1.JPG", "IMG_1.xmp"},  // only the last component counts
      {"sub/dir/", "dir.xmp"},
      {"sub/dir/.", "dir.xmp"},
      {"..", "...xmp"},
      {"", ".xmp"},
      {"back\\slash.jpg", "back\\slash.xmp"},  // an ordinary character on Linux
  };
  // Comparing whole paths also shows that "sub/" is dropped: the result lies directly in the
  // folder.
  for (const auto& [name, want] : cases) EXPECT_EQ(build_sidecar_path(folder, name), folder / want) << name;
}

TEST(BuildSidecarPath, NeverLeavesTheFolder) {
  const fs::path folder = "/photos/Shoot";
  // Absolute names and ".." would escape through a plain path join.
  for (const char* name : {"/", "/etc/passwd", "../../x.jpg", "a/.."}) {
    auto p = build_sidecar_path(folder, name);
    EXPECT_EQ(p.parent_path(), folder) << name;
  }
}

TEST(SidecarKeys, StemAndFullNameFormsLowerCased) {
  EXPECT_EQ(sidecar_stem_key("IMG_0042.CR3"), "img_0042.xmp");
  EXPECT_EQ(sidecar_file_name_key("IMG_0042.CR3"), "img_0042.cr3.xmp");
  EXPECT_EQ(sidecar_stem_key(u8(u8"ẢNH.JPG")), u8(u8"ảnh.xmp"));
  EXPECT_EQ(sidecar_stem_key(".hidden"), ".hidden.xmp");
}

TEST(SidecarKeys, NameMatchIgnoresNormalizationForm) {
  // An e followed by a combining acute accent must give the same key as the single letter é.
  const std::string decomposed = "Cafe\xCC\x81.JPG";
  const std::string precomposed = "CAF\xC3\x89.jpg";
  EXPECT_EQ(sidecar_stem_key(decomposed), u8(u8"café.xmp"));
  EXPECT_EQ(sidecar_stem_key(decomposed), sidecar_stem_key(precomposed));
  EXPECT_EQ(sidecar_file_name_key(decomposed), u8(u8"café.jpg.xmp"));
  EXPECT_EQ(sidecar_name_key("\xE2\x84\xAB"), u8(u8"å"));  // the angstrom sign
  EXPECT_EQ(sidecar_name_key("ABC.Xmp"), "abc.xmp");
  // A stem that is not UTF-8 gives way to the whole name.
  EXPECT_EQ(sidecar_stem_key("bad\xFF.jpg"), "bad\xEF\xBF\xBD.jpg.xmp");
}

TEST(FindSidecar, StemKeyAndFullNameKeyAreSeparateLookups) {
  // The key is folded, while the value keeps the spelling on disk.
  std::unordered_map<std::string, fs::path> by_stem = {{"img_0042.xmp", "/f/IMG_0042.XMP"}};
  const auto* found = find_sidecar_for_stem(by_stem, "IMG_0042.CR3");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, fs::path("/f/IMG_0042.XMP"));
  EXPECT_EQ(find_sidecar_for_file_name(by_stem, "IMG_0042.CR3"), nullptr);

  // Any map with string keys will do, whatever its values; a miss gives a null pointer.
  std::map<std::string, int> by_name = {{"img_0042.cr3.xmp", 7}};
  EXPECT_EQ(find_sidecar_for_stem(by_name, "IMG_0042.CR3"), nullptr);
  const auto* entry = find_sidecar_for_file_name(by_name, "IMG_0042.CR3");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, 7);

  std::map<std::string, int> empty;
  EXPECT_EQ(find_sidecar_for_stem(empty, "a.jpg"), nullptr);
}
