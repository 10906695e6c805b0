// Measuring and drawing text with generated rectangle fonts, where every
// glyph's pixels are known exactly.
#include <gtest/gtest.h>
#include <cmath>

#include "decode/fonts/font_canvas.hpp"
#include "tests/support/font_builder.hpp"

namespace marlun::decode {
namespace {

using testing::font::RectGlyph;

// 1000 units per em, so at size 100 one pixel is 10 units.
std::vector<std::uint8_t> test_font() {
  return testing::font::rect_font({0, 100, 0, 400, 700, 500},  // glyph 0: 30 × 70 px at size 100
                                  {{U'I', 0, 0, 500, 800, 600},
                                   {U' ', 0, 0, 0, 0, 250},
                                   {U'.', 0, 0, 100, 100, 150},
                                   {U'|', 0, -2000, 100, 800, 300}});
}

FontCanvas canvas(std::uint32_t side) {
  auto c = FontCanvas::open(test_font(), side);
  EXPECT_TRUE(c) << c.error().display();
  return std::move(*c);
}

// The grid as 0..1 steps of 1/255 so comparisons are exact.
int at(const FontCanvas& c, int x, int y) {
  return static_cast<int>(std::lround(c.coverage()[std::size_t(y) * c.side() + std::size_t(x)] * 255));
}

// Cells inside [x0, x1) × [y0, y1) are full, all others empty.
void expect_block(const FontCanvas& c, int x0, int x1, int y0, int y1) {
  const int s = static_cast<int>(c.side());
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      ASSERT_EQ(at(c, x, y), in ? 255 : 0) << "x " << x << " y " << y;
    }
}

TEST(FontCanvas, Measures) {
  FontCanvas c = canvas(16);
  EXPECT_EQ(scaled_line_metrics(c, 100), std::make_pair(80.0, 20.0));
  struct Case {
    const char* text;
    double width;
  } cases[] = {{"", 0}, {"I", 60}, {"I I", 145}, {"Z", 50}, {"\xE1\xBA\x9E", 50}, {"\xFF", 50}};
  for (const auto& k : cases) EXPECT_DOUBLE_EQ(text_advance_width(c, k.text, 100), k.width) << k.text;
  EXPECT_DOUBLE_EQ(text_advance_width(c, "I", 50), 30);
}

TEST(FontCanvas, DrawsAGlyphWhereThePenAndBaselineSay) {
  FontCanvas c = canvas(128);
  draw_text_coverage(c, "I", 100, 10, 90);
  expect_block(c, 10, 60, 10, 90);
}

TEST(FontCanvas, ASpaceOnlyMovesThePen) {
  FontCanvas c = canvas(128);
  draw_text_coverage(c, " I", 100, 10, 90);
  expect_block(c, 35, 85, 10, 90);
}

TEST(FontCanvas, AMissingCharacterDrawsGlyphZero) {
  FontCanvas c = canvas(128);
  draw_text_coverage(c, "ZI", 100, 0, 100);
  // Glyph 0 covers x 10..40, y 30..100; its 50 px advance puts the I at 50..100.
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const bool zero = x >= 10 && x < 40 && y >= 30 && y < 100;
      const bool i = x >= 50 && x < 100 && y >= 20 && y < 100;
      ASSERT_EQ(at(c, x, y), zero || i ? 255 : 0) << x << "," << y;
    }
}

TEST(FontCanvas, AFractionalPenHalfCoversTheEdges) {
  FontCanvas c = canvas(128);
  draw_text_coverage(c, "I", 100, 10.5, 90);
  for (int y : {10, 50, 89}) {
    EXPECT_EQ(at(c, 9, y), 0);
    EXPECT_NEAR(at(c, 10, y), 128, 2);
    EXPECT_EQ(at(c, 11, y), 255);
    EXPECT_EQ(at(c, 59, y), 255);
    EXPECT_NEAR(at(c, 60, y), 128, 2);
    EXPECT_EQ(at(c, 61, y), 0);
  }
  EXPECT_EQ(at(c, 30, 9), 0);
  EXPECT_EQ(at(c, 30, 90), 0);
  // Again at the same place: the half-covered edges fill up, full cells stay at 1.
  draw_text_coverage(c, "I", 100, 10.5, 90);
  for (int x : {10, 11, 35, 59, 60}) EXPECT_EQ(at(c, x, 50), 255) << x;
  EXPECT_EQ(at(c, 61, 50), 0);
}

TEST(FontCanvas, TextOffTheGridKeepsOnlyWhatIsInside) {
  struct Case {
    double x, y;
    int x0, x1, y0, y1;
  } cases[] = {
      {-30, 90, 0, 20, 10, 90},     // left of 0
      {100, 90, 100, 128, 10, 90},  // past the right edge
      {40, 40, 40, 90, 0, 40},      // above the top
      {40, 150, 40, 90, 70, 128},   // below the bottom
      {200, 90, 0, 0, 0, 0},        // wholly outside
      {-100, -100, 0, 0, 0, 0},
      // Far beyond any integer: skipped, not cast.
      {1e30, 90, 0, 0, 0, 0},
      {40, -1e30, 0, 0, 0, 0},
      {-1e300, 1e300, 0, 0, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.x << "," << k.y);
    FontCanvas c = canvas(128);
    draw_text_coverage(c, "I", 100, k.x, k.y);
    expect_block(c, k.x0, k.x1, k.y0, k.y1);
  }
}

TEST(FontCanvas, AGlyphTooLargeForTheGridIsSkippedButStillAdvances) {
  // At size 10 the bar is 28 px high, more than twice a 10 px grid; the dot after it is 1 px.
  FontCanvas c = canvas(10);
  draw_text_coverage(c, "|.", 10, 0, 5);
  expect_block(c, 3, 4, 4, 5);
}

TEST(FontCanvas, RefusesBytesThatAreNoFont) {
  auto c = FontCanvas::open(std::vector<std::uint8_t>(64, 'x'), 16);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().display(), "corrupt: font: unknown magic");
}

}  // namespace
}  // namespace marlun::decode
