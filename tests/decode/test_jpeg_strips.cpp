/*
 * Checks the decoding of restart-marked JPEGs in strips on several threads. The tests follow the
 * data: the header is parsed, the restart markers are found, a plan cuts the file at some of them,
 * each strip becomes a small JPEG of its own, and the decoded strips must equal the whole decode
 * byte for byte. decode_jpeg_parallel sits on top and falls back to the whole decode when the file
 * is small, has no usable plan or has too few processors. Most inputs are encoded on the spot,
 * then cut or damaged as a case needs.
 */
#include "decode/jpeg/jpeg_strips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>

#include "tests/decode/corpus_files.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/jpeg_encoder.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::encode_jpeg;
using testing::JpegEncodeSpec;

// Sets the processor count that decode_jpeg_parallel works from, so results do not depend on the
// machine running the test.
testing::BandEnv with_processors(unsigned n) { return testing::BandEnv(n); }

// Warnings libjpeg gives while decoding `jpeg` whole (a strip whose restart
// markers are out of sequence gives some).
long decode_warnings(const Bytes& jpeg) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  // libjpeg requires that error_exit never returns, so a fatal error ends the test process here;
  // only warnings are counted.
  err.error_exit = [](j_common_ptr) { std::abort(); };
  // Silences the printed text; the standard error manager still counts each warning in
  // num_warnings.
  err.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&c);
  std::vector<std::uint8_t> row(std::size_t(c.output_width) * 4);
  // All rows have to be read, both to meet every restart marker and because jpeg_finish_decompress
  // raises an error when rows are left over.
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  // Taken after the finish call, which reads on to the end marker and can still add warnings.
  const long warnings = err.num_warnings;
  jpeg_destroy_decompress(&c);
  return warnings;
}

// Makes a strip a complete JPEG: the job's header runs through SOS and its data lacks an end
// marker, so EOI is added here.
Bytes strip_bytes(const StripJob& job) {
  Bytes out = job.header;
  out.insert(out.end(), job.data.begin(), job.data.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A segment put in after SOI.
Bytes with_segment(const Bytes& jpeg, std::uint8_t marker, const Bytes& data) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  testing::append(out, testing::segment(marker, data));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Fill bytes put in before the marker `code`.
Bytes with_fill_before(const Bytes& jpeg, std::uint8_t code, std::size_t fill) {
  // Takes the first FF-code pair after SOI without walking segments, so it suits codes whose first
  // appearance is the real marker. The marker keeps its own FF, which leaves `fill` + 1 of them in
  // a row.
  for (std::size_t p = 2; p + 1 < jpeg.size(); ++p)
    if (jpeg[p] == 0xFF && jpeg[p + 1] == code) {
      Bytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(p));
      out.insert(out.end(), fill, 0xFF);
      out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(p), jpeg.end());
      return out;
    }
  ADD_FAILURE() << "no marker";
  return jpeg;
}

// Markers from SOI up to SOS, SOI included.
std::size_t markers_before_sos(const Bytes& jpeg) {
  // Counts one FF prefix per marker and expects no fill bytes between segments. SOS is counted on
  // arrival and taken off again by the n - 1.
  std::size_t n = 0;
  for (std::size_t p = 0; p + 3 < jpeg.size();) {
    ++n;
    if (jpeg[p + 1] == 0xDA) return n - 1;
    // SOI has no length field, so it takes 2 bytes. Elsewhere the length includes its own two
    // bytes but not the marker: a length of 16 moves on by 18.
    p += p == 0 ? 2 : 2 + (std::size_t(jpeg[p + 2]) << 8 | jpeg[p + 3]);
  }
  return n;
}

// Encoded once and shared by the tests; those that damage it work on a copy.
const Bytes& large_restart_jpeg() {
  // Over 1 MiB, restart marker after every MCU row, 4:2:0.
  static const Bytes jpeg = encode_jpeg({.width = 2400, .height = 1600, .quality = 95, .restart_rows = 1});
  return jpeg;
}

