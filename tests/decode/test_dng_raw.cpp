/*
 * Builds small DNG files in memory, runs the parser and the decoder on them, and compares images,
 * tag values and exact error texts. Most tests start from one plain mosaic description and change
 * a single property, so the check under test is the one that answers. Correct pixels come from
 * rendering the source mosaic directly, which leaves the storage path as the only difference
 * between the two images. Later tests call the tile worker, tile placement, failure selection and
 * gate arithmetic on their own, where a full decode would hide the detail. The gate is shared by
 * the tests, so those that take a slot also check that it comes back.
 */
#include "decode/raw/dng_raw.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <random>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "decode/raw/raw_mosaic.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/raw_writers.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::DngSpec;
namespace tg = testing::dng_tag;

// The gradient makes a swapped or shifted tile visible and the noise keeps neighbours different.
// Values stay below `top`, so the default of 4000 never reaches the white level of 4095 set in
// spec(). std::mt19937 gives the same sequence on every platform, so a seed names one fixed
// mosaic.
std::vector<std::uint16_t> random_mosaic(std::size_t w, std::size_t h, unsigned seed, std::uint16_t top = 4000) {
  std::mt19937 rng(seed);
  std::vector<std::uint16_t> v(w * h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) v[y * w + x] = static_cast<std::uint16_t>((x * 13 + y * 7 + rng() % 300) % top);
  return v;
}

// Starting point of most tests. The sample count must stay width × height, so a test that needs
// other dimensions passes them here instead of changing the fields afterwards.
DngSpec spec(std::uint32_t w, std::uint32_t h, unsigned seed = 1) {
  DngSpec s;
  s.width = w;
  s.height = h;
  s.samples = random_mosaic(w, h, seed);
  s.white_level = 4095;
  return s;
}

using marlun::testing::workers;

ThumbResult<DngRaw> parse(const Bytes& file) {
  SourceReader r = testing::memory_reader(file);
  return parse_dng_raw(r);
}
// Goes through the whole path to an oriented RGBA picture, while parse() stops at the tags and the
// tile layout. The worker count must never change the result.
ThumbResult<Rgba8Image> decode(const Bytes& file, unsigned n = 2) {
  SourceReader r = testing::memory_reader(file);
  return decode_dng_raw(r, workers(n));
}

// What the decoder must produce: the source mosaic rendered and oriented.
Rgba8Image expected(const DngSpec& s) {
  // Parsing supplies only the levels, pattern, crop and orientation. A wrongly read tag would
  // therefore appear on both sides of a comparison and go unnoticed here; the tests of the
  // rendering tags cover that.
  auto parsed = parse(testing::make_dng(s).build());
  EXPECT_TRUE(parsed) << parsed.error().display();
  CfaImage im = parsed->image;
  // Overwrites whatever the parser left in the samples with the source values, so byte order,
  // tiling and lossless coding have no influence on the reference.
  im.samples.assign(s.samples.begin(), s.samples.end());
  auto out = demosaic_cfa(im, workers(1));
  EXPECT_TRUE(out);
  return apply_exif_orientation(*out, im.orientation);
}

// The 40 × 36 image divides evenly by few of these sizes. Strips of 8 rows give five strips with 4
// rows in the last, strips of 10 leave 6 rows, and 16 × 16 tiles make a 3 × 3 grid that overhangs
// on the right and at the bottom.
TEST(DngRaw, DecodesEveryStorageLayout) {
  struct Case {
    const char* name;
    bool le;
    std::uint32_t compression, tile_w, tile_h, rows_per_strip;
  } cases[] = {
      {"II strips", true, 1, 0, 0, 8},
      {"MM strips", false, 1, 0, 0, 8},
      {"one strip, rows above the height", true, 1, 0, 0, 1000},
      {"one strip, no RowsPerStrip", false, 1, 0, 0, 0},
      {"II tiles", true, 1, 16, 16, 0},
      {"MM tiles overhanging", false, 1, 32, 16, 0},
      {"lossless tiles", true, 7, 16, 16, 0},
      {"lossless tiles overhanging", false, 7, 32, 32, 0},
      {"lossless strips", true, 7, 0, 0, 10},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    DngSpec s = spec(40, 36, 3);
    s.little_endian = k.le;
    s.compression = k.compression;
    s.tile_width = k.tile_w;
    s.tile_height = k.tile_h;
    s.rows_per_strip = k.rows_per_strip;
    const Bytes file = testing::make_dng(s).build();
    const Rgba8Image want = expected(s);
    // One worker gives the sequential result. Eight are more than the five 8-row strips or the
    // single strip can occupy, so workers without a tile are covered as well.
    for (unsigned n : {1u, 2u, 8u}) {
      auto out = decode(file, n);
      ASSERT_TRUE(out) << out.error().display();
      EXPECT_EQ(*out, want) << n << " workers";
    }
  }
}

