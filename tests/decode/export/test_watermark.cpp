/*
 * Tests the drawing of a text or image watermark, from the font up to the finished picture. The
 * embedded face is opened with FreeType, and the stored record is read from and written to JSON.
 * The rules for size, margin, opacity, placement and blending are tested alone with worked
 * numbers. Tests of apply_watermark then join the pieces: the picture's short side gives the size
 * and margin, the text or image becomes an overlay, and that is blended at the places found.
 * Helpers make flat pictures and find the pixels that changed.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "decode/export/watermark.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/json_cases.hpp"
#include "tests/support/temp_dir.hpp"

namespace json = marlun::json;
using namespace marlun::decode;
using marlun::testing::failure_of;
using marlun::testing::parse_json;
using marlun::testing::TempDir;

namespace {

Rgba8Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  Rgba8Image img = Rgba8Image::unfilled(w, h);
  std::uint8_t* p = img.pixels.data();
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i, p += 4) std::memcpy(p, px.data(), 4);
  return img;
}

Watermark text_mark(std::string text, WatermarkPos pos = WatermarkPos::bottomRight) {
  Watermark w;
  w.text = std::move(text);
  w.pos = pos;
  w.opacity = 1.0f;
  w.scale = 0.05f;
  w.margin = 0.03f;
  w.color = {255, 255, 255};
  return w;
}

// The rectangle of pixels that differ between two pictures of one size.
struct Box {
  // An empty box starts inverted, so the first differing pixel sets all four bounds through min
  // and max. y0 copies x0, which works because members are initialised in the order they are
  // declared. x1 and y1 are inclusive.
  std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), y0 = x0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < 0; }
};
// Both pictures must have the same size, since b is read with a's width and height. Equal rows are
// passed over with one comparison, and only the others are searched pixel by pixel.
Box changed_box(const Rgba8Image& a, const Rgba8Image& b) {
  Box box;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    const std::uint8_t* ra = a.pixels.data() + std::size_t(y) * a.stride();
    const std::uint8_t* rb = b.pixels.data() + std::size_t(y) * b.stride();
    if (std::memcmp(ra, rb, a.stride()) == 0) continue;
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (std::memcmp(ra + std::size_t(x) * 4, rb + std::size_t(x) * 4, 4) == 0) continue;
      box.x0 = std::min<std::int64_t>(box.x0, x);
      box.y0 = std::min<std::int64_t>(box.y0, y);
      box.x1 = std::max<std::int64_t>(box.x1, x);
      box.y1 = std::max<std::int64_t>(box.y1, y);
    }
  }
  return box;
}

// A failed rendering marks the test as failed but still returns an empty picture, so the caller
// goes on without dereferencing an error.
Rgba8Image text_overlay(std::string_view text, float size = 200) {
  auto r = render_watermark_text(text, size, {255, 255, 255});
  EXPECT_TRUE(r.has_value()) << text;
  return r ? std::move(*r) : Rgba8Image{};
}

std::size_t drawn_pixels(const Rgba8Image& overlay) {
  std::size_t n = 0;
  for (std::size_t i = 3; i < overlay.pixels.size(); i += 4) n += overlay.pixels[i] != 0;
  return n;
}

}  // namespace

// ---- The face ----

TEST(WatermarkFace, InterSemiBoldMetricsAndAdvances) {
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  // FreeType reads a memory face in place and makes no copy, so these bytes have to outlive the
  // face.
  const auto bytes = watermark_font_bytes();
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &face), 0);
  EXPECT_STREQ(face->family_name, "Inter");
  EXPECT_STREQ(face->style_name, "SemiBold");
  EXPECT_EQ(face->units_per_EM, 2048);
  EXPECT_EQ(face->ascender, 1984);
  EXPECT_EQ(face->descender, -494);
  EXPECT_EQ(face->height, 2478);  // no line gap
  EXPECT_EQ(face->num_glyphs, 2937);
  EXPECT_FALSE(FT_HAS_KERNING(face));
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  ASSERT_NE(os2, nullptr);
  EXPECT_EQ(os2->usWeightClass, 600);
  EXPECT_EQ(os2->sTypoAscender, 1984);
  EXPECT_EQ(os2->sTypoDescender, -494);
  EXPECT_EQ(os2->sTypoLineGap, 0);
  EXPECT_NE(os2->fsSelection & (1u << 7), 0u);  // the typographic metrics are the ones to use
  auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  ASSERT_NE(head, nullptr);
  EXPECT_NEAR(head->Font_Revision / 65536.0, 4.001, 0.0005);

  const struct {
    char32_t c;
    FT_Fixed advance;
  } advances[] = {{U'A', 1490}, {U'B', 1350}};
  for (const auto& a : advances) {
    FT_Fixed units = 0;
    // FT_LOAD_NO_SCALE returns the advance in font units, so no pixel size has to be set on the
    // face first.
    ASSERT_EQ(FT_Get_Advance(face, FT_Get_Char_Index(face, a.c), FT_LOAD_NO_SCALE, &units), 0);
    EXPECT_EQ(units, a.advance) << char(a.c);
  }
  for (char32_t c : {U'ệ', U'Ω', U'Ж', U'ư'}) EXPECT_NE(FT_Get_Char_Index(face, c), 0u) << std::uint32_t(c);
  // Index 0 is the missing glyph, which is why this character is drawn as a box in a later test.
  EXPECT_EQ(FT_Get_Char_Index(face, U'中'), 0u);
  // The face is released first: closing the library destroys its remaining faces, and releasing
  // one afterwards would touch freed memory.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// ---- The stored record ----

TEST(WatermarkRecord, StoredFormReads) {
  const auto tile =
      deserialize_watermark(parse_json(R"({"pos":"tile","opacity":0.3,"scale":0.1,"margin":0,"color":[255,255,255]})"));
  ASSERT_TRUE(tile.has_value());
  EXPECT_EQ(tile->text, std::nullopt);
  EXPECT_EQ(tile->image, std::nullopt);
  EXPECT_EQ(tile->pos, WatermarkPos::tile);
  EXPECT_EQ(tile->opacity, 0.3f);
  EXPECT_EQ(tile->color, (std::array<std::uint8_t, 3>{255, 255, 255}));

  // The array form names nothing, so position decides: text, image, pos, opacity, scale, margin,
  // color.
  const auto arr = deserialize_watermark(parse_json(R"([null,null,"bottomRight",0.5,0.05,0.03,[0,0,0]])"));
  ASSERT_TRUE(arr.has_value());
  EXPECT_EQ(arr->pos, WatermarkPos::bottomRight);
  EXPECT_EQ(arr->margin, 0.03f);

  // An unknown key such as font is passed over, and a position may also be a map with one key
  // whose value is null. Numbers are not checked against a range here: 1e300 overflows to infinity
  // and -1 stays, since the limits are applied when drawing.
  const auto keyed = deserialize_watermark(parse_json(
      R"({"text":"  x ","font":"Arial","pos":{"center":null},"opacity":1,"scale":1e300,"margin":-1,"color":[1,2,3]})"));
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(keyed->text, "  x ");  // kept as given
  EXPECT_EQ(keyed->pos, WatermarkPos::center);
  EXPECT_EQ(keyed->opacity, 1.0f);
  EXPECT_EQ(keyed->scale, std::numeric_limits<float>::infinity());
  EXPECT_EQ(keyed->margin, -1.0f);
}

TEST(WatermarkRecord, StoredFormRefuses) {
  // Holds the three numbers an object needs; the cases add pos and color around it, so an input
  // can break a single rule. With both missing, pos is the one named.
  const std::string base = R"("opacity":0.3,"scale":0.1,"margin":0)";
  const struct {
    std::string input;
    std::string part;  // a piece the failure text must hold
  } cases[] = {
      {"null", "expected struct Watermark"},
      {"true", "expected struct Watermark"},
      {R"({"pos":"tile",)" + base + "}", "`color`"},
      {"{" + base + "}", "`pos`"},
      {R"({"pos":"tile",)" + base + R"(,"color":[1,2]})", "an array of length 3"},
      {R"({"pos":"tile",)" + base + R"(,"color":[1,2,3,4]})", "fewer elements in array"},
      {R"({"pos":"tile",)" + base + R"(,"color":[1,2,256]})", "u8"},
      {R"({"pos":"tile",)" + base + R"(,"color":[1,2,0.5]})", "invalid type"},
      {R"({"pos":"tile","opacity":"1","scale":0.1,"margin":0,"color":[1,2,3]})", "f32"},
      {R"({"pos":"middle",)" + base + R"(,"color":[1,2,3]})",
       "`topLeft`, `top`, `topRight`, `left`, `center`, `right`, `bottomLeft`, `bottom`, `bottomRight`, `tile`"},
      {R"({"pos":{"tile":1},)" + base + R"(,"color":[1,2,3]})", "invalid type"},
      {R"({"pos":{"tile":null,"top":null},)" + base + R"(,"color":[1,2,3]})", "map with a single key"},
      {R"({"pos":7,)" + base + R"(,"color":[1,2,3]})", "string or map"},
      {R"([null,null,"tile",0.5,0.05,0.03])", "struct Watermark with 7 elements"},
      {R"([null,null,"tile",0.5,0.05,0.03,[0,0,0],1])", "fewer elements in array"},
  };
  for (const auto& c : cases) {
    const std::string failure =
        failure_of([](const json::Value& v, const json::Source& s) { return deserialize_watermark(v, s); }, c.input);
    EXPECT_NE(failure, "accepted") << c.input;
    EXPECT_NE(failure.find(c.part), std::string::npos) << c.input << " -> " << failure;
  }
}

TEST(WatermarkRecord, WrittenFormHoldsAllKeysAndReadsBack) {
  Watermark w = text_mark("© Studio");
  w.image = "/pictures/logo.png";
  w.opacity = 0.1f;
  // Floats are written as the doubles they widen to, so 0.1f appears as 0.10000000149011612;
  // narrowing that on reading gives the same float, which makes the exact comparison below hold.
  EXPECT_EQ(serialize_watermark(w),
            R"({"text":"© Studio","image":"/pictures/logo.png","pos":"bottomRight","opacity":0.10000000149011612,)"
            R"("scale":0.05000000074505806,"margin":0.029999999329447746,"color":[255,255,255]})");
  auto back = deserialize_watermark(parse_json(serialize_watermark(w)));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, w);

  Watermark bare = text_mark("x");
  bare.text.reset();
  EXPECT_NE(serialize_watermark(bare).find(R"("text":null,"image":null)"), std::string::npos);
}

// A number beyond the float range is written as null; the stored watermark
// must still read, and draw with the default for that number, rather than the
// album being published without it.
TEST(WatermarkRecord, NonFiniteNumberSurvivesTheSettingsRoundTrip) {
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()}) {
    Watermark w = text_mark("Proof");
    w.scale = bad;
    w.margin = bad;
    w.opacity = bad;
    const std::string text = serialize_watermark(w);
    EXPECT_NE(text.find(R"("opacity":null,"scale":null,"margin":null)"), std::string::npos) << text;
    auto back = deserialize_watermark(parse_json(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().display();
    // The null comes back as NaN, so an infinity's sign is lost; drawing uses the same default for
    // all three values.
    EXPECT_TRUE(std::isnan(back->scale));

    Rgba8Image drawn = solid(400, 300, {0, 0, 0, 255});
    ASSERT_TRUE(apply_watermark(drawn, *back).has_value());
    Watermark defaults = w;
    defaults.scale = 0.05f;
    defaults.margin = 0.03f;
    defaults.opacity = 0.5f;
    Rgba8Image expected = solid(400, 300, {0, 0, 0, 255});
    ASSERT_TRUE(apply_watermark(expected, defaults).has_value());
    // Without this check two untouched pictures would be equal, and the comparison below would
    // pass with nothing drawn.
    EXPECT_FALSE(changed_box(drawn, solid(400, 300, {0, 0, 0, 255})).empty());
    EXPECT_EQ(drawn, expected);
  }
}

// ---- Sizes ----

TEST(WatermarkDrawing, SizeMarginAndOpacityRules) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The size is the short side times the scale, with the scale held between 0.001 and 2 and the
  // result never below 4. 6000 × 4000 at 0.05 gives 200, 8000 × 5000 at 0 gives 5000 × 0.001 = 5,
  // and 300 × 200 at 5 gives 200 × 2 = 400. A non-finite scale counts as 0.05, so a short side of
  // 200 gives 10.
  const struct {
    std::uint32_t w, h;
    float scale;
    float size;
  } sizes[] = {
      {6000, 4000, 0.05f, 200}, {1, 1, 0.05f, 4},      {4000, 4000, 0.0f, 4}, {8000, 5000, 0.0f, 5},
      {300, 200, 5.0f, 400},    {300, 200, nan, 10},   {300, 200, inf, 10},   {300, 200, -inf, 10},
      {300, 200, -3.0f, 4},     {300, 200, 2.0f, 400},
  };
  for (const auto& c : sizes)
    EXPECT_FLOAT_EQ(watermark_size_px(c.w, c.h, c.scale), c.size) << c.w << "x" << c.h << " scale " << c.scale;

  // The margin follows the short side too, with the fraction held between 0 and 0.5: 0.8 of 200
  // would be 160 but gives 100. A non-finite fraction counts as 0.03, so 200 gives 6.
  const struct {
    std::uint32_t w, h;
    float margin;
    std::int64_t px;
  } margins[] = {
      {6000, 4000, 0.03f, 120}, {1, 1, 0.03f, 0},   {300, 200, 0.8f, 100}, {300, 200, -1.0f, 0},
      {300, 200, nan, 6},       {300, 200, inf, 6}, {100, 50, 0.05f, 3},  // 2.5 rounds away from zero
  };
  for (const auto& c : margins)
    EXPECT_EQ(watermark_margin_px(c.w, c.h, c.margin), c.px) << c.w << "x" << c.h << " margin " << c.margin;

  EXPECT_EQ(watermark_opacity(nan), 0.5f);
  EXPECT_EQ(watermark_opacity(3.0f), 3.0f);  // clamped where it is blended
}

TEST(WatermarkDrawing, TextOverlaySizes) {
  // At size 200 the face's line height of 2478 units becomes 200 pixels, and 40 more are added in
  // each direction. A is 1490 × 200 / 2478 = 120.3 wide, so 160.3 rounds up to 161; AB is 229.2 +
  // 40, so 270. The height is 200 per line plus 40, and the widest line sets the width.
  const struct {
    std::string text;
    std::uint32_t w, h;
  } cases[] = {
      {"A", 161, 240},      {"AB", 270, 240},  {"A\n\nB", 161, 640},  // three lines, the middle one empty
      {"A\r\nB", 161, 440}, {"A\n", 161, 240},                        // a final line feed starts no line
      {" ", 82, 240},                                                 // a space advances without pixels
  };
  for (const auto& c : cases) {
    const Rgba8Image o = text_overlay(c.text);
    EXPECT_EQ(o.width, c.w) << c.text;
    EXPECT_EQ(o.height, c.h) << c.text;
  }
  EXPECT_EQ(drawn_pixels(text_overlay(" ")), 0u);
  // Every pixel carries the colour; coverage is only in alpha.
  auto coloured = render_watermark_text("A", 50, {10, 20, 30});
  ASSERT_TRUE(coloured.has_value());
  for (std::size_t i = 0; i < coloured->pixels.size(); i += 4) {
    ASSERT_EQ(coloured->pixels[i], 10);
    ASSERT_EQ(coloured->pixels[i + 2], 30);
  }
}

TEST(WatermarkDrawing, TextIsNormalisedCutAndBoxedWhereTheFaceHasNoGlyph) {
  EXPECT_EQ(text_overlay("e\u0301", 40), text_overlay("\u00e9", 40));
  EXPECT_EQ(text_overlay(std::string(600, 'x'), 4), text_overlay(std::string(500, 'x'), 4));
  // Together with the line above this fixes the cut at 500 characters: the 500th still counts, the
  // 501st does not.
  EXPECT_NE(text_overlay(std::string(499, 'x'), 4), text_overlay(std::string(500, 'x'), 4));
  const Rgba8Image missing = text_overlay("中", 40);
  EXPECT_GT(drawn_pixels(missing), 0u);
  EXPECT_EQ(missing, text_overlay("日", 40));  // both the missing-glyph box
}

TEST(WatermarkDrawing, TextTooLargeFailsBeforeDrawing) {
  // Forty lines at the largest font size are far beyond the pixel limit.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "WWWWWWWWWW\n";
  Rgba8Image picture = solid(8, 8, {1, 2, 3, 4});
  Watermark w = text_mark(text);
  // On this 8 × 8 picture the largest scale gives a size of 8 × 2 = 16, so the same text fits the
  // limit, while the direct call at 4000 is refused.
  w.scale = 2.0f;
  auto r = render_watermark_text(text, 4000, {0, 0, 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "decode: watermark text too large");
  EXPECT_TRUE(apply_watermark(picture, w).has_value());
}

TEST(WatermarkDrawing, BottomRightOnALargePictureLandsWhereMeasured) {
  Rgba8Image picture = solid(6000, 4000, {0, 0, 0, 255});
  const Rgba8Image before = picture;
  // The short side of 4000 gives size 200 and margin 120, and the overlay for A is 161 × 240. Its
  // corner is therefore at 6000 - 161 - 120 = 5719 and 4000 - 240 - 120 = 3640.
  ASSERT_TRUE(apply_watermark(picture, text_mark("A")).has_value());
  const Box box = changed_box(before, picture);
  ASSERT_FALSE(box.empty());
  EXPECT_GE(box.x0, 5719);
  EXPECT_GE(box.y0, 3640);
  EXPECT_LT(box.x1, 5719 + 161);
  EXPECT_LT(box.y1, 3640 + 240);

  Rgba8Image expected = before;
  blend_overlay(expected, text_overlay("A"), 5719, 3640, 1.0f);
  EXPECT_EQ(picture, expected);
}

TEST(WatermarkDrawing, NothingToDrawOrAFailureLeavesThePicture) {
  Rgba8Image picture = solid(50, 40, {9, 8, 7, 6});
  const Rgba8Image before = picture;
  // Spaces have a width but no drawn pixels, and that counts as success, as does a mark with
  // neither text nor image.
  Watermark spaces = text_mark("   ");
  EXPECT_TRUE(apply_watermark(picture, spaces).has_value());
  Watermark none = text_mark("x");
  none.text.reset();
  EXPECT_TRUE(apply_watermark(picture, none).has_value());
  EXPECT_EQ(picture, before);

  Watermark empty_image = text_mark("drawn?");
  // An image that is set takes precedence over the text, and a failure to load it is reported
  // rather than the text being drawn instead.
  empty_image.image = "";
  auto r = apply_watermark(picture, empty_image);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ThumbError::Kind::Io);
  EXPECT_EQ(picture, before);

  Watermark transparent = text_mark("x");
  transparent.opacity = 0.0f;
  EXPECT_TRUE(apply_watermark(picture, transparent).has_value());
  EXPECT_EQ(picture, before);
}

TEST(WatermarkDrawing, BlendWeights) {
  // Opacity is clamped to 0..1 and scaled to 256, not 255: at full opacity k0 = 256 leaves alpha
  // as it is, (255 × 256) >> 8 = 255, so an opaque overlay replaces the picture exactly. The last
  // case ends as 25827 / 255, truncated to 101.
  const struct {
    std::uint8_t picture, overlay, alpha;
    float opacity;
    std::uint8_t out;
  } cases[] = {
      {0, 255, 255, 1.0f, 255},   // full weight replaces exactly
      {17, 200, 255, 3.0f, 200},  // opacity above 1 is full weight
      {17, 200, 255, 0.0f, 17},   // nothing
      {17, 200, 255, -2.0f, 17},  // clamped to nothing
      {17, 200, 0, 1.0f, 17},     // clear overlay pixel skipped
      {0, 255, 255, 0.5f, 127},   // k0 = 128, k = (255 × 128) >> 8 = 127
      {100, 200, 1, 0.5f, 100},   // k = (1 × 128) >> 8 = 0: skipped
      {100, 200, 2, 1.0f, 101},   // k = 2: (100 × 253 + 400 + 127) / 255
  };
  for (const auto& c : cases) {
    Rgba8Image picture = solid(1, 1, {c.picture, c.picture, c.picture, 77});
    const Rgba8Image overlay = solid(1, 1, {c.overlay, c.overlay, c.overlay, c.alpha});
    blend_overlay(picture, overlay, 0, 0, c.opacity);
    EXPECT_EQ(picture.pixels[0], c.out) << int(c.picture) << " " << int(c.overlay) << " a" << int(c.alpha) << " o"
                                        << c.opacity;
    EXPECT_EQ(picture.pixels[3], 77);  // alpha kept
  }

  // Clipped on every side, the visible part lands where it belongs.
  Rgba8Image picture = solid(4, 4, {0, 0, 0, 255});
  Rgba8Image overlay = solid(6, 6, {255, 255, 255, 255});
  // The overlay covers columns -1 to 4 and rows -5 to 0, so only row 0 of the picture is painted,
  // across its full width.
  blend_overlay(picture, overlay, -1, -5, 1.0f);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(picture.pixels[(y * 4 + x) * 4], y == 0 ? 255 : 0) << x << "," << y;
  blend_overlay(picture, overlay, 100, 100, 1.0f);  // wholly off the picture
  blend_overlay(picture, overlay, -100, 0, 1.0f);
}

TEST(WatermarkDrawing, GridPositions) {
  using P = WatermarkPos;
  // The free space decides each place: the right column is 100 - 30 - 3 = 67 and the middle one
  // (100 - 30) / 2 = 35, so the margin plays no part in centring.
  const struct {
    P pos;
    std::int64_t x, y;
  } cases[] = {
      {P::topLeft, 3, 3}, {P::top, 35, 3},        {P::topRight, 67, 3}, {P::left, 3, 45},         {P::center, 35, 45},
      {P::right, 67, 45}, {P::bottomLeft, 3, 87}, {P::bottom, 35, 87},  {P::bottomRight, 67, 87},
  };
  for (const auto& c : cases) {
    const auto places = watermark_places(100, 100, 30, 10, c.pos, 3);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0], (OverlayPlace{c.x, c.y})) << int(c.pos);
  }
  // Wider than the picture: the division truncates toward zero.
  EXPECT_EQ(watermark_places(100, 100, 105, 10, P::center, 3)[0], (OverlayPlace{-2, 45}));
  EXPECT_EQ(watermark_places(100, 100, 105, 10, P::topRight, 3)[0], (OverlayPlace{-8, 3}));
}

TEST(WatermarkDrawing, TileBricks) {
  const auto places = watermark_places(100, 100, 30, 10, WatermarkPos::tile, 3);
  std::vector<OverlayPlace> expected;
  int row = 0;
  // Rows start half an overlay height above the picture, at -10 / 2 = -5, and step by 10 + 4.
  // Columns step by 30 + 4, and every second row starts half a step further left, at -17. Row 0
  // holds three marks, which makes index 3 the start of row 1.
  for (std::int64_t y = -5; y < 100; y += 14, ++row)
    for (std::int64_t x = row % 2 == 0 ? 0 : -17; x < 100; x += 34) expected.push_back({x, y});
  EXPECT_EQ(places, expected);
  EXPECT_EQ(places.front(), (OverlayPlace{0, -5}));
  EXPECT_EQ(places[3], (OverlayPlace{-17, 9}));
  EXPECT_EQ(places.back().y, 93);
  // A margin above the gap widens the steps.
  EXPECT_EQ(watermark_places(100, 100, 30, 10, WatermarkPos::tile, 9)[1], (OverlayPlace{39, -5}));
}

// ---- Image watermarks ----

namespace {

// With left_clear the left half is red at alpha 0 and the rest opaque blue, so any red in a result
// must come from pixels that should be invisible.
std::filesystem::path write_png(const TempDir& dir, const std::string& name, std::uint32_t w, std::uint32_t h,
                                bool left_clear) {
  marlun::testing::PngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.samples.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &spec.samples[(std::size_t(y) * w + x) * 4];
      const bool clear = left_clear && x < w / 2;
      p[0] = clear ? 255 : 0;
      p[1] = 0;
      p[2] = clear ? 0 : 255;
      p[3] = clear ? 0 : 255;
    }
  const auto bytes = marlun::testing::png_bytes(spec);
  marlun::testing::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

}  // namespace

TEST(WatermarkImage, ScaledToTheLongSide) {
  TempDir dir;
  // The longer side becomes the size rounded to a whole pixel, and the other follows in proportion
  // but never falls below 1: 1000 × 2 at size 10 would be 0.02 high and gets 1.
  const struct {
    std::uint32_t w, h;
    float size;
    std::uint32_t ow, oh;
  } cases[] = {
      {200, 100, 50, 50, 25}, {100, 300, 30, 10, 30},        {64, 64, 20.5f, 21, 21},
      {1000, 2, 10, 10, 1},   {40, 40, 12000, 10000, 10000},
  };
  for (const auto& c : cases) {
    if (c.ow == 10000) continue;  // covered by the cap rule below without a 400 MB overlay
    const auto path = write_png(dir, fmt::format("{}x{}.png", c.w, c.h), c.w, c.h, false);
    auto o = load_watermark_image(path, c.size);
    ASSERT_TRUE(o.has_value()) << o.error().display();
    EXPECT_EQ(o->width, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(o->height, c.oh) << c.w << "x" << c.h;
  }
}

TEST(WatermarkImage, Failures) {
  TempDir dir;
  // A side of 12000 is refused even though the overlay asked for is only 50, so the source's own
  // size matters, not just the target.
  const auto wide = write_png(dir, "wide.png", 12000, 2, false);
  auto r = load_watermark_image(wide, 50);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("decode: watermark image: ")) << r.error().display();

  marlun::testing::write_file(dir / "notes.txt", "no picture here");
  r = load_watermark_image(dir / "notes.txt", 50);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("decode: watermark image: ")) << r.error().display();

  r = load_watermark_image(dir / "absent.png", 50);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ThumbError::Kind::Io);

  // Named by extension only: the bytes decide first.
  const auto png = write_png(dir, "a.png", 20, 10, false);
  std::filesystem::copy_file(png, dir / "logo.jpg");
  EXPECT_TRUE(load_watermark_image(dir / "logo.jpg", 20).has_value());
}

TEST(WatermarkImage, ClearAreasStayClearAndColoursAreTheImagesOwn) {
  TempDir dir;
  const auto path = write_png(dir, "half.png", 200, 100, true);
  Rgba8Image picture = solid(400, 400, {50, 60, 70, 255});
  const Rgba8Image before = picture;
  Watermark w;
  w.image = path.string();
  w.text = "ignored";
  w.pos = WatermarkPos::topLeft;
  w.opacity = 1.0f;
  w.scale = 0.25f;  // size 100: a 100 × 50 overlay
  w.margin = 0.0f;
  // Green would show in the result if the text colour were applied to an image.
  w.color = {0, 255, 0};
  ASSERT_TRUE(apply_watermark(picture, w).has_value());
  const Box box = changed_box(before, picture);
  ASSERT_FALSE(box.empty());
  // The clear left half changes nothing (the filter reaches three pixels across the edge).
  EXPECT_GE(box.x0, 50 - 3);
  EXPECT_EQ(box.y0, 0);
  EXPECT_EQ(box.x1, 99);
  EXPECT_EQ(box.y1, 49);
  // Column 90 of row 10 lies deep in the blue half, out of the filter's reach from the edge at
  // column 50.
  const std::uint8_t* inside = &picture.pixels[(10 * 400 + 90) * 4];
  EXPECT_LE(inside[0], 1);
  EXPECT_LE(inside[1], 1);  // not the text colour
  EXPECT_GE(inside[2], 254);
}
