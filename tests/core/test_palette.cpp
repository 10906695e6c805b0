/*
 * Checks the conversion of packed RGB to Lab, the reading of palettes from JSON, and the search
 * for a wanted colour in a palette. palette_matches_color takes the JSON text itself, and text it
 * cannot read simply matches nothing. parse_item_palette reads the same format for one item, but
 * turns a failure into an empty result plus a warning sent to the diag receiver.
 */
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "core/colour/palette.hpp"
#include "tests/support/warning_log.hpp"

using marlun::testing::WarningLog;

using namespace marlun;

namespace {

// Red sits in the lowest byte of packed, so 0x0000FF is red and 0xFF0000 blue, while the JSON
// lists channels as red, green, blue.
ColorTarget target(std::uint32_t packed, float tolerance, float min_ratio) {
  return ColorTarget{rgb_to_lab(packed), tolerance, min_ratio};
}

}  // namespace

TEST(RgbToLab, ReferenceColours) {
  auto black = rgb_to_lab(0);
  EXPECT_NEAR(black.l, 0.0f, 1e-4);
  EXPECT_NEAR(black.a, 0.0f, 1e-4);
  EXPECT_NEAR(black.b, 0.0f, 1e-4);

  auto white = rgb_to_lab(0xFFFFFF);
  EXPECT_NEAR(white.l, 100.0f, 1e-3);
  EXPECT_LT(std::fabs(white.a), 0.01f);
  EXPECT_LT(std::fabs(white.b), 0.01f);

  auto red = rgb_to_lab(0x0000FF);  // red is the low byte
  EXPECT_NEAR(red.l, 53.24f, 0.05);
  EXPECT_NEAR(red.a, 80.09f, 0.05);
  EXPECT_NEAR(red.b, 67.20f, 0.05);

  auto blue = rgb_to_lab(0xFF0000);
  EXPECT_NEAR(blue.l, 32.30f, 0.05);
  EXPECT_NEAR(blue.a, 79.19f, 0.05);
  EXPECT_NEAR(blue.b, -107.86f, 0.05);

  // Bits above the blue byte do not count.
  auto red_high = rgb_to_lab(0xAB0000FF);
  EXPECT_EQ(red_high.l, red.l);
  EXPECT_EQ(red_high.a, red.a);
  EXPECT_EQ(red_high.b, red.b);
}

TEST(DeserializePalette, ReadsBothElementForms) {
  // An entry is either an object, with its keys in any order and unknown ones ignored, or a pair
  // of channels and ratio.
  auto p = deserialize_palette_color(
      " \n[{\"rgb\": [255, 0, 16], \"ratio\": 0.25, \"extra\": 1},\r\n"
      " [[1,2,3], 1], {\"ratio\": 0, \"rgb\": [0,0,0]}]\t\n ");
  ASSERT_TRUE(p) << p.error().display();
  std::vector<PaletteColor> want{{{255, 0, 16}, 0.25f}, {{1, 2, 3}, 1.0f}, {{0, 0, 0}, 0.0f}};
  EXPECT_EQ(*p, want);
  EXPECT_TRUE(deserialize_palette_color("[]")->empty());
}