TEST(DngRaw, BothByteOrdersGiveTheSameImage) {
  DngSpec s = spec(32, 32);
  auto a = decode(testing::make_dng(s).build());
  s.little_endian = false;
  auto b = decode(testing::make_dng(s).build());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
}

// One output pixel stands for a 2 × 2 cell: 48 × 32 samples become 24 × 16 pixels, and orientation
// 6 then swaps the sides to 16 × 24.
TEST(DngRaw, RendersHalfSizeAndUpright) {
  DngSpec s = spec(48, 32);
  s.orientation = 6;
  auto out = decode(testing::make_dng(s).build());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 16u);
  EXPECT_EQ(out->height, 24u);
}

TEST(DngRaw, FindsTheRawImageInASubIfd) {
  DngSpec s = spec(32, 32);
  s.raw_subifd = 1;  // a reduced CFA SubIFD first, then the raw one
  auto out = decode(testing::make_dng(s).build());
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, expected(s));
}

// The index counts from 0, so 15 is the last directory searched. A raw image beyond that is
// reported as missing, not as a damaged file.
TEST(DngRaw, OnlyTheFirstSixteenSubIfdsAreLookedAt) {
  DngSpec s = spec(32, 32);
  s.raw_subifd = 15;  // the 16th
  EXPECT_TRUE(decode(testing::make_dng(s).build()));
  s.raw_subifd = 16;  // the 17th
  auto out = decode(testing::make_dng(s).build());
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "DNG fast path: no CFA image");
}

// A DNG built from `s`, changed by `edit` before it is written.
template <class Edit>
Bytes edited(DngSpec s, Edit edit) {
  // The edit works on the entries before build() lays out the file, so offsets are computed for
  // the changed entries and the file differs only where the test wants it to.
  testing::DngFile f = testing::make_dng(s);
  edit(f);
  return f.build();
}