TEST(StripHeader, KeepsWhatEveryStripNeedsAndDropsTheRest) {
  const Bytes plain = encode_jpeg({.width = 100, .height = 50, .restart_interval = 3});
  // Both segments go in directly after SOI, so the APP15 one ends up ahead of the APP1 one.
  const Bytes jpeg = with_segment(with_segment(plain, 0xE1, Bytes(100, 'x')), 0xEF, Bytes(10, 'y'));
  auto h = parse_strip_header(jpeg);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 100);
  EXPECT_EQ(h->height, 50);
  EXPECT_EQ(h->components, 3);
  EXPECT_EQ(h->hmax, 2);
  EXPECT_EQ(h->vmax, 2);
  EXPECT_EQ(h->restart_interval, 3);
  // With the two added segments dropped, what is kept must be the start of the plain file, byte
  // for byte.
  EXPECT_EQ(h->bytes, Bytes(plain.begin(), plain.begin() + std::ptrdiff_t(h->bytes.size())));
  // data_start counts in the original file, so the dropped segments are added back: 100 + 4 and 10
  // + 4 bytes with marker and length.
  EXPECT_EQ(h->data_start, h->bytes.size() + 104 + 14);
  // height_field is an index into the kept bytes, not the file, and points at the high byte of the
  // big-endian height.
  EXPECT_EQ((h->bytes[h->height_field] << 8) | h->bytes[h->height_field + 1], 50);
}

