/*
 * Checks how a star rating is found by searching raw bytes for text, first in memory, then in the
 * leading part of a file, then over the photos of a card scan with several worker counts. A result
 * of 0 means no rating, and failures to read give the same 0 instead of an error. The scan step
 * writes into the file entries it is given, and a 0 found there does not erase an earlier rating.
 */
#include <gtest/gtest.h>
#include "ingest/rating/ratings.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ingest {
namespace {

using testing::TempDir;
using testing::write_file;

std::uint8_t rating_of(const std::string& text) {
  return find_xmp_rating(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Ratings, FindInBytes) {
  struct Case {
    std::string text;
    int rating;
  };
  // Values are held to 0 to 5, so 7 gives 5 and -1 gives 0. A value that does not parse, such as
  // 1-2 or one too large, sends the search on to the next match. The MicrosoftPhoto form is passed
  // over in upper case too, but not when another letter precedes it.
  const Case cases[] = {
      {"<x:xmpmeta xmp:Rating='3'/>", 3},
      {"<x xmp:Rating=\"2\"/>", 2},
      {"<xmp:Rating>4</xmp:Rating>", 4},
      {"MicrosoftPhoto:Rating='75' xmp:Rating='4'", 4},
      {"MICROSOFTPHOTO:Rating='75'", 0},
      {"xMicrosoftPhoto:Rating='3'", 3},
      {"xmp:Rating='-1'", 0},
      {"xmp:Rating='7'", 5},
      {"xmp:Rating='3.0'", 3},
      {"xmp:Rating='0'", 0},
      {"xmp:Rating=  5", 5},
      {"xmp:Rating>\n4", 0},
      {"xmp:Rating>\t4", 0},
      {"xmp:Rating=               4", 0},
      {"xmp:Rating='1-2' xmp:Rating='2'", 2},
      {"xmp:Rating='99999999999' xmp:Rating='1'", 1},
      {"xmp:Rating='-2147483648'", 0},
      {"xmp:rating='3'", 0},
      {"xmp:Rating:'3'", 0},
      {"xmp:Rating", 0},
      {":Rating=4", 4},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(rating_of(c.text), c.rating) << c.text;
}

TEST(Ratings, OnlyTheFirst256KiBAreRead) {
  TempDir dir;
  const std::string tail = "xmp:Rating='4'";
  write_file(dir / "inside.jpg", std::string(kRatingReadLimit - tail.size(), 'x') + tail);
  write_file(dir / "cut.jpg", std::string(kRatingReadLimit - tail.size() + 1, 'x') + tail);
  // Five bytes of the tail fit before the limit, "xmp:R", too few for a match.
  write_file(dir / "beyond.jpg", std::string(kRatingReadLimit - 5, 'x') + tail);
  EXPECT_EQ(read_in_camera_rating(dir / "inside.jpg"), 4);
  EXPECT_EQ(read_in_camera_rating(dir / "cut.jpg"), 4);  // the closing quote is past the limit
  EXPECT_EQ(read_in_camera_rating(dir / "beyond.jpg"), 0);
  EXPECT_EQ(read_in_camera_rating(dir / "missing.jpg"), 0);
  EXPECT_EQ(read_in_camera_rating(dir.path()), 0);  // a folder cannot be read as a file
}

TEST(Ratings, OnlyPhotosOfTheCardAreRead) {
  Threads threads;
  TempDir dir;
  CardScan scan;
  scan.root = dir.path().string();
  const std::string xmp = "<x xmp:Rating='3'/>";
  struct Entry {
    std::string rel;
    CardFileKind kind;
    std::uint8_t before;
    std::uint8_t after;
  };
  // The video, sidecar and audio files hold the same rating text as a.jpg, so their 0 comes from
  // the kind and not from the content.
  const std::vector<Entry> entries = {
      {"DCIM/a.jpg", CardFileKind::Photo, 0, 3},    {"DCIM/a.mp4", CardFileKind::Video, 0, 0},
      {"DCIM/a.xmp", CardFileKind::Sidecar, 0, 0},  {"DCIM/a.wav", CardFileKind::Audio, 0, 0},
      {"DCIM/b.jpg", CardFileKind::Photo, 2, 2},  // no rating now: the earlier one stays
      {"DCIM/gone.jpg", CardFileKind::Photo, 0, 0},
  };
  for (const Entry& e : entries) {
    if (e.rel != "DCIM/gone.jpg") write_file(dir / e.rel, e.rel == "DCIM/b.jpg" ? "plain" : xmp);
    CardFile f;
    f.rel = e.rel;
    f.kind = e.kind;
    f.rating = e.before;
    scan.files.push_back(f);
  }
  // Zero workers must still do the work, and nine is more than the six files. A fresh copy of the
  // scan for each count keeps one round's ratings from hiding a failure in the next.
  for (std::uint64_t workers : {0u, 1u, 2u, 9u}) {
    CardScan s = scan;
    s.workers = workers;
    read_ratings_parallel(threads, s);
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(s.files[i].rating, entries[i].after) << entries[i].rel;
  }
  CardScan empty;
  read_ratings_parallel(threads, empty);
  EXPECT_TRUE(empty.files.empty());
}

}  // namespace
}  // namespace marlun::ingest