// Unsupported stands for input this path declines, Corrupt for tags that contradict themselves or
// the file. The kind also selects the prefix of the message, so both are checked for each case.
TEST(DngRaw, RefusesWhatItDoesNotHandle) {
  const DngSpec base = spec(32, 32);
  using F = testing::DngFile;
  auto set_shorts = [](std::uint16_t tag, std::vector<std::uint32_t> v) {
    // The inner lambda must capture by value: it runs after set_shorts has returned, when `tag`
    // and `v` no longer exist.
    return [=](F& f) { testing::set_entry(f.raw(), f.writer.shorts(tag, v)); };
  };
  auto remove = [](std::uint16_t tag) { return [=](F& f) { testing::remove_entry(f.raw(), tag); }; };
  auto cfa = [](Bytes b) {
    return [=](F& f) { testing::set_entry(f.raw(), {tg::kCfaPattern, 1, static_cast<std::uint32_t>(b.size()), b}); };
  };
  DngSpec tiled = base;
  tiled.tile_width = tiled.tile_height = 16;
  DngSpec ljpeg = base;
  ljpeg.compression = 7;
  struct Case {
    const char* name;
    Bytes file;
    ThumbError::Kind kind;
    const char* reason;
  };
  const auto U = ThumbError::Kind::Unsupported, C = ThumbError::Kind::Corrupt;
  Bytes not_tiff = testing::make_dng(base).build();
  // Spoils the byte-order mark, the first thing that identifies a TIFF.
  not_tiff[0] = 'X';
  Bytes bad_ifd0 = testing::make_dng(base).build();
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. The header stays valid
  // and only this offset points far past the end, which is why the answer is Corrupt and not "not
  // a TIFF".
  testing::set_u32(bad_ifd0, 4, 0xFFFFFF00u, true);
  Case cases[] = {
      {"not a TIFF", not_tiff, U, "not a TIFF"},
      {"no IFD0", bad_ifd0, C, "no IFD0"},
      {"reduced CFA image", edited(base, set_shorts(tg::kNewSubfileType, {1})), U, "no CFA image"},
      {"RGB", edited(base, set_shorts(tg::kPhotometric, {2})), U, "no CFA image"},
      {"no width", edited(base, remove(tg::kImageWidth)), C, "no width"},
      {"no height", edited(base, remove(tg::kImageLength)), C, "no height"},
      {"15 wide", edited(base, set_shorts(tg::kImageWidth, {15})), C, "bad size"},
      {"too many samples",
       edited(base,
              [](F& f) {
                // 20000 × 10001 is 200,020,000 samples, while the file still carries data for 32 ×
                // 32. The size has to be refused from the tags, before the missing data could be
                // noticed.
                testing::set_entry(f.raw(), f.writer.longs(tg::kImageWidth, {20000}));
                testing::set_entry(f.raw(), f.writer.longs(tg::kImageLength, {10001}));
              }),
       C, "bad size"},
      {"uncompressed 12-bit", edited(base, set_shorts(tg::kBitsPerSample, {12})), U, "compression / bit depth"},
      {"lossless 17-bit", edited(ljpeg, set_shorts(tg::kBitsPerSample, {17})), U, "compression / bit depth"},
      {"lossless 1-bit", edited(ljpeg, set_shorts(tg::kBitsPerSample, {1})), U, "compression / bit depth"},
      {"deflate", edited(base, set_shorts(tg::kCompression, {8})), U, "compression / bit depth"},
      {"3 samples a pixel", edited(base, set_shorts(tg::kSamplesPerPixel, {3})), U, "samples per pixel"},
      {"identity linearisation", edited(base, set_shorts(tg::kLinearizationTable, {0, 1, 2, 3})), U,
       "linearization table"},
      {"4×4 CFA", edited(base, set_shorts(tg::kCfaRepeatPatternDim, {4, 4})), U, "CFA pattern size"},
      {"no CFA pattern", edited(base, remove(tg::kCfaPattern)), U, "no CFA pattern"},
      {"short CFA pattern", edited(base, cfa({0, 1, 1})), C, "CFA pattern"},
      {"CFA colour 3", edited(base, cfa({0, 3, 1, 2})), U, "CFA colours"},
      {"three greens", edited(base, cfa({0, 1, 1, 1})), U, "CFA not RGGB-like"},
      {"tile width 0", edited(tiled, set_shorts(tg::kTileWidth, {0})), C, "tile size"},
      {"tile wider than the image", edited(tiled, set_shorts(tg::kTileWidth, {48})), C, "tile size"},
      {"unreadable tile length",
       edited(tiled,
              [](F& f) {
                // The tag is present but holds zero values, which is a different case from a
                // missing tag.
                testing::set_entry(f.raw(), {tg::kTileLength, 3, 0, Bytes{}});
              }),
       C, "tile size"},
      {"no tile offsets", edited(tiled, remove(tg::kTileOffsets)), C, "no tile offsets"},
      {"no tile sizes", edited(tiled, remove(tg::kTileByteCounts)), C, "no tile sizes"},
      {"no strip offsets", edited(base, remove(tg::kStripOffsets)), C, "no tile offsets"},
      {"one tile offset too many",
       edited(tiled,
              [](F& f) {
                auto* e = testing::entry_of(f.raw(), tg::kTileOffsets);
                // A 32 × 32 image has four 16 × 16 tiles. Repeating the first blob gives a fifth
                // offset that is itself valid, so only the count can be at fault.
                auto refs = std::get<testing::BlobRefs>(e->value);
                refs.blobs.push_back(refs.blobs[0]);
                *e = f.writer.blob_offsets(tg::kTileOffsets, refs.blobs);
              }),
       C, "tile count"},
      {"2×2 black level of three",
       edited(base,
              [](F& f) {
                // A 2 × 2 repeat needs four levels, one for each cell position, and gets three.
                testing::set_entry(f.raw(), f.writer.shorts(tg::kBlackLevelRepeatDim, {2, 2}));
                testing::set_entry(f.raw(), f.writer.shorts(tg::kBlackLevel, {1, 2, 3}));
              }),
       U, "black level layout"},
      {"1×2 black level",
       edited(base,
              [](F& f) {
                // Here the count fits the repeat, two values for 1 × 2, and the layout is still
                // declined.
                testing::set_entry(f.raw(), f.writer.shorts(tg::kBlackLevelRepeatDim, {1, 2}));
                testing::set_entry(f.raw(), f.writer.shorts(tg::kBlackLevel, {1, 2}));
              }),
       U, "black level layout"},
      {"white level 0", edited(base, [](F& f) { testing::set_entry(f.raw(), f.writer.longs(tg::kWhiteLevel, {0})); }),
       C, "white level below black level"},
      {"white at black",
       edited(base,
              [](F& f) {
                // Equal levels leave a range of zero to scale by, so white has to be strictly
                // above black even though the message says "below".
                testing::set_entry(f.raw(), f.writer.longs(tg::kWhiteLevel, {500}));
                testing::set_entry(f.raw(), f.writer.shorts(tg::kBlackLevel, {500}));
              }),
       C, "white level below black level"},
  };
  for (const auto& k : cases) {
    auto out = decode(k.file);
    ASSERT_FALSE(out) << k.name;
    EXPECT_EQ(out.error().kind(), k.kind) << k.name;
    const std::string prefix = k.kind == U ? "DNG fast path: " : "DNG: ";
    EXPECT_EQ(out.error().text(), prefix + k.reason) << k.name;
  }
}

TEST(DngRaw, TilePastTheEndOfTheFile) {
  // The last blob is the last tile: its length reaching exactly the end is fine.
  DngSpec s = spec(32, 32);
  s.tile_width = s.tile_height = 16;
  EXPECT_TRUE(decode(testing::make_dng(s).build()));
  const Bytes longer = edited(s, [](testing::DngFile& f) {
    auto* e = testing::entry_of(f.raw(), tg::kTileByteCounts);
    const auto blobs = std::get<testing::BlobLens>(e->value).blobs;
    Bytes b;
    // A tile of 16 × 16 two-byte samples takes 512 bytes. Only the last entry becomes 513, which
    // asks for exactly one byte beyond the end of the file.
    for (std::size_t i = 0; i < blobs.size(); ++i) testing::put_u32(b, 512 + (i + 1 == blobs.size()), true);
    *e = {tg::kTileByteCounts, 4, static_cast<std::uint32_t>(blobs.size()), b};
  });
  auto out = decode(longer);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "DNG: tile past end of file");
}