TEST(StripHeader, RefusesWhatTheStripsCannotTake) {
  const Bytes good = encode_jpeg({.width = 64, .height = 32, .restart_rows = 1});
  Bytes twelve_bit = good;
  // In a frame header the precision follows the two marker bytes and the two length bytes, hence p
  // + 4.
  for (std::size_t p = 2; p + 4 < twelve_bit.size(); ++p)
    if (twelve_bit[p] == 0xFF && twelve_bit[p + 1] == 0xC0) twelve_bit[p + 4] = 12;
  // Used to land exactly on the limit. The markers between SOI and SOS bring before_sos - 1 prefix
  // bytes, the fill 1024 - before_sos and SOS one more, which makes 1024 with SOI left out.
  const std::size_t before_sos = markers_before_sos(good);
  struct Case {
    const char* name;
    Bytes jpeg;
    bool accepted;
  } cases[] = {
      {"restart-marked baseline", good, true},
      {"no restart interval", encode_jpeg({.width = 64, .height = 32}), false},
      {"progressive", encode_jpeg({.width = 64, .height = 32, .restart_rows = 1, .progressive = true}), false},
      {"lossless frame", testing::jpeg_bytes({.sof = 0xC3, .segments = {{0xDD, {0, 4}}}}), false},
      {"12-bit samples", twelve_bit, false},
      {"no SOI", Bytes(good.begin() + 2, good.end()), false},
      {"cut in the header", Bytes(good.begin(), good.begin() + 200), false},
      // 1024 FF bytes in all are allowed when the last is the SOS prefix.
      {"fill up to the SOS prefix", with_fill_before(good, 0xDA, 1024 - before_sos), true},
      {"fill one past", with_fill_before(good, 0xDA, 1025 - before_sos), false},
      {"fill before a table", with_fill_before(good, 0xDB, 1100), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strip_header(c.jpeg).has_value(), c.accepted) << c.name;
}

TEST(RestartScan, FindsMarkersStuffingAndTheEnd) {
  // FF 00 is a stuffed data byte, not a marker, and the second restart marker has one fill byte.
  // The 0x55 after the end marker must not matter.
  const Bytes data{0x11, 0xFF, 0x00, 0x22, 0xFF, 0xD0, 0x33, 0xFF, 0xFF, 0xD1, 0x44, 0xFF, 0xD9, 0x55};
  auto all = scan_restart_markers(data, 0, data.size());
  EXPECT_EQ(all.outcome, ScanOutcome::EndOfImage);
  // The position of the end marker's FF, not of the byte after it.
  EXPECT_EQ(all.end_of_image, 11u);
  // Each pair is the first FF, fill included, and the first data byte after the code: FF FF D1 at
  // 7 to 9 gives {7, 10}.
  EXPECT_EQ(all.markers, (std::vector<RestartMarker>{{4, 6}, {7, 10}}));
  // Wherever the data is cut in two, the halves find the same.
  for (std::size_t cut = 0; cut <= data.size(); ++cut) {
    // Cuts at 5, 8 and 9 fall inside a marker. Exactly one half may report it, otherwise the
    // joined list has a gap or a duplicate.
    auto a = scan_restart_markers(data, 0, cut);
    auto b = scan_restart_markers(data, cut, data.size());
    std::vector<RestartMarker> joined = a.markers;
    // When the first half has already met the end marker, the second covers only bytes at or after
    // it, so its findings are left out.
    if (a.outcome == ScanOutcome::ChunkEnd) joined.insert(joined.end(), b.markers.begin(), b.markers.end());
    EXPECT_EQ(joined, all.markers) << cut;
    EXPECT_EQ(a.outcome == ScanOutcome::ChunkEnd ? b.end_of_image : a.end_of_image, 11u) << cut;
  }
  struct Case {
    Bytes data;
    ScanOutcome outcome;
  } cases[] = {
      {{0x11, 0xFF, 0xC4, 0x00}, ScanOutcome::Invalid},  // a table inside the data
      {{0x11, 0xFF, 0xFF}, ScanOutcome::Invalid},        // the file ends inside a marker
      {{0x11, 0x22, 0xFF, 0x00}, ScanOutcome::ChunkEnd},
      {{}, ScanOutcome::ChunkEnd},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_restart_markers(c.data, 0, c.data.size()).outcome, c.outcome);
}

TEST(StripPlan, AlignmentIsWholeRowsOfEightIntervals) {
  struct Case {
    std::uint32_t r, m, rows;
  } cases[] = {{375, 375, 8}, {4, 375, 32}, {1, 1, 8}, {252, 252, 8}, {3, 100, 6}, {750, 375, 16}};
  // Restart numbers run from 0 to 7 and a fresh decoder expects 0 first, so a strip must hold a
  // multiple of 8 intervals and also whole MCU rows. For r = 3 and m = 100: 24 and 100 first meet
  // at 600 MCUs, which is 6 rows.
  for (const auto& c : cases) EXPECT_EQ(strip_alignment_rows(c.r, c.m), c.rows) << c.r << "/" << c.m;
}

TEST(StripPlan, StripsStartAfterRst7AndDecodeWithoutRestartWarnings) {
  Threads threads;
  struct Case {
    JpegEncodeSpec spec;
    unsigned workers;
  } cases[] = {
      {{.width = 640, .height = 480, .restart_rows = 1}, 4},
      {{.width = 650, .height = 333, .luma_h = 1, .luma_v = 1, .restart_interval = 4}, 8},
      {{.width = 500, .height = 700, .luma_h = 2, .luma_v = 1, .restart_interval = 7}, 3},
      {{.width = 400, .height = 300, .components = 1, .restart_rows = 2}, 2},
  };
  for (const auto& c : cases) {
    const Bytes jpeg = encode_jpeg(c.spec);
    // The unit limits the strips as much as the workers do. In the second case 82 MCUs per row and
    // an interval of 4 give a unit of 16 rows, so the 42 rows allow at most 3 strips even with 8
    // workers.
    auto plan = plan_strips(jpeg, c.workers, threads);
    ASSERT_TRUE(plan) << c.spec.width;
    ASSERT_GE(plan->strips(), 2u);
    EXPECT_LE(plan->strips(), 2u * c.workers);
    const std::uint32_t unit = strip_alignment_rows(plan->header.restart_interval, plan->mcus_per_row);
    std::uint32_t rows = 0;
    for (std::size_t i = 0; i < plan->strips(); ++i) {
      const auto& b = plan->boundaries[i];
      EXPECT_EQ(b.row % unit, 0u);
      // The first strip starts where the scan data starts. Any other starts right behind an RST7,
      // so that the next marker inside it is RST0.
      EXPECT_TRUE(b.offset == plan->header.data_start || (jpeg[b.offset - 2] == 0xFF && jpeg[b.offset - 1] == 0xD7))
          << i;
      auto job = strip_job(*plan, jpeg, i);
      ASSERT_TRUE(job);
      // Strips must follow each other without gap or overlap, and together they must cover the
      // full height, as the check after the loop shows.
      EXPECT_EQ(job->first_pixel_row, rows);
      rows += job->pixel_height;
      // A strip starting at the wrong interval would have its restart markers out of sequence, and
      // libjpeg would warn about that.
      EXPECT_EQ(decode_warnings(strip_bytes(*job)), 0) << c.spec.width << " strip " << i;
    }
    EXPECT_EQ(rows, c.spec.height);
  }
}

TEST(StripPlan, AFileThatDoesNotAddUpIsRefused) {
  Threads threads;
  const Bytes good = encode_jpeg({.width = 640, .height = 480, .restart_rows = 1});
  ASSERT_TRUE(plan_strips(good, 4, threads));
  // One restart marker short of the interval count.
  Bytes short_one = good;
  const auto h = parse_strip_header(good);
  for (std::size_t p = h->data_start + 100; p + 1 < short_one.size(); ++p)
    if (short_one[p] == 0xFF && short_one[p + 1] >= 0xD0 && short_one[p + 1] <= 0xD7) {
      // Removes both marker bytes, so two intervals run together and the count no longer matches
      // the one expected from the image size.
      short_one.erase(short_one.begin() + std::ptrdiff_t(p), short_one.begin() + std::ptrdiff_t(p) + 2);
      break;
    }
  const Bytes no_end(good.begin(), good.end() - 2);
  Bytes stray = good;
  // A table marker just before EOI: it is neither a restart marker nor stuffing, so the scan ends
  // as invalid.
  stray.insert(stray.end() - 2, {0xFF, 0xC4});
  // 64 pixels are 4 MCU rows of 16, less than one unit of 8, so there is no place to cut.
  const Bytes one_unit = encode_jpeg({.width = 64, .height = 64, .restart_rows = 1});  // 4 MCU rows < 8
  for (const Bytes* bad : std::initializer_list<const Bytes*>{&short_one, &no_end, &stray, &one_unit})
    EXPECT_FALSE(plan_strips(*bad, 4, threads));
}

TEST(StripPlan, LargestSpansAreHandedOutFirst) {
  StripPlan plan;
  // Five boundaries make four strips, the last boundary being only an end. The spans are 10, 30,
  // 30 and 20 bytes.
  for (std::size_t off : {0, 10, 40, 70, 90}) plan.boundaries.push_back({0, off});
  std::vector<std::size_t> order(plan.strips());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cmp_strip_span(plan, a, b); });
  // The two spans of 30 compare equal, so the stable sort leaves strip 1 before strip 2.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 3, 0}));
}

