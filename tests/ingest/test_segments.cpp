/*
 * Checks how a day's shots are cut into named segments and how files are matched to them.
 * Suggestions come from gaps between capture times, normalizing tidies a list of definitions, and
 * assignment counts the files of each segment. Times are in milliseconds and clock offsets in
 * seconds. Suggesting and assigning count photos and videos but no sidecars, and the last test
 * covers ordering photos by capture time.
 */
#include <gtest/gtest.h>
#include "ingest/segments/segments.hpp"

namespace marlun::ingest {
namespace {

constexpr std::int64_t kMin = 60000;
constexpr std::int64_t kTen = 10 * 60 * kMin;  // 10:00 on day 0

// Capture and modification time are the same, so results do not depend on which one is read.
CardFile file(std::string rel, std::int64_t captured, CardFileKind kind = CardFileKind::Photo) {
  CardFile f;
  f.rel = std::move(rel);
  f.capturedMs = captured;
  f.mtimeMs = captured;
  f.kind = kind;
  return f;
}

CardScan scan_of(std::vector<CardFile> files) {
  CardScan s;
  s.files = std::move(files);
  return s;
}

TEST(Segments, SuggestSplitsAtGapsLongerThanTheLimit) {
  const CardScan s = scan_of({file("a", kTen), file("b", kTen + 20 * kMin), file("c", kTen + 60 * kMin)});
  // The gaps are 20 and 40 minutes. With a limit of 30 only the second one splits, and the new
  // segment starts at the capture time of the file after it.
  EXPECT_EQ(suggest_segments(s, 0, 30), (std::vector<SegmentDef>{{kTen, "Gia tiên"}, {kTen + 60 * kMin, "Rước dâu"}}));
}

TEST(Segments, GapBoundary) {
  struct Case {
    std::int64_t second;
    std::uint32_t gap_min;
    std::size_t segments;
  };
  // A gap equal to the limit does not split; one millisecond more does. A limit of 0 acts like one
  // minute, or almost any two shots would be parted.
  const Case cases[] = {
      {kTen + 30 * kMin, 30, 1},
      {kTen + 30 * kMin + 1, 30, 2},
      {kTen + kMin, 0, 1},
      {kTen + kMin + 1, 0, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(suggest_segments(scan_of({file("a", kTen), file("b", c.second)}), 0, c.gap_min).size(), c.segments)
        << c.second << " " << c.gap_min;
}

TEST(Segments, OnlyPhotosAndVideosWithTheOffset) {
  const CardScan s = scan_of({file("a.wav", kTen, CardFileKind::Audio), file("a.xmp", kTen, CardFileKind::Sidecar),
                              file("b.mp4", kTen + 5 * kMin, CardFileKind::Video)});
  // The start is 5 minutes plus the offset of 60. The earlier audio and sidecar files open no
  // segment.
  EXPECT_EQ(suggest_segments(s, 3600, 30), (std::vector<SegmentDef>{{kTen + 65 * kMin, "Gia tiên"}}));
  EXPECT_TRUE(suggest_segments(scan_of({file("a.wav", kTen, CardFileKind::Audio)}), 0, 30).empty());
}

TEST(Segments, DefaultNames) {
  // Four fixed names come first, then numbers that continue the count, so the fifth is 5 and not
  // 1.
  const std::vector<std::string> names = {"Gia tiên", "Rước dâu", "Lễ", "Tiệc", "Đoạn 5", "Đoạn 6"};
  std::vector<CardFile> files;
  for (int i = 0; i < 6; ++i) files.push_back(file(std::to_string(i), kTen + i * 120 * kMin));
  const auto segments = suggest_segments(scan_of(files), 0, 30);
  ASSERT_EQ(segments.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(segments[i].name, names[i]);
}

TEST(Segments, Assign) {
  const std::vector<SegmentDef> segs = {{kTen, "A"}, {kTen + 60 * kMin, "B"}, {kTen + 200 * kMin, "C"}};
  const CardScan s = scan_of({file("early", kTen - 5 * kMin), file("a", kTen + 10 * kMin), file("b", kTen + 60 * kMin),
                              file("b2", kTen + 90 * kMin, CardFileKind::Video),
                              file("side", kTen + 70 * kMin, CardFileKind::Sidecar)});
  // A file before the first start still goes to the first segment and moves its reported start
  // back. C has no files, so both its ends are its own start. The sidecar leaves B at 2.
  EXPECT_EQ(assign_segments(s, 0, segs), (std::vector<SegmentSummary>{{"A", kTen - 5 * kMin, kTen + 10 * kMin, 2},
                                                                      {"B", kTen + 60 * kMin, kTen + 90 * kMin, 2},
                                                                      {"C", kTen + 200 * kMin, kTen + 200 * kMin, 0}}));
  EXPECT_TRUE(assign_segments(s, 0, {}).empty());
}

TEST(Segments, SegmentOfATime) {
  const std::vector<SegmentDef> segs = {{100, "A"}, {200, "B"}};
  struct Case {
    std::int64_t t;
    std::size_t index;
  };
  // A start belongs to its own segment: 199 is still in the first, 200 in the second.
  const Case cases[] = {{50, 0}, {100, 0}, {199, 0}, {200, 1}, {1000, 1}};
  for (const Case& c : cases) EXPECT_EQ(segment_index_of(segs, c.t), c.index) << c.t;
  EXPECT_EQ(segment_index_of({}, 5), std::nullopt);
}

TEST(Segments, Normalize) {
  const std::vector<SegmentDef> in = {{300, "  "}, {100, " first "}, {100, "dup"}, {200, "Tiệc tối"}};
  // Sorting and dropping the second entry at 100 come before naming, so the blank name gets the
  // default for its final place, the third.
  EXPECT_EQ(normalize_segments(in), (std::vector<SegmentDef>{{100, "first"}, {200, "Tiệc tối"}, {300, "Lễ"}}));
  EXPECT_EQ(normalize_segments({{5, "\xe3\x80\x80"}}), (std::vector<SegmentDef>{{5, "Gia tiên"}}));
}

TEST(Segments, BurstOrderIsStableByCaptureTime) {
  const std::vector<CardFile> photos = {file("a", 30), file("b", 10), file("c", 30), file("d", 10), file("e", 20)};
  // The result holds positions in the input. Equal times keep their input order: 1 and 3 at time
  // 10, then 4, then 0 and 2 at 30.
  EXPECT_EQ(burst_order(photos), (std::vector<std::size_t>{1, 3, 4, 0, 2}));
}

}  // namespace
}  // namespace marlun::ingest
