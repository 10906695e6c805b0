/*
 * Checks the helpers that walk id lists, tag names and scan results, and the sRGB lookup table.
 * Two local functions drain a cursor until it yields nothing, so a test can compare everything a
 * walk produced with one expected vector. The walks drop what they cannot use and go on. The
 * inputs sit at the edges where a result would change.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/list_walks.hpp"

using namespace marlun;

namespace {

std::vector<std::int64_t> listed(std::string_view text) {
  // The loop ends on an empty result, not on a zero value, so the 0 read from "-0" still reaches
  // the list.
  ListedIdCursor c(text);
  std::vector<std::int64_t> out;
  while (auto id = next_listed_id(c)) out.push_back(*id);
  return out;
}

std::vector<std::pair<std::string, std::int64_t>> known(const std::vector<std::string>& names, const TagNameMap& map) {
  TagNameCursor c{names};
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (auto k = next_known_tag_id(c, map)) out.emplace_back(std::string(k->name), k->id);
  return out;
}

}  // namespace

TEST(ListedIds, PiecesThatParse) {
  using V = std::vector<std::int64_t>;
  // In "7,,x,-3, 4,+5" the empty piece, the x and the 4 with a space before it are dropped, while
  // +5 reads as 5. A number past the 64-bit range is dropped too and does not stop the walk:
  // "99999999999999999999,3" still gives 3.
  struct Case {
    std::string_view text;
    V want;
  } cases[] = {
      {"12,15,40", {12, 15, 40}},
      {"7,,x,-3, 4,+5", {7, -3, 5}},
      {"", {}},
      {",", {}},
      {"9,", {9}},
      {"+,-,+-5,-+5,1 ,0x10,1e3", {}},
      {"9223372036854775808", {}},
      {"-9223372036854775808,9223372036854775807", {std::numeric_limits<std::int64_t>::min(), INT64_MAX}},
      {"99999999999999999999,3", {3}},
      {"007,-0", {7, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.text), c.want) << c.text;
}

TEST(KnownTagIds, MatchesWithoutCaseAndKeepsListForm) {
  TagNameMap map{{tag_name_lower("Travel"), 4}, {tag_name_lower("beach"), 9}};
  auto got = known({"TRAVEL", "nope", "travel", "Beach", "beach"}, map);
  // Both spellings of one tag are kept, in list order: repeats are not folded together, and only
  // "nope" drops out.
  std::vector<std::pair<std::string, std::int64_t>> want{{"TRAVEL", 4}, {"travel", 4}, {"Beach", 9}, {"beach", 9}};
  EXPECT_EQ(got, want);
}

TEST(KnownTagIds, EmptyMapEndsAtOnce) {
  std::vector<std::string> names{"a", "b"};
  TagNameCursor c{names};
  EXPECT_FALSE(next_known_tag_id(c, {}));
  EXPECT_FALSE(next_known_tag_id(c, {}));
}

TEST(KnownTagIds, LowerCasingThatChangesLength) {
  // U+0130 lower-cases to "i" + U+0307 (2 bytes -> 3); U+023A to U+2C65 (2 -> 3);
  // a final capital sigma becomes the final small sigma.
  EXPECT_EQ(tag_name_lower("\u0130"), "i\u0307");
  EXPECT_EQ(tag_name_lower("\u023A"), "\u2C65");
  EXPECT_EQ(tag_name_lower("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(tag_name_lower("ΣΑ"), "σα");
  EXPECT_EQ(tag_name_lower("ÉTÉ Ab"), "été ab");

  TagNameMap map{{tag_name_lower("ΟΔΟΣ"), 1}, {tag_name_lower("\u0130stanbul"), 2}, {tag_name_lower("\u023Ax"), 3}};
  auto got = known({"οδος", "Οδος", "ΟΔΟΣ", "\u0130STANBUL", "\u2C65X"}, map);
  std::vector<std::pair<std::string, std::int64_t>> want{
      {"οδος", 1}, {"Οδος", 1}, {"ΟΔΟΣ", 1}, {"\u0130STANBUL", 2}, {"\u2C65X", 3}};
  EXPECT_EQ(got, want);
}

TEST(PairItems, SkipsNothingReadAndStopsAtShorterList) {
  struct Res {
    bool nothing;
    int v;
  };
  std::vector<std::string> items{"a", "b", "c"};
  std::vector<Res> results{{false, 1}, {true, 2}};
  auto nothing = [](const Res& r) { return r.nothing; };
  auto pairs =
      pair_items_with_scan_results(std::span<const std::string>(items), std::span<const Res>(results), nothing);
  ASSERT_EQ(pairs.size(), 1u);
  // The pairs point into the two lists rather than holding copies, so both lists must outlive
  // them.
  EXPECT_EQ(pairs[0].first, &items[0]);
  EXPECT_EQ(pairs[0].second, &results[0]);

  std::vector<Res> three{{false, 1}, {false, 2}, {false, 3}};
  std::vector<std::string> two{"a", "b"};
  auto p2 = pair_items_with_scan_results(std::span<const std::string>(two), std::span<const Res>(three), nothing);
  ASSERT_EQ(p2.size(), 2u);
  EXPECT_EQ(p2[1].second->v, 2);
  EXPECT_TRUE(
      pair_items_with_scan_results(std::span<const std::string>(), std::span<const Res>(three), nothing).empty());
}

TEST(SrgbTable, EndsSegmentsAndMonotone) {
  const auto& t = SRGB_TO_LINEAR.table();
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[255], 1.0f);
  // 10/255 is about 0.0392, the last code below the knee, so the linear segment's plain division
  // by 12.92 must match exactly.
  EXPECT_EQ(t[10], 10.0f / 255.0f / 12.92f);
  // 11/255 is past the 0.04045 knee: power segment, not the linear one.
  EXPECT_NE(t[11], 11.0f / 255.0f / 12.92f);
  EXPECT_NEAR(t[11], 0.0033465f, 1e-6);
  EXPECT_NEAR(t[128], 0.21586f, 1e-5);
  for (int i = 1; i < 256; ++i) EXPECT_LT(t[i - 1], t[i]) << i;
  EXPECT_EQ(SRGB_TO_LINEAR[200], t[200]);
}