// Each tag gets values that differ from its fallback and from each other, so a swapped field or an
// ignored tag shows up.
TEST(DngRaw, ReadsTheRenderingTags) {
  DngSpec s = spec(32, 32);
  s.compression = 7;
  s.bits_per_sample = 14;
  // Without a WhiteLevel the level follows from the bit depth: 14 bits give 2^14 - 1 = 16383.
  s.white_level.reset();
  s.black_level = {10, 20, 30, 40};
  s.black_level_repeat = {{2, 2}};
  s.as_shot_neutral = {{0.5, 1, 0.8}};
  // Beyond the accepted range on purpose: 5.5 is read back as 4.0, so the value is clamped and not
  // dropped.
  s.baseline_exposure = 5.5;
  s.active_area = {{2, 4, 30, 28}};
  s.crop_origin = {{1.5, 2}};
  s.crop_size = {{20, 18}};
  s.orientation = 3;
  // The two matrices differ in their first element, 1 against 0.5, and that element alone tells
  // which one was chosen.
  s.color_matrix1 = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  s.color_matrix2 = {{0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}};
  s.calibration_illuminant1 = 17;
  auto p = parse(testing::make_dng(s).build());
  ASSERT_TRUE(p) << p.error().display();
  const CfaImage& im = p->image;
  EXPECT_EQ(im.white_level, 16383.0f);
  EXPECT_EQ(im.black_levels, (std::array<float, 4>{10, 20, 30, 40}));
  EXPECT_EQ(im.as_shot_neutral, (std::array<float, 3>{0.5f, 1.0f, 0.8f}));
  EXPECT_EQ(im.baseline_exposure, 4.0f);
  EXPECT_EQ(im.active_area, (ActiveArea{2, 4, 30, 28}));
  ASSERT_TRUE(im.default_crop);
  EXPECT_EQ(*im.default_crop, (DefaultCrop{1.5, 2, 20, 18}));
  EXPECT_EQ(im.orientation, 3);
  ASSERT_TRUE(im.color_matrix);
  EXPECT_EQ((*im.color_matrix)[0], 0.5);  // illuminant 17 prefers ColorMatrix2
  EXPECT_EQ(p->layout.compression, 7u);

  s.calibration_illuminant1 = 21;
  auto d65 = parse(testing::make_dng(s).build());
  ASSERT_TRUE(d65);
  EXPECT_EQ((*d65->image.color_matrix)[0], 1.0);
  // With illuminant 21 the first matrix is preferred, but the second is still used when it is the
  // only one.
  s.color_matrix1.reset();
  auto only2 = parse(testing::make_dng(s).build());
  ASSERT_TRUE(only2);
  EXPECT_EQ((*only2->image.color_matrix)[0], 0.5);
}

