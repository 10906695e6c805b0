/*
 * Checks which directory entries a scan accepts, which recorded folder a path belongs to, whether
 * any known item is still present, and how subfolders are found by folded name. For the filter,
 * scan_switches_for_kind turns a folder kind into switches, and is_scannable_entry judges a
 * WalkEntry by them. These checks and the folder lookups work on values in memory, while the
 * FinalDirs tests list a real temporary directory through a listing that is opened once and then
 * advanced call by call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/scan/scan_filter.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

namespace {

WalkEntry file(std::string_view name) { return WalkEntry{false, name, false, false}; }
WalkEntry dir(std::string_view name) { return WalkEntry{false, name, true, false}; }
// A link to a folder has both flags set, so is_dir alone does not tell it from a real folder:
// "album" as a link is refused below, while the plain folder "2024" is accepted.
WalkEntry link(std::string_view name, bool to_dir) { return WalkEntry{false, name, to_dir, true}; }

}  // namespace

// Each switch is on for one of these kinds only, and "dir" turns on neither.
TEST(ScanFilter, SwitchesFollowFolderKind) {
  EXPECT_TRUE(scan_switches_for_kind("import").skip_thumbnail_pngs);
  EXPECT_FALSE(scan_switches_for_kind("import").links_only);
  EXPECT_TRUE(scan_switches_for_kind("bookmarks").links_only);
  EXPECT_FALSE(scan_switches_for_kind("bookmarks").skip_thumbnail_pngs);
  EXPECT_FALSE(scan_switches_for_kind("dir").links_only);
  EXPECT_FALSE(scan_switches_for_kind("dir").skip_thumbnail_pngs);
}

// Extensions matter for files only, so a folder called "photos.jpg" passes. Folder names are
// refused as a whole and in either case: "CAPTUREONE" is out, "CaptureOne2" is in. The same name
// can change its result with the kind: "cover_thumbnail.png" passes under "dir" but not under
// "import", and "site.url" passes only under "bookmarks", where ordinary folders are still
// accepted.
TEST(ScanFilter, EntriesByFolderKind) {
  struct Case {
    const char* kind;
    WalkEntry entry;
    bool accepted;
  } cases[] = {
      {"dir", file("IMG_0001.CR3"), true},
      {"dir", file("a.JPG"), true},
      {"dir", file("clip.MOV"), true},
      {"dir", file("font.woff2"), true},
      {"dir", file("scan.3fr"), true},
      {"dir", file("archive.tar.JPG"), true},  // only the last extension counts
      {"dir", file("photo.jpg.txt"), false},
      {"dir", file("notes.txt"), false},
      {"dir", file("README"), false},
      {"dir", file("photo."), false},
      {"dir", file(".DS_Store"), false},
      {"dir", file(".jpg"), false},  // a leading dot is no extension, and hidden anyway
      {"dir", file("x.jpgx"), false},
      {"dir", file("x.JPEG2"), false},
      {"dir", file("x.\xe2\x84\xaa"), false},  // Kelvin sign
      {"dir", file("x.jp\xff"), false},        // extension not valid UTF-8
      {"dir", file("\xff\xfe.jpg"), true},     // the scan itself reports names that are not text
      {"dir", file("site.url"), false},
      {"dir", dir(".thumbnails"), false},
      {"dir", dir("captureone"), false},
      {"dir", dir("CAPTUREONE"), false},
      {"dir", dir("CaptureOne2"), true},
      {"dir", dir("2024"), true},
      {"dir", dir("photos.jpg"), true},
      {"dir", link("album", true), false},
      {"dir", link("a.jpg", false), false},
      {"dir", WalkEntry{true, {}, false, false}, true},
      {"dir", file("cover_thumbnail.png"), true},
      {"import", file("cover_thumbnail.png"), false},
      {"import", file("COVER_THUMBNAIL.PNG"), false},
      {"import", file("_thumbnail.png"), false},
      {"import", file("cover.png"), true},
      {"import", file("cover_thumbnail.jpg"), true},
      {"import", link("album", true), false},
      {"bookmarks", file("site.url"), true},
      {"bookmarks", file("SITE.URL"), true},
      {"bookmarks", file("photo.jpg"), false},
      {"bookmarks", file("url"), false},
      {"bookmarks", dir("sub"), true},
      {"bookmarks", link("album", true), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_scannable_entry(scan_switches_for_kind(c.kind), c.entry), c.accepted)
        << c.kind << " " << c.entry.name << (c.entry.is_dir ? " (dir)" : "") << (c.entry.is_symlink ? " (link)" : "");
}

// Paths are compared by component, not as raw text. "/A/Bx.jpg" begins with the text "/A/B", but
// "Bx.jpg" is another component, so the result is folder 1. The stored "/x/./y/" still holds
// "/x/y/z.jpg", and letter case counts.
TEST(FolderLookup, LongestContainingFolderAtComponentBoundary) {
  const std::vector<FolderKindRecord> folders = {
      {1, "/A", "local", "dir"},
      {2, "/A/B", "local", "dir"},
      {3, "/photos", "local", "dir"},
      {4, "/x/./y/", "local", "dir"},
  };
  struct Case {
    const char* path;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"/A/B/x.jpg", 2},
      {"/A/Bx.jpg", 1},
      {"/A/B", 2},  // a folder holds itself
      {"/photos2/x.jpg", std::nullopt},
      {"/photos/2024/x.jpg", 3},
      {"/Photos/x.jpg", std::nullopt},
      {"/x/y/z.jpg", 4},
      {"/elsewhere/x.jpg", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_folder_containing_path(folders, c.path);
    // Only the id is compared, wrapped in an optional so that finding no folder can be checked in
    // the same way.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.id) << c.path;
  }
  // Equally long paths: the last in list order.
  auto tie = find_folder_containing_path(
      {{7, "/same", "local", "dir"}, {8, "/same", "network", "dir"}, {6, "/sam", "local", "dir"}}, "/same/a");
  ASSERT_TRUE(tie);
  // The last entry, "/sam", is a text prefix of the path but does not contain it, so it cannot win
  // by coming last.
  EXPECT_EQ(tie->id, 8);
  EXPECT_EQ(tie->volume_kind, "network");
}

// The check needs only a map whose values have a missing member, either an integer or a bool. Zero
// or false means present, and an empty map has nothing present.
TEST(FolderLookup, AnyItemNotMissing) {
  struct Known {
    int missing;
  };
  EXPECT_FALSE(any_item_not_missing(std::map<std::string, Known>{}));
  EXPECT_FALSE(any_item_not_missing(std::map<std::string, Known>{{"a", {1}}, {"b", {1}}}));
  EXPECT_TRUE(any_item_not_missing(std::map<std::string, Known>{{"a", {1}}, {"b", {1}}, {"c", {0}}}));
  struct Flagged {
    bool missing;
  };
  EXPECT_TRUE(any_item_not_missing(std::map<std::string, Flagged>{{"a", {true}}, {"b", {false}}}));
  EXPECT_FALSE(any_item_not_missing(std::map<std::string, Flagged>{{"a", {true}}}));
}

// Folding ignores case, accents, and the number and kind of separators, also at the ends:
// "__finals--UNICODE__" matches "finals unicode". What comes back is the name as it is on disk,
// not its folded form.
TEST(FinalDirs, FindsSubfoldersByFoldedName) {
  TempDir tmp;
  fs::create_directories(tmp / "Finals - Ünïcode");
  fs::create_directories(tmp / "other");
  // This name would match once folded, so only the entry's type keeps it out.
  write_file(tmp / "finals_unicode", "a file, not a folder");
  fs::create_directory_symlink(tmp / "other", tmp / "FINALS unicode");  // a link is not a folder
  fs::create_directories(tmp / "__finals--UNICODE__");
  fs::create_directories(tmp / std::string("finals unicode\xff"));  // not text

  auto listing = FinalDirEntries::open(tmp.path());
  ASSERT_TRUE(listing);
  std::vector<std::string> found;
  while (auto name = next_final_dir_entry(*listing, "finals unicode")) found.push_back(*name);
  // Directory order is not defined, so the names are sorted before comparing; 'F' sorts before '_'
  // by byte value.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Finals - Ünïcode", "__finals--UNICODE__"}));
  // Exhausted: it stays closed.
  EXPECT_FALSE(next_final_dir_entry(*listing, "other"));
}

// The target folds to nothing, and so does the folder "--". Comparing folded names alone would
// match the two, so an empty target has to be ruled out separately.
TEST(FinalDirs, EmptyFoldedTargetMatchesNothing) {
  TempDir tmp;
  fs::create_directories(tmp / "--");
  fs::create_directories(tmp / "a");
  auto listing = FinalDirEntries::open(tmp.path());
  ASSERT_TRUE(listing);
  EXPECT_FALSE(next_final_dir_entry(*listing, " - _ "));
}

// A missing directory fails at open, which lets a caller tell it from a directory with no matching
// subfolder.
TEST(FinalDirs, MissingDirectoryIsAnIoError) {
  TempDir tmp;
  auto listing = FinalDirEntries::open(tmp / "absent");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind(), CoreError::Kind::Io);
}