TEST(StripDecode, SameImageAsTheWholeDecodeOnOneTwoOrEightThreads) {
  Threads threads;
  struct Case {
    JpegEncodeSpec spec;
    std::uint32_t target;
  } cases[] = {
      {{.width = 1000, .height = 700, .restart_rows = 1}, kJpegFullSize},
      {{.width = 1000, .height = 700, .restart_rows = 1}, 0},
      {{.width = 1001, .height = 703, .restart_interval = 5}, 300},
      {{.width = 999, .height = 650, .luma_h = 1, .luma_v = 1, .restart_interval = 4}, kJpegFullSize},
      {{.width = 800, .height = 900, .luma_h = 2, .luma_v = 1, .restart_rows = 3}, 200},
      {{.width = 700, .height = 500, .components = 1, .restart_rows = 1}, kJpegFullSize},
  };
  for (const auto& c : cases) {
    const Bytes jpeg = encode_jpeg(c.spec);
    // Fast upsampling is asked for here too, since the strips always use it and the bytes could
    // not match otherwise.
    auto whole = decode_jpeg_scaled(jpeg, c.target, std::nullopt, true, true);
    ASSERT_TRUE(whole);
    for (unsigned workers : {1u, 2u, 8u}) {
      // Odd sizes such as 1001 × 703 and the scaled targets test the seams: 300 decodes 1001 at
      // 1/2, and 200 decodes 900 at 1/4.
      auto strips = decode_jpeg_strips(jpeg, c.target, true, workers, threads);
      ASSERT_TRUE(strips) << c.spec.width << " on " << workers;
      EXPECT_EQ(*strips, *whole) << c.spec.width << " on " << workers;
    }
    // Strips always upsample fast, so with fine upsampling asked they agree
    // with each other rather than with the whole decode.
    EXPECT_EQ(decode_jpeg_strips(jpeg, c.target, false, 2, threads),
              decode_jpeg_strips(jpeg, c.target, false, 8, threads));
  }
}

