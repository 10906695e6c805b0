/*
 * Checks the mapping from a path to a media kind from two sides. Literal path strings pin down how
 * the extension is picked out and matched. The extension list and a real scan then confirm that
 * this mapping agrees with what the library indexes. The corpus test scans a folder into a test
 * database, walks the same folder itself, and compares the two results file by file through their
 * relative paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "core/base/media_extensions.hpp"
#include "core/scan/rescan.hpp"
#include "decode/media/media_kind.hpp"
#include "platform/os/volumes.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun::decode;
namespace fs = std::filesystem;

// The rows are plain strings with no files created for them, so the answer has to come from the
// text of the path. Only the last suffix counts ("a.tar.gz" is Other), a leading dot starts a name
// and not an extension (".jpg" is Other), and a trailing "/" or "/." is dropped first, so
// "/p/a.jpg/" is still Jpeg.
TEST(MediaKind, ClassifiesByTheFinalNamesExtension) {
  const struct {
    const char* path;
    MediaKind kind;
  } cases[] = {
      {"/p/a.CR3", MediaKind::Raw},
      {"a.NEF", MediaKind::Raw},
      {"x.3FR", MediaKind::Raw},
      {"x.IIQ", MediaKind::Raw},
      {"a.JPEG", MediaKind::Jpeg},
      {"a.Jfif", MediaKind::Jpeg},
      {"a.JPE", MediaKind::Jpeg},
      {"a.TIF", MediaKind::Tiff},
      {"a.tiff", MediaKind::Tiff},
      {"a.AVIF", MediaKind::Heif},
      {"a.hif", MediaKind::Heif},
      {"a.psb", MediaKind::Psd},
      {"a.M2TS", MediaKind::Video},
      {"a.webm", MediaKind::Video},
      {"a.mxf", MediaKind::Video},
      {"a.flac", MediaKind::Audio},
      {"a.m4a", MediaKind::Audio},
      {"a.WOFF2", MediaKind::Font},
      {"a.ttc", MediaKind::Font},
      {"a.pdf", MediaKind::Pdf},
      {"a.exr", MediaKind::Exr},
      {"a.hdr", MediaKind::Hdr},
      {"a.tar.gz", MediaKind::Other},
      {"README", MediaKind::Other},
      {"name.", MediaKind::Other},
      {".jpg", MediaKind::Other},
      {"/p/..", MediaKind::Other},
      {"", MediaKind::Other},
      {"/", MediaKind::Other},
      {"/photos/dir.jpg/image", MediaKind::Other},
      {"//server/share/DSC_1.NEF", MediaKind::Raw},
      {"/p/a.jpg/", MediaKind::Jpeg},
      {"/p/a.jpg/.", MediaKind::Jpeg},
      // A backslash is part of the name on Linux, not a separator.
      {"/p/dir.jpg\\image", MediaKind::Other},
      {"/p/dir\\image.png", MediaKind::Png},
      {"/p/a.j\xffg", MediaKind::Other},
      {"/p/a.\xc3\xa9", MediaKind::Other},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed path tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(media_kind_of_path(c.path), c.kind) << c.path;
}

TEST(MediaKind, NamesAreTheValueNames) {
  EXPECT_EQ(media_kind_name(MediaKind::Raw), "Raw");
  EXPECT_EQ(media_kind_name(MediaKind::Png), "Png");
  EXPECT_EQ(media_kind_name(MediaKind::Other), "Other");
}

// Whatever the library indexes has a kind of its own; what it leaves out has none.
TEST(MediaKind, EveryIndexedExtensionHasAKind) {
  for (const auto ext : marlun::MEDIA_EXTENSIONS) {
    const MediaKind kind = media_kind_of_path("a." + std::string(ext));
    EXPECT_NE(kind, MediaKind::Other) << ext;
    // Pdf has its own kind, so the check against Other would not notice "pdf" being added to the
    // indexed list.
    EXPECT_NE(kind, MediaKind::Pdf) << ext;
  }
}

// The shared corpus (skipped when absent) scanned as one source folder: every file
// with a still-image kind is an item, and only the formats outside the kind table
// (and the files that are no media at all) are left out.
TEST(MediaKind, CorpusFilesAreIndexedByKind) {
  const auto dir = marlun::testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "no corpus";
  // The scan and the walk below start from the same resolved root, so their relative paths can be
  // compared as strings.
  const fs::path root = fs::canonical(*dir);
  marlun::testing::TestLibrary lib;
  marlun::platform::FakeVolumeProvider volumes;
  const std::int64_t folder = lib.folder(root.string());
  marlun::NoThreads none;
  auto scanned = marlun::rescan_library_folder(none, *lib.db, volumes, folder, {}, {}, {});
  ASSERT_TRUE(scanned) << scanned.error().display();

  std::set<std::string> indexed;
  // The paths come back as one string joined by newlines, which relies on no corpus file having a
  // newline in its name.
  const std::string listed = lib.text("SELECT group_concat(rel_path, char(10)) FROM items");
  for (std::size_t at = 0; at <= listed.size();) {
    // The last path has no newline after it, so find returns npos. Without the min, npos + 1 would
    // wrap to 0 and the loop would start over forever. For "a\nb" the ends are 1 and 3, and the
    // loop stops at 4.
    const std::size_t end = std::min(listed.find('\n', at), listed.size());
    indexed.insert(listed.substr(at, end - at));
    at = end + 1;
  }
  std::map<std::string, int> left_out;  // by lower-case extension
  std::map<MediaKind, int> kinds;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), root).string();
    const MediaKind kind = media_kind_of_path(rel);
    if (indexed.contains(rel)) {
      EXPECT_NE(kind, MediaKind::Other) << rel;
      ++kinds[kind];
    } else {
      EXPECT_EQ(kind, MediaKind::Other) << rel << " has a kind but was not indexed";
      ++left_out[marlun::lower_extension(rel)];
    }
  }
  // Map equality works both ways: an additional unindexed file fails here, and so does one that
  // has gone. Changing the corpus means updating these counts.
  const std::map<std::string, int> expected_left_out{{"gpr", 1}, {"md", 1},  {"meta", 1}, {"mpg", 1}, {"mpo", 1},
                                                     {"mrw", 1}, {"thm", 1}, {"x3f", 2},  {"xmp", 15}};
  EXPECT_EQ(left_out, expected_left_out);
  const struct {
    const char* rel;
    MediaKind kind;
  } named[] = {
      {"raw/CRW_0101.CRW", MediaKind::Raw}, {"raw/CanonRaw.crw", MediaKind::Raw},
      {"raw/P003912.KDC", MediaKind::Raw},  {"heif/avif_exif_xmp.avif", MediaKind::Heif},
      {"hdr/Radiance.hdr", MediaKind::Hdr},
  };
  for (const auto& n : named) {
    EXPECT_TRUE(indexed.contains(n.rel)) << n.rel;
    EXPECT_EQ(media_kind_of_path(n.rel), n.kind) << n.rel;
  }
  // Indexing a kind that was never counted yields 0, so a format that vanished from the scan fails
  // here too.
  EXPECT_EQ(kinds[MediaKind::Exr], 7);
  EXPECT_EQ(kinds[MediaKind::Hdr], 2);
}