TEST(DeserializePalette, RefusesWhatIsNotAPaletteArray) {
  // Refused are missing and repeated keys, channels outside 0 to 255 or written as 3.0, a wrong
  // channel count, and text after the array. Columns count from 1 to the end of the offending
  // value: in ["red"] the closing quote is column 6.
  struct Case {
    const char* text;
    const char* message;  // empty: any failure
  } cases[] = {
      {"", ""},
      {"null", "json: invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", ""},
      {"[{\"rgb\":[1,2,3],\"ratio\":0.5}] x", ""},
      {"[{\"rgb\":[1,2,3],\"ratio\":0.5}][]", ""},
      {"[\"red\"]", "json: invalid type: string \"red\", expected struct PaletteColor at line 1 column 6"},
      {"[{\"rgb\":[1,2,3]}]", ""},
      {"[{\"rgb\":[1,2,256],\"ratio\":1}]", ""},
      {"[{\"rgb\":[1,2,-1],\"ratio\":1}]", ""},
      {"[{\"rgb\":[1,2],\"ratio\":1}]", ""},
      {"[{\"rgb\":[1,2,3,4],\"ratio\":1}]", ""},
      {"[{\"rgb\":[1,2,3.0],\"ratio\":1}]", ""},
      {"[{\"rgb\":[1,2,3],\"ratio\":\"0.5\"}]", ""},
      {"[{\"rgb\":[1,2,3],\"ratio\":1,\"rgb\":[4,5,6]}]", ""},
      {"[{\"rgb\":[1,2,3],\"ratio\":0.5}", ""},
  };
  for (const auto& c : cases) {
    auto p = deserialize_palette_color(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_TRUE(p.error().is(CoreError::Kind::Json)) << c.text;
    if (*c.message) {
      EXPECT_EQ(p.error().display(), c.message) << c.text;
    }
  }
}

TEST(PaletteMatches, ShareAndDistanceLimits) {
  const std::string palette = R"([{"rgb":[255,0,0],"ratio":0.3},{"rgb":[0,0,255],"ratio":0.05}])";
  // Tolerance 0.0 with the exact colour shows that the distance limit is inclusive too.
  const ColorTarget red_exact = target(0x0000FF, 0.0f, 0.3f);  // ratio equal to the minimum qualifies
  EXPECT_TRUE(palette_matches_color(std::span(&red_exact, 1), palette));

  const ColorTarget red_more_share = target(0x0000FF, 0.0f, 0.31f);
  EXPECT_FALSE(palette_matches_color(std::span(&red_more_share, 1), palette));

  // Blue is in the palette but below the share; a near blue within tolerance still fails.
  const ColorTarget blue = target(0xFF0000, 50.0f, 0.1f);
  // The 0.3 share belongs to red, about 176 away from blue, so both limits must be met by one and
  // the same entry.
  EXPECT_FALSE(palette_matches_color(std::span(&blue, 1), palette));
  const ColorTarget blue_small_share = target(0xF00000, 10.0f, 0.05f);
  EXPECT_TRUE(palette_matches_color(std::span(&blue_small_share, 1), palette));

  // Distance: dark red is some way from red; tolerance decides.
  const float d = [] {
    auto a = rgb_to_lab(0x0000FF), b = rgb_to_lab(0x0000C0);
    return std::sqrt((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b));
  }();
  // Keeps d - 1 a real, positive tolerance, so the two targets below bracket the limit; their
  // minimum ratio of 0 leaves distance to decide.
  ASSERT_GT(d, 5.0f);
  const ColorTarget near_red_tight = target(0x0000C0, d - 1.0f, 0.0f);
  const ColorTarget near_red_loose = target(0x0000C0, d + 1.0f, 0.0f);
  EXPECT_FALSE(palette_matches_color(std::span(&near_red_tight, 1), palette));
  EXPECT_TRUE(palette_matches_color(std::span(&near_red_loose, 1), palette));

  // Any target may match.
  std::vector<ColorTarget> two{target(0x00FF00, 1.0f, 0.0f), red_exact};
  EXPECT_TRUE(palette_matches_color(two, palette));
}

TEST(PaletteMatches, NothingMatchesWithoutPaletteOrTargets) {
  // This target would accept any entry that was read, so a false result shows that there was none.
  const ColorTarget any = target(0x000000, 1000.0f, 0.0f);
  for (const char* text : {"", "null", "{}", "[{", "[]", "[{\"rgb\":[0,0,0]}]"})
    EXPECT_FALSE(palette_matches_color(std::span(&any, 1), text)) << text;
  EXPECT_FALSE(palette_matches_color({}, R"([{"rgb":[0,0,0],"ratio":1}])"));
}

TEST(ParseItemPalette, DamagedTextWarnsAndGivesNone) {
  WarningLog log;
  auto ok = parse_item_palette(3, R"([{"rgb":[9,8,7],"ratio":0.5}])");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<PaletteColor>{{{9, 8, 7}, 0.5f}}));
  auto empty = parse_item_palette(3, "[]");
  ASSERT_TRUE(empty);
  // An empty array is a valid palette: a present but empty result and no warning.
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(log.lines().empty());

  for (const char* text : {"", "null", "{}", "[1,"}) EXPECT_FALSE(parse_item_palette(7, text)) << text;
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  // The warning carries the bare parser message, without the json: prefix that display() shows for
  // the same error.
  EXPECT_EQ(lines[1], "item 7: bad palette_json: invalid type: null, expected a sequence at line 1 column 4");
  for (const auto& l : lines) EXPECT_EQ(l.rfind("item 7: bad palette_json: ", 0), 0u) << l;
}

TEST(ParseItemPalette, NoReceiverNoWarning) {
  // With nothing installed a bad palette is still just none.
  auto prev = diag::set_receiver({});
  // EXPECT, not ASSERT, lets the test go on after a failure, so the old receiver is put back for
  // the tests that follow.
  EXPECT_FALSE(parse_item_palette(1, "x"));
  diag::set_receiver(std::move(prev));
}