TEST(ParallelDecode, SmallFilesAndOneProcessorDecodeWhole) {
  Threads threads;
  // A strip decode upsamples fast; with fine upsampling asked, only the
  // whole decode gives exactly the fine result.
  const Bytes big = large_restart_jpeg();
  ASSERT_GT(big.size(), kStripDecodeMinBytes);
  const Bytes small = encode_jpeg({.width = 1000, .height = 700, .quality = 95, .restart_rows = 1});
  ASSERT_LT(small.size(), kStripDecodeMinBytes);
  // The small file can be planned, so only its size keeps decode_jpeg_parallel from using strips.
  ASSERT_TRUE(plan_strips(small, 8, threads));
  auto small_strips = decode_jpeg_strips(small, kJpegFullSize, false, 8, threads);
  ASSERT_TRUE(small_strips);
  // Shows that the two ways give different pixels for this file. Without that, equality with the
  // whole decode below would not tell which way was taken.
  ASSERT_NE(*small_strips, *decode_jpeg_scaled(small, kJpegFullSize, std::nullopt, false, false));
  struct Case {
    const Bytes* jpeg;
    unsigned processors;
  } cases[] = {{&small, 8}, {&big, 1}, {&big, 0}};
  // A count of 0 is treated like 1: the whole decode is used.
  for (const auto& c : cases) {
    auto whole = decode_jpeg_scaled(*c.jpeg, kJpegFullSize, std::nullopt, false, false);
    auto got = decode_jpeg_parallel(*c.jpeg, kJpegFullSize, false, with_processors(c.processors));
    ASSERT_TRUE(whole && got);
    EXPECT_EQ(*got, *whole) << c.processors;
  }
}

TEST(ParallelDecode, StripsGiveTheFallbackImageForEveryWorkerCount) {
  Threads threads;
  const Bytes& jpeg = large_restart_jpeg();
  for (std::uint32_t target : {kJpegFullSize, 256u}) {
    auto whole = decode_jpeg_scaled(jpeg, target, std::nullopt, true, true);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(decode_jpeg_strips(jpeg, target, true, 8, threads));  // so the strips answer below, not the fallback
    // 64 is more than the image can use: its 100 MCU rows in units of 8 allow at most 13 strips.
    for (unsigned p : {1u, 2u, 8u, 64u}) {
      auto got = decode_jpeg_parallel(jpeg, target, true, with_processors(p));
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *whole) << target << " on " << p;
    }
  }
}