// Missing or unusable rendering tags must not fail the parse; each gets a neutral value instead.
// The lambdas capture nothing, which is what lets them convert to the plain function pointers in
// Case.
TEST(DngRaw, FallbacksOfTheRenderingTags) {
  struct Case {
    const char* name;
    void (*change)(DngSpec&);
    void (*check)(const CfaImage&);
  } cases[] = {
      {"lossless without BitsPerSample",
       [](DngSpec& s) {
         s.compression = 7;
         s.bits_per_sample.reset();
         s.white_level.reset();
       },
       [](const CfaImage& im) { EXPECT_EQ(im.white_level, 65535.0f); }},
      {"lossless 12-bit accepted",
       [](DngSpec& s) {
         s.compression = 7;
         s.bits_per_sample = 12;
         // The precision inside the JPEG stream has to be changed together with the tag so that
         // the two agree. The white level then becomes 2^12 - 1 = 4095.
         s.jpeg_precision = 12;
         s.white_level.reset();
       },
       [](const CfaImage& im) { EXPECT_EQ(im.white_level, 4095.0f); }},
      {"one black level", [](DngSpec& s) { s.black_level = {64}; },
       [](const CfaImage& im) {
         EXPECT_EQ(im.black_levels, (std::array<float, 4>{64, 64, 64, 64}));
       }},
      {"1×1 repeat with four values",
       [](DngSpec& s) {
         s.black_level = {7, 8, 9, 10};
         s.black_level_repeat = {{1, 1}};
       },
       [](const CfaImage& im) {
         EXPECT_EQ(im.black_levels, (std::array<float, 4>{7, 7, 7, 7}));
       }},
      {"neutral with a zero",
       [](DngSpec& s) {
         // One unusable channel discards the whole triple. Keeping 0.5 and 1 beside a replaced
         // value would give a colour cast that no tag describes.
         s.as_shot_neutral = {{0.5, 0, 1}};
       },
       [](const CfaImage& im) {
         EXPECT_EQ(im.as_shot_neutral, (std::array<float, 3>{1, 1, 1}));
       }},
      {"active area one row too tall",
       [](DngSpec& s) {
         // The image has 32 rows, so a bottom edge of 33 lies outside it and the area ends up as
         // the full image.
         s.active_area = {{0, 0, 33, 32}};
       },
       [](const CfaImage& im) {
         EXPECT_EQ(im.active_area, (ActiveArea{0, 0, 32, 32}));
       }},
      {"crop without a size",
       [](DngSpec& s) {
         s.crop_origin = {{2, 2}};
       },
       [](const CfaImage& im) { EXPECT_FALSE(im.default_crop); }},
      {"crop of size 0",
       [](DngSpec& s) {
         s.crop_origin = {{2, 2}};
         // A single zero side is enough to drop the crop, although the height of 20 is usable.
         s.crop_size = {{0, 20}};
       },
       [](const CfaImage& im) { EXPECT_FALSE(im.default_crop); }},
      {"orientation 9", [](DngSpec& s) { s.orientation = 9; },
       [](const CfaImage& im) { EXPECT_EQ(im.orientation, 1); }},
      {"no matrices", [](DngSpec&) {},
       [](const CfaImage& im) {
         EXPECT_FALSE(im.color_matrix);
         EXPECT_EQ(im.baseline_exposure, 0.0f);
         EXPECT_EQ(im.cfa_pattern, (std::array<std::uint8_t, 4>{0, 1, 1, 2}));
       }},
      {"GRBG",
       [](DngSpec& s) {
         s.cfa = {1, 0, 2, 1};
       },
       [](const CfaImage& im) {
         EXPECT_EQ(im.cfa_pattern, (std::array<std::uint8_t, 4>{1, 0, 2, 1}));
       }},
      {"greens on one row",
       [](DngSpec& s) {
         // Only the mix of colours counts, one red, two greens and one blue. The greens may share
         // a row, whereas three greens are refused in the test above.
         s.cfa = {1, 1, 0, 2};
       },
       [](const CfaImage& im) {
         EXPECT_EQ(im.cfa_pattern, (std::array<std::uint8_t, 4>{1, 1, 0, 2}));
       }},
  };
  for (const auto& k : cases) {
    DngSpec s = spec(32, 32);
    k.change(s);
    auto p = parse(testing::make_dng(s).build());
    ASSERT_TRUE(p) << k.name << ": " << p.error().display();
    SCOPED_TRACE(k.name);
    k.check(p->image);
    // Parsing alone does not show that the renderer copes with the fallback values, so every case
    // is decoded too.
    EXPECT_TRUE(decode(testing::make_dng(s).build())) << k.name;
  }
}

// Real-number tags written as DOUBLE can hold NaN and infinities; none of them
// may reach the rendering as NaN (an image of zeros) or overflow a conversion.
TEST(DngRaw, NonFiniteLevelsAreRefusedOrFallBack) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // `ifd0` picks the directory: the white and black levels belong to the raw image, the neutral
  // and the exposure to the first directory.
  auto with = [](std::uint16_t tag, std::vector<double> v, bool ifd0) {
    return edited(spec(32, 32), [=](testing::DngFile& f) {
      testing::set_entry(ifd0 ? f.ifd0() : f.raw(), testing::double_entry(f.writer, tag, v));
    });
  };
  // Every ordered comparison with NaN is false, so a check written as "white <= black" would let
  // it pass. This case and the next hold the check to a form that refuses NaN on either side.
  auto nan_white = decode(with(tg::kWhiteLevel, {nan}, false));
  ASSERT_FALSE(nan_white);
  EXPECT_EQ(nan_white.error().text(), "DNG: white level below black level");
  auto nan_black = decode(with(tg::kBlackLevel, {nan}, false));
  ASSERT_FALSE(nan_black);
  EXPECT_EQ(nan_black.error().text(), "DNG: white level below black level");
  // 1e300 is finite as a double but outside the range of float, where a plain conversion is
  // undefined. It has to be limited to the largest float first.
  auto huge_white = parse(with(tg::kWhiteLevel, {1e300}, false));
  ASSERT_TRUE(huge_white);
  EXPECT_EQ(huge_white->image.white_level, std::numeric_limits<float>::max());
  // 1e-300 is the subtle one: it is above zero as a double and becomes 0 as a float, so a test for
  // positive values has to look at the narrowed number.
  for (double bad : {inf, 1e300, 1e-300}) {
    auto neutral = parse(with(tg::kAsShotNeutral, {0.5, bad, 1}, true));
    ASSERT_TRUE(neutral);
    EXPECT_EQ(neutral->image.as_shot_neutral, (std::array<float, 3>{1, 1, 1})) << bad;
  }
  // Clamping does not remove NaN, because std::clamp returns its input when both comparisons are
  // false. The fallback to 0 needs a check of its own.
  auto exposure = parse(with(tg::kBaselineExposure, {nan}, true));
  ASSERT_TRUE(exposure);
  EXPECT_EQ(exposure->image.baseline_exposure, 0.0f);
}

