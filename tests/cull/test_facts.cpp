/*
 * Checks how photo facts are read, from the number parser up to a whole camera JPEG. The tables
 * cover parse_i64_slice, captured_at_ms and exposure_time_s, where text that does not fit gives an
 * empty result and not a partial value. The later tests check the conversion from decoded metadata
 * and then the reading of a file, which brings the same rules together.
 */
#include "cull/analysis/facts.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "tests/cull/camera_jpeg.hpp"
#include "tests/cull/cull_fixtures.hpp"

namespace marlun::cull {
namespace {

using namespace testing;

// The slice runs from byte from up to but not including byte to, and all of it must be one number
// with at most one sign. Bounds that are reversed, past the end or inside a multi-byte character
// give nothing, as does a value beyond 64 bits.
TEST(ParseI64Slice, Table) {
  const struct {
    std::string_view text;
    std::size_t from, to;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"2024", 0, 4, 2024},
      {"x-12y", 1, 4, -12},
      {"+7", 0, 2, 7},
      {"0012", 0, 4, 12},
      {"", 0, 0, std::nullopt},
      {"12", 1, 1, std::nullopt},
      {"12", 2, 1, std::nullopt},
      {"12", 0, 3, std::nullopt},
      {"+", 0, 1, std::nullopt},
      {"-", 0, 1, std::nullopt},
      {"+-1", 0, 3, std::nullopt},
      {"1 2", 0, 3, std::nullopt},
      {" 12", 0, 3, std::nullopt},
      {"1a", 0, 2, std::nullopt},
      {"9223372036854775807", 0, 19, std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", 0, 20, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0, 19, std::nullopt},
      {"\xc3\xa9"
       "12",
       1, 4, std::nullopt},                // starts inside a two-byte character
      {"12\xc3\xa9", 0, 3, std::nullopt},  // ends inside it
  };
  for (const auto& c : cases) EXPECT_EQ(parse_i64_slice(c.text, c.from, c.to), c.value) << c.text;
}

// The clock is taken as if it were UTC and a written offset is ignored. Fields are checked against
// fixed ranges only, with days up to 31 in any month, so February 30 of 2023 rolls over to March
// 2. Second 60 is accepted and becomes the next minute, but 61 is refused.
TEST(CapturedAt, Table) {
  // Expected values from Python's calendar.timegm of the same wall clock.
  const struct {
    std::string_view text;
    // Milliseconds added to the whole second: 250 turns 1717250589000 into 1717250589250.
    std::optional<std::uint16_t> sub;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2024-06-01T14:03:09+02:00", std::nullopt, 1717250589000},
      {"2024-06-01 14:03:09", std::nullopt, 1717250589000},
      {"2024-06-01 14:03:09", 250, 1717250589250},
      {"2024-06-01T14:03", std::nullopt, std::nullopt},
      {"2024:06:01 14:03:09", std::nullopt, std::nullopt},
      {"2024-06-01x14:03:09", std::nullopt, std::nullopt},
      {"2023-02-29 00:00:00", std::nullopt, 1677628800000},
      {"2023-02-30 00:00:00", std::nullopt, 1677715200000},
      {"2024-06-01 14:03:60", std::nullopt, 1717250640000},
      {"2024-13-01 00:00:00", std::nullopt, std::nullopt},
      {"2024-00-01 00:00:00", std::nullopt, std::nullopt},
      {"2024-06-00 00:00:00", std::nullopt, std::nullopt},
      {"2024-06-32 00:00:00", std::nullopt, std::nullopt},
      {"2024-06-01 24:00:00", std::nullopt, std::nullopt},
      {"2024-06-01 23:60:00", std::nullopt, std::nullopt},
      {"2024-06-01 23:59:61", std::nullopt, std::nullopt},
      {"2024-06-01 2a:00:00", std::nullopt, std::nullopt},
      {"1969-12-31 23:59:59", std::nullopt, -1000},
      {"1900-03-01 00:00:00", std::nullopt, -2203891200000},
      {"2000-02-29 12:00:00", std::nullopt, 951825600000},
      {"0001-01-01 00:00:00", std::nullopt, -62135596800000},
      {"9999-12-31 23:59:59", 999, 253402300799999},
  };
  for (const auto& c : cases) EXPECT_EQ(captured_at_ms(c.text, c.sub), c.ms) << c.text;
}

// Accepts a decimal number or one fraction, with blanks around the parts and any run of trailing
// lower-case s. The result must be finite and above zero, so "1/0", "0" and "inf" give nothing,
// and neither does 1e39, which is too large for a float.
TEST(ExposureTime, Table) {
  const struct {
    std::string_view text;
    std::optional<float> seconds;
  } cases[] = {
      {"1/250", 1.0f / 250.0f}, {"0.5s", 0.5f},         {"2s", 2.0f},          {"30s", 30.0f},
      {"1/8000", 0.000125f},    {"  1/4  ", 0.25f},     {"1 / 4", 0.25f},      {"15sss", 15.0f},
      {"1e-3", 0.001f},         {"+2", 2.0f},           {"s", std::nullopt},   {"", std::nullopt},
      {"1/0", std::nullopt},    {"0", std::nullopt},    {"-1", std::nullopt},  {"inf", std::nullopt},
      {"nan", std::nullopt},    {"1/x", std::nullopt},  {"x/2", std::nullopt}, {"2S", std::nullopt},
      {"1/2/3", std::nullopt},  {"1e39", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(exposure_time_s(c.text), c.seconds) << c.text;
}

// Orientations outside 1 to 8 become 1, upright. The conversion thus does not return 0, the value
// the driver leaves when no facts could be read.
TEST(PhotoFacts, FromMetaTable) {
  const struct {
    std::uint16_t orientation;
    std::uint8_t expected;
  } orientations[] = {{0, 1}, {1, 1}, {6, 6}, {8, 8}, {9, 1}, {65535, 1}};
  for (const auto& o : orientations) {
    decode::MediaMeta m;
    m.orientation = o.orientation;
    EXPECT_EQ(photo_facts_from_meta(m).orientation, o.expected) << o.orientation;
  }
  decode::MediaMeta m;
  EXPECT_FALSE(photo_facts_from_meta(m).width);
  EXPECT_FALSE(photo_facts_from_meta(m).rating);
  m.width = 4000;
  m.height = 6000;
  // A rating of 0 is a value in its own right and must come through as 0, distinct from the empty
  // rating of a default MediaMeta.
  m.rating = 0;
  const ExifInfo e = photo_facts_from_meta(m);
  EXPECT_EQ(e.width, 4000u);
  EXPECT_EQ(e.height, 6000u);
  EXPECT_EQ(e.rating, 0);
  EXPECT_FALSE(e.file_size);
  EXPECT_FALSE(e.gps);
}

TEST(PhotoFacts, ReadFromACameraJpeg) {
  TempDir dir;
  CameraFacts facts;
  facts.orientation = 6;
  // The stored pixels are 96 x 64. Orientation 6 is a quarter turn, so the facts report the size
  // as displayed, 64 x 96.
  write_bytes(dir / "a.jpg", camera_jpeg(detail_image(96, 64, 1), facts));
  const auto e = read_photo_facts(dir / "a.jpg");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->captured_at_ms, 1717250589250);  // "25" is 250 ms; the +02:00 offset is ignored
  EXPECT_EQ(e->camera_make, "FUJIFILM");
  EXPECT_EQ(e->camera_model, "X-T5");
  EXPECT_EQ(e->camera_serial, "5CA12345");
  EXPECT_EQ(e->lens, "XF23mmF1.4 R LM WR");
  EXPECT_EQ(e->iso, 400u);
  EXPECT_EQ(e->exposure_time_s, 1.0f / 250.0f);
  EXPECT_EQ(e->f_number, 2.8f);
  EXPECT_EQ(e->focal_length_mm, 23.0f);
  EXPECT_EQ(e->orientation, 6);
  EXPECT_EQ(e->width, 64u);  // turned: sides swapped
  EXPECT_EQ(e->height, 96u);
  EXPECT_EQ(e->rating, 3);
  EXPECT_FALSE(e->gps);
  EXPECT_FALSE(e->file_size);

  // Content that is no image and a path that does not exist give the same empty result, so a
  // caller cannot tell the two apart.
  marlun::testing::write_file(dir / "junk.jpg", "not an image at all");
  EXPECT_FALSE(read_photo_facts(dir / "junk.jpg"));
  EXPECT_FALSE(read_photo_facts(dir / "missing.jpg"));
}

}  // namespace
}  // namespace marlun::cull