TEST(ParallelDecode, FilesThatDoNotFitGiveWhatTheWholeDecodeGives) {
  const Bytes& good = large_restart_jpeg();
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  const Bytes no_restarts = encode_jpeg({.width = 2400, .height = 1600, .quality = 95});
  const Bytes progressive =
      encode_jpeg({.width = 2400, .height = 1600, .quality = 95, .restart_rows = 1, .progressive = true});
  Bytes not_jpeg = good;
  not_jpeg[0] = 'X';
  Bytes damaged = good;  // a table marker in the middle of the data
  // Overwrites two bytes in place, so the file keeps its length and its end marker while the
  // restart scan meets FF C4 and gives up.
  damaged[damaged.size() / 2] = 0xFF;
  damaged[damaged.size() / 2 + 1] = 0xC4;
  for (const Bytes* jpeg : std::initializer_list<const Bytes*>{&cut, &no_restarts, &progressive, &not_jpeg, &damaged}) {
    ASSERT_GT(jpeg->size(), kStripDecodeMinBytes);
    auto whole = decode_jpeg_scaled(*jpeg, 256, std::nullopt, false, false);
    auto got = decode_jpeg_parallel(*jpeg, 256, false, with_processors(8));
    // Not every file here decodes at all: the one without SOI fails. The fallback must then fail
    // as well, with the same text.
    ASSERT_EQ(got.has_value(), whole.has_value());
    if (whole)
      EXPECT_EQ(*got, *whole);
    else
      EXPECT_EQ(got.error().display(), whole.error().display());
  }
}

// The data of one restart interval in the middle cut short: the markers and
// the end marker stay, so the strips still plan, and the decoder meets the
// next marker early.
Bytes with_short_interval(const Bytes& jpeg) {
  Threads threads;
  auto plan = plan_strips(jpeg, 8, threads);
  EXPECT_TRUE(plan);
  // The EXPECT above does not leave the function, so this return avoids reading an empty plan.
  if (!plan) return jpeg;
  // Two neighbouring markers from the middle of the list; the bytes between them are the interval
  // to shorten.
  const RestartMarker& prev = plan->markers[plan->markers.size() / 2];
  const RestartMarker& next = plan->markers[plan->markers.size() / 2 + 1];
  // Keeps the first 8 data bytes of the interval, so the decoder starts on it normally and then
  // runs out.
  std::size_t keep = prev.after + 8;
  while (jpeg[keep - 1] == 0xFF) ++keep;  // never end on the first byte of a stuffed pair
  // Makes sure that more than 16 bytes really go; a very short interval would leave nothing to
  // cut.
  EXPECT_LT(keep + 16, next.at);
  Bytes out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(keep));
  // Copying resumes at the next marker itself, so the number and order of markers stay as they
  // were and the plan still adds up.
  out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(next.at), jpeg.end());
  return out;
}