TEST(DngRaw, VignetteOpcode) {
  using testing::opcode_list;
  using testing::vignette_params;
  const Bytes warp(100, 0x11);
  const std::array<double, 7> params{0.1, 0.2, 0.3, 0.4, 0.5, 0.45, 0.55};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Bytes with_nan = vignette_params({0.1, nan, 0, 0, 0, 0.5, 0.5});
  // The wanted opcode comes second, so the search has to step over the 100 bytes of the first one
  // by its stored size.
  const Bytes good = opcode_list({{1, warp}, {3, vignette_params(params)}});
  auto v = find_vignette_opcode(good);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (RadialVignette{0.1, 0.2, 0.3, 0.4, 0.5, 0.45, 0.55}));
  // The first opcode 3 of full length decides. Its NaN ends the search with no result, even though
  // a good one follows.
  EXPECT_FALSE(find_vignette_opcode(opcode_list({{3, with_nan}, {3, vignette_params(params)}})));
  EXPECT_FALSE(find_vignette_opcode(opcode_list({{3, Bytes(55, 0)}})));  // parameters too short: skipped
  EXPECT_FALSE(find_vignette_opcode(Bytes{0, 0, 0}));
  EXPECT_FALSE(find_vignette_opcode(opcode_list({})));
  Bytes cut = good;
  // The last opcode now claims one byte more than the list holds, and a partly present opcode must
  // not be read.
  cut.pop_back();
  EXPECT_FALSE(find_vignette_opcode(cut));
  // The count limits the opcodes examined.
  Bytes one = good;
  // The count is a big-endian 32-bit number, so byte 3 is its lowest. Going from 2 to 1 hides the
  // vignette, whose bytes are still there.
  one[3] = 1;
  EXPECT_FALSE(find_vignette_opcode(one));

  DngSpec s = spec(32, 32);
  s.opcode_list3 = good;
  auto p = parse(testing::make_dng(s).build());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->image.vignette, v);
}

TEST(DngRaw, ColorMatrixNeedsNineReadableValues) {
  DngSpec s = spec(32, 32);
  s.color_matrix1 = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
  testing::DngFile f = testing::make_dng(s);
  const Bytes nine = f.build();
  // The same DngFile is edited and built a second time, so the two files differ in this entry
  // only. Eight values must give no matrix at all, never a partly filled one.
  testing::set_entry(f.raw(), f.writer.shorts(tg::kColorMatrix1, {1, 2, 3, 4, 5, 6, 7, 8}));
  const Bytes eight = f.build();
  auto p9 = parse(nine), p8 = parse(eight);
  ASSERT_TRUE(p9 && p8);
  EXPECT_EQ(p9->image.color_matrix, (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(p8->image.color_matrix);
}

TEST(DngRaw, WorkerDecodesAllTilesAndStopsAtTheEnd) {
  for (std::uint32_t compression : {1u, 7u}) {
    DngSpec s = spec(40, 32);
    s.compression = compression;
    s.little_endian = false;
    s.tile_width = s.tile_height = 16;  // the third tile column overhangs
    const Bytes file = testing::make_dng(s).build();
    auto p = parse(file);
    ASSERT_TRUE(p);
    // 0xEEEE is far above any sample of random_mosaic(), so a position that no tile wrote cannot
    // pass for a decoded value.
    std::vector<std::uint16_t> mosaic(40 * 32, 0xEEEE);
    const MosaicTarget target{mosaic.data(), 40, 32};
    // Workers share this counter and take the next tile index from it. The grid is 3 × 2, so a
    // single worker that runs to the end reports six tiles.
    std::atomic<std::size_t> next{0};
    auto all = decode_dng_tile_worker(next, p->layout, file, 16, 16, target);
    ASSERT_TRUE(all) << all.error().display();
    EXPECT_EQ(*all, 6u);
    EXPECT_EQ(mosaic, s.samples) << compression;
    // A spare worker finds the counter run out and ends at once.
    auto none = decode_dng_tile_worker(next, p->layout, file, 16, 16, target);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    // A span beyond the copy is refused again by the worker.
    DngTileLayout bad = p->layout;
    // The tile starts after the header, so a length equal to the whole file must run past the end.
    bad.tiles[2].length = file.size();
    // A fresh counter is needed: with the used one the worker would stop at once and never reach
    // the damaged tile.
    std::atomic<std::size_t> again{0};
    auto err = decode_dng_tile_worker(again, bad, file, 16, 16, target);
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text(), "DNG: tile past end of file");
  }
}

TEST(DngRaw, PlacingATileCutsTheEdgesAndZerosWhatItDoesNotReach) {
  DngTileLayout layout;
  layout.tile_width = 3;
  layout.tile_height = 2;
  layout.tiles.resize(4);
  // Consecutive values from a base of its own let each number in the result name its tile and its
  // position there.
  auto tile = [](std::uint16_t base, std::size_t n) {
    std::vector<std::uint16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint16_t>(base + i);
    return v;
  };
  // A 5 × 3 image of 2 × 2 tiles: columns past x = 5 and rows past y = 3 are
  // dropped; tile 1 is short (one row and a bit), tile 3 empty.
  std::vector<std::uint16_t> mosaic(15, 9999);
  const MosaicTarget target{mosaic.data(), 5, 3};
  // The empty tile goes first, which also shows that the placing order does not matter. Tile 1
  // starts at x = 3: of 20, 21, 22 the last is cut off, then 23 begins the second row and the
  // position after it becomes 0.
  place_dng_tile(3, {}, layout, target);
  place_dng_tile(0, tile(10, 6), layout, target);
  place_dng_tile(1, tile(20, 4), layout, target);
  place_dng_tile(2, tile(30, 6), layout, target);
  EXPECT_EQ(mosaic, (std::vector<std::uint16_t>{10, 11, 12, 20, 21,  //
                                                13, 14, 15, 23, 0,   //
                                                30, 31, 32, 0, 0}));
}

// Each slot holds a worker's tile count or error, and an empty optional means it ended without
// either. Choosing by start order keeps the reported error independent of which thread finished
// first.
TEST(DngRaw, TheFirstFailedWorkerInStartOrderDecides) {
  using W = std::vector<std::optional<ThumbResult<std::size_t>>>;
  W fine;
  fine.emplace_back(std::size_t{3});
  // A worker that found no tile left is a success, not a failure.
  fine.emplace_back(std::size_t{0});
  EXPECT_TRUE(first_worker_failure(fine));
  W two_errors;
  two_errors.emplace_back(std::size_t{2});
  two_errors.emplace_back(thumb_fail(ThumbError::corrupt("first")));
  two_errors.emplace_back(thumb_fail(ThumbError::corrupt("second")));
  EXPECT_EQ(first_worker_failure(two_errors).error().text(), "first");
  W panicked;
  // The empty slot wins over the real error behind it, since position alone decides.
  panicked.emplace_back(std::nullopt);
  panicked.emplace_back(thumb_fail(ThumbError::corrupt("later")));
  const auto e = first_worker_failure(panicked).error();
  EXPECT_EQ(e.kind(), ThumbError::Kind::Decode);
  EXPECT_EQ(e.text(), "DNG tile thread panicked");
}

TEST(DngRaw, LosslessErrorsArePassedOn) {
  DngSpec s = spec(32, 32);
  s.compression = 7;
  s.tile_width = s.tile_height = 16;
  Bytes file = testing::make_dng(s).build();
  auto p = parse(file);
  ASSERT_TRUE(p);
  file[p->layout.tiles[3].offset] = 0x00;  // no SOI in the last tile
  for (unsigned n : {1u, 8u}) {
    auto out = decode(file, n);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "lossless JPEG: no SOI");
  }
}

TEST(DngRaw, AFailedReadIsReturnedAndTheGateIsFree) {
  // 3000 × 3000 samples ask for a slot of the gate; the copy of the file,
  // larger than the reader's head, fails.
  DngSpec s = spec(256, 300);
  const Bytes small = edited(s, [](testing::DngFile& f) {
    testing::set_entry(f.raw(), f.writer.longs(tg::kImageWidth, {3000}));
    testing::set_entry(f.raw(), f.writer.longs(tg::kImageLength, {3000}));
    testing::set_entry(f.raw(), f.writer.longs(tg::kRowsPerStrip, {3000}));
  });
  std::shared_ptr<testing::MemoryFile::Control> control;
  SourceReader r = testing::memory_reader(small, PathKind::Local, &control);
  // Switched on only once the reader exists, so that opening it succeeds and the failure falls
  // into the decode.
  control->fail_errno = EIO;
  auto out = decode_dng_raw(r, workers(2));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ThumbError::Kind::Io);
  // A slot kept after an error would stay taken for every later large decode.
  EXPECT_EQ(large_decode_gate().held(), 0u);
  // The latched reader answers with the earlier failure from then on.
  auto again = decode_dng_raw(r, workers(2));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ThumbError::Kind::Io);
}

TEST(DngRaw, AShortStripLeavesZerosAndIsNoError) {
  DngSpec s = spec(16, 16);
  s.samples.assign(256, 4000);
  const Bytes file = edited(s, [](testing::DngFile& f) {
    // That is 257 bytes: eight rows of sixteen two-byte samples and half a sample more. The odd
    // byte must be dropped, not read as a sample.
    testing::set_entry(f.raw(), f.writer.longs(tg::kStripByteCounts, {16 * 8 * 2 + 1}));
  });
  auto out = decode(file);
  ASSERT_TRUE(out) << out.error().display();
  // Rows 0..7 are bright, rows 8..15 stayed 0.
  EXPECT_GT(out->pixels[0], 200);
  // The picture is 8 × 8 with four bytes a pixel, so this is the start of row 7, which comes from
  // source rows 14 and 15.
  EXPECT_EQ(out->pixels[(7 * 8) * 4], 0);
}