TEST(ParallelDecode, AStreamThatEndsEarlyFailsInStripsAndWholeWhenAsked) {
  Threads threads;
  const Bytes& good = large_restart_jpeg();
  const Bytes short_interval = with_short_interval(good);
  ASSERT_TRUE(plan_strips(short_interval, 8, threads)) << "the strips must see this file";
  // Thumbnails: the strips take it and fill in the rest.
  EXPECT_TRUE(decode_jpeg_strips(short_interval, kJpegFullSize, false, 8, threads));
  // Without Fail, running out of data is no error and an image still comes back.
  auto kept = decode_jpeg_parallel(short_interval, kJpegFullSize, false, with_processors(8));
  ASSERT_TRUE(kept);
  // Exports: no strip answers, nor the whole decode after them.
  EXPECT_FALSE(decode_jpeg_strips(short_interval, kJpegFullSize, false, 8, threads, JpegCutShort::Fail));
  // The strips have given no answer, so this error comes from the whole decode that follows them.
  auto failed = decode_jpeg_parallel(short_interval, kJpegFullSize, false, with_processors(8), JpegCutShort::Fail);
  ASSERT_FALSE(failed);
  // libjpeg itself only warns in this case; with Fail that warning becomes the error. The text
  // differs from the one for a cut file below, yet both are about missing data.
  EXPECT_EQ(failed.error().display(), "decode: jpeg: Corrupt JPEG data: premature end of data segment");
  EXPECT_TRUE(is_jpeg_cut_short(failed.error()));
  // A file cut short has no end marker, so no strips; the whole decode says why.
  const Bytes cut(good.begin(), good.begin() + std::ptrdiff_t(good.size() * 2 / 3));
  auto cut_failed = decode_jpeg_parallel(cut, 256, false, with_processors(8), JpegCutShort::Fail);
  ASSERT_FALSE(cut_failed);
  EXPECT_EQ(cut_failed.error().display(), "decode: jpeg: Premature end of JPEG file");
  // A whole file goes through the strips as before.
  ASSERT_TRUE(decode_jpeg_strips(good, kJpegFullSize, true, 8, threads, JpegCutShort::Fail));
  // Fail must not change the result for an intact file: the image still equals the whole decode
  // with fast upsampling.
  auto whole = decode_jpeg_parallel(good, kJpegFullSize, true, with_processors(8), JpegCutShort::Fail);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, *decode_jpeg_scaled(good, kJpegFullSize, std::nullopt, true, true));
}

TEST(ParallelDecode, TwentyFourMegapixelsToAThumbnail) {
  Threads threads;
  const Bytes jpeg = encode_jpeg({.width = 6000, .height = 4000, .quality = 90, .restart_rows = 1});
  ASSERT_GT(jpeg.size(), kStripDecodeMinBytes);
  auto plan = plan_strips(jpeg, 8, threads);
  ASSERT_TRUE(plan);
  // 6000 pixels in MCUs of 16 make 375 per row. The restart interval is one row too, so 8
  // intervals are exactly 8 rows.
  EXPECT_EQ(plan->mcus_per_row, 375u);
  EXPECT_EQ(strip_alignment_rows(plan->header.restart_interval, plan->mcus_per_row), 8u);
  auto whole = decode_jpeg_scaled(jpeg, 256, std::nullopt, true, true);
  auto got = decode_jpeg_parallel(jpeg, 256, true, with_processors(8));
  ASSERT_TRUE(whole && got);
  // Target 256 allows the smallest scale, 1/8: 6000/8 = 750 and 4000/8 = 500. The decode stops
  // there and does not resize to 256.
  EXPECT_EQ(got->width, 750u);
  EXPECT_EQ(got->height, 500u);
  EXPECT_EQ(*got, *whole);
}

TEST(ParallelDecode, CorpusPhotoWithRestartMarkers) {
  Threads threads;
  // Uses the shared corpus: IMG_8568.JPG carries DRI 252 and is over 1 MiB.
  const auto dir = testing::corpus_dir();
  // The photo is not made by the test, so a machine without the corpus skips instead of failing.
  if (!dir || !std::filesystem::exists(*dir / "jpeg" / "IMG_8568.JPG")) GTEST_SKIP() << "corpus absent";
  std::ifstream in(*dir / "jpeg" / "IMG_8568.JPG", std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function.
  const Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(jpeg.size(), kStripDecodeMinBytes);
  auto plan = plan_strips(jpeg, 8, threads);
  ASSERT_TRUE(plan);
  // The interval comes from a real camera file here, not from the test encoder, so the strips are
  // also checked on data this code did not produce.
  EXPECT_EQ(plan->header.restart_interval, 252);
  for (std::uint32_t target : {kJpegFullSize, 512u}) {
    auto whole = decode_jpeg_scaled(jpeg, target, std::nullopt, true, true);
    ASSERT_TRUE(whole);
    for (unsigned p : {1u, 2u, 8u}) {
      auto got = decode_jpeg_parallel(jpeg, target, true, with_processors(p));
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *whole) << target << " on " << p;
    }
  }
}

}  // namespace
}  // namespace marlun::decode