// The most the decode holds at once: the file beside the mosaic, the mosaic
// beside the picture, or a turned file's picture beside its turned copy.
TEST(DngRaw, GateSize) {
  // 24 million samples take 48 MB as a mosaic and 96 MB as a picture counted at four bytes a
  // sample. Those 144 MB exceed the 78 MB of file and mosaic together.
  EXPECT_EQ(dng_gate_bytes(6000, 4000, 30'000'000), 144'000'000u);
  // Orientation 6 needs a second picture for the turned copy: 2 × 96 MB is more than the 144 MB
  // above.
  EXPECT_EQ(dng_gate_bytes(6000, 4000, 30'000'000, 6), 192'000'000u);
  EXPECT_EQ(dng_gate_bytes(6000, 4000, 30'000'000, 1), 144'000'000u);
  // For a tiny image the file dominates: 30,000,000 bytes plus 256 samples of two bytes.
  EXPECT_EQ(dng_gate_bytes(16, 16, 30'000'000), 30'000'512u);
  EXPECT_EQ(dng_gate_bytes(20000, 10000, 100), 1'200'000'000u);
}

// The decode's slot stays with the picture it returns, counting the picture,
// until the last copy of it is freed: the resize and encode that follow are
// counted too.
TEST(DngRaw, ThePictureKeepsItsSlotUntilItIsFreed) {
  DngSpec s = spec(1800, 1800);
  s.orientation = 6;
  const Bytes file = testing::make_dng(s).build();
  // 1800 × 1800 samples at eight bytes each for a turned file are 25,920,000 bytes. The test means
  // nothing unless that exceeds the threshold, hence the assertion.
  ASSERT_GT(dng_gate_bytes(1800, 1800, file.size(), 6), kLargeDecodeBytes);
  ASSERT_EQ(large_decode_gate().held(), 0u);
  auto out = decode(file);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(large_decode_gate().held(), 1u);
  EXPECT_TRUE(out->hold.holds_slot());
  // The slot now counts the finished picture, no longer the larger peak that was asked for at the
  // start.
  EXPECT_EQ(large_decode_gate().figures().bytes, out->pixels.size());
  // The copy shares the hold, so dropping the first picture below must leave the slot taken, and
  // only clearing the copy frees it.
  Rgba8Image copy = *out;
  out = thumb_fail(ThumbError::decode("gone"));
  EXPECT_EQ(large_decode_gate().held(), 1u);
  copy = Rgba8Image{};
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

// The shared corpus (skipped when absent): the DNG-like files it holds are
// refused with these exact reasons.
TEST(DngRaw, CorpusFilesAnswerAsExpected) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "no corpus";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"colorchart.dng", "DNG fast path: compression / bit depth"},
      {"GOPR8508.GPR", "DNG fast path: compression / bit depth"},
      {"DNG.dng", "DNG: tile count"},                   // tiles stripped from the file
      {"IMG_1361.dng", "DNG fast path: no CFA image"},  // linear raw
  };
  for (const auto& k : cases) {
    auto r = open_source_file(*dir / "raw" / k.name, DecodeEnv{});
    ASSERT_TRUE(r) << k.name;
    // Calls the fast path directly, so its own refusal is seen and no other decoder can step in.
    auto out = decode_dng_raw(*r, workers(2));
    ASSERT_FALSE(out) << k.name;
    EXPECT_EQ(out.error().text(), k.text) << k.name;
  }
  // The valid 14-bit file the fast path declines comes out of libraw's mosaic,
  // its default crop (1734 x 1156) at half size as the fast path would, in colour.
  auto chart = decode_raw_mosaic_file(*dir / "raw" / "colorchart.dng", workers(2));
  ASSERT_TRUE(chart) << chart.error().display();
  EXPECT_EQ(chart->width, 867u);
  EXPECT_EQ(chart->height, 578u);
  std::array<std::uint64_t, 3> sum{};
  std::uint64_t spread = 0;
  const std::size_t n = std::size_t(chart->width) * chart->height;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = chart->pixels.data() + i * 4;
    for (int c = 0; c < 3; ++c) sum[std::size_t(c)] += p[c];
    // The gap between the strongest and the weakest channel is 0 for a grey pixel, so the average
    // gap measures colour where the channel sums only measure brightness.
    spread += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
  }
  for (int c = 0; c < 3; ++c) EXPECT_GT(sum[std::size_t(c)] / n, 20u) << c;  // not black
  EXPECT_GT(spread / n, 10u);                                                // a chart of colours, not grey
  // A linear DNG holds no mosaic.
  auto linear = decode_raw_mosaic_file(*dir / "raw" / "IMG_1361.dng", workers(2));
  ASSERT_FALSE(linear);
  EXPECT_EQ(linear.error().display(), "unsupported: raw: no Bayer mosaic");
}

}  // namespace
}  // namespace marlun::decode
