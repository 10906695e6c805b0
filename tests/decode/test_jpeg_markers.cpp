/*
 * Runs the marker scan over JPEGs built in memory and checks what it reports: the frame header,
 * the Exif block, the MPF offset. scan_of covers a whole buffer; tests about range limits call the
 * scan with their own start and end. The last test covers the choice of decode scale alone.
 */
#include <gtest/gtest.h>

#include "decode/jpeg/jpeg_markers.hpp"
#include "tests/decode/fixtures.hpp"

using namespace marlun::decode;
using namespace marlun::testing;

namespace {

JpegScan scan_of(const Bytes& b) {
  auto r = memory_reader(b);
  return scan_jpeg_markers(r, 0, b.size());
}

}  // namespace

TEST(JpegMarkers, ShortOrForeignRangesGiveNothing) {
  EXPECT_FALSE(scan_of({0xFF, 0xD8, 0xFF}).frame);
  EXPECT_FALSE(scan_of(bytes_of("GIF89a.........")).frame);
  const Bytes jpeg = jpeg_bytes({});
  auto r = memory_reader(jpeg);
  EXPECT_FALSE(scan_jpeg_markers(r, 5, jpeg.size()).frame);  // not at an SOI
  EXPECT_FALSE(scan_jpeg_markers(r, 0, 3).frame);
}

TEST(JpegMarkers, FillBytesExifAndMpf) {
  TiffWriter w;
  w.add_ifd({{w.shorts(274, {6})}});
  const Bytes tiff = w.build();
  Bytes file{0xFF, 0xD8, 0xFF, 0xFF};  // extra fill before APP1
  Bytes app1 = segment(0xE1, exif_app1(tiff));
  file.insert(file.end(), app1.begin() + 1, app1.end());  // the fill byte stands for its 0xFF
  Bytes mpf_data = bytes_of(std::string_view("MPF\0", 4));
  append(mpf_data, tiff);
  append(file, segment(0xE2, mpf_data));
  Bytes rest = jpeg_bytes({.width = 6000, .height = 4000});
  file.insert(file.end(), rest.begin() + 2, rest.end());
  const JpegScan s = scan_of(file);
  ASSERT_TRUE(s.exif);
  // Four bytes come first (SOI and two FF), then the marker code with its two length bytes, then
  // the 6-byte Exif header, so the TIFF data starts at 13.
  EXPECT_EQ(s.exif->first, 4u + 3 + 6);
  EXPECT_EQ(s.exif->second, tiff.size());
  ASSERT_TRUE(s.mpf_offset);
  // The offset is counted from the start of the file and lies past the "MPF\0" tag: the tag would
  // give 'M', the TIFF byte order gives 'I'.
  EXPECT_EQ(file[*s.mpf_offset], 'I');
  ASSERT_TRUE(s.frame);
  EXPECT_EQ(s.frame->width, 6000u);
  EXPECT_EQ(s.frame->height, 4000u);
  EXPECT_EQ(s.frame->marker, 0xC0);
}

TEST(JpegMarkers, XmpBeforeExifAndTwoExifBlocks) {
  const Bytes xmp = bytes_of("http://ns.adobe.com/xap/1.0/\0<x/>");
  // The blocks differ in length, so the reported size tells which one was taken: the first Exif
  // block wins, and XMP in the same marker is no match.
  const Bytes first = exif_app1(bytes_of("II*\0\x08\0\0\0AAAA")), second = exif_app1(bytes_of("MM\0*\0\0\0\x08"));
  const JpegScan a = scan_of(jpeg_bytes({.segments = {{0xE1, xmp}, {0xE1, second}}}));
  ASSERT_TRUE(a.exif);
  EXPECT_EQ(a.exif->second, second.size() - 6);
  const JpegScan b = scan_of(jpeg_bytes({.segments = {{0xE1, first}, {0xE1, second}}}));
  ASSERT_TRUE(b.exif);
  EXPECT_EQ(b.exif->second, first.size() - 6);
}

TEST(JpegMarkers, ExifRunningPastTheRangeIsNotTaken) {
  Bytes file = jpeg_bytes({.segments = {{0xE1, exif_app1(Bytes(40, 0))}}});
  auto r = memory_reader(file);
  // The 40 data bytes alone cannot fit in 30, although the reader holds the whole file: the range
  // decides.
  EXPECT_FALSE(scan_jpeg_markers(r, 0, 30).exif);
  EXPECT_TRUE(scan_jpeg_markers(r, 0, file.size()).exif);
}

TEST(JpegMarkers, FramesOfOtherPrecisionsAndKinds) {
  // A 12-bit frame is not reported at all, while lossless and four-component frames are reported
  // and then refused by is_accepted_frame.
  EXPECT_FALSE(scan_of(jpeg_bytes({.precision = 12})).frame);
  auto lossless = scan_of(jpeg_bytes({.sof = 0xC3}));
  ASSERT_TRUE(lossless.frame);
  EXPECT_EQ(lossless.frame->marker, 0xC3);
  EXPECT_FALSE(is_accepted_frame(*lossless.frame));
  auto cmyk = scan_of(jpeg_bytes({.components = 4}));
  ASSERT_TRUE(cmyk.frame);
  EXPECT_FALSE(is_accepted_frame(*cmyk.frame));
  auto grey = scan_of(jpeg_bytes({.components = 1, .sof = 0xC2}));
  EXPECT_TRUE(is_accepted_frame(*grey.frame));
  // SOS before any frame header.
  Bytes sos_first{0xFF, 0xD8};
  append(sos_first, segment(0xDA, Bytes(6, 0)));
  // This complete JPEG has a frame header, but the scan has already ended at SOS.
  append(sos_first, jpeg_bytes({}));
  EXPECT_FALSE(scan_of(sos_first).frame);
}

TEST(JpegMarkers, StopsAfterFourThousandNinetySixMarkers) {
  JpegSpec spec;
  for (int i = 0; i < 5000; ++i) spec.segments.push_back({0xE5, Bytes{1}});
  EXPECT_FALSE(scan_of(jpeg_bytes(spec)).frame);
  spec.segments.resize(4000);
  EXPECT_TRUE(scan_of(jpeg_bytes(spec)).frame);
}

TEST(JpegMarkers, ScaleDenominator) {
  // The largest divisor whose scaled side, rounded up, still reaches the target: 6000/8 = 750
  // suffices for 750 but not 751, and 6001/2 rounds up to 3001.
  EXPECT_EQ(jpeg_scale_denominator(6000, 750), 8u);
  EXPECT_EQ(jpeg_scale_denominator(6000, 751), 4u);
  EXPECT_EQ(jpeg_scale_denominator(6000, 3001), 1u);
  EXPECT_EQ(jpeg_scale_denominator(6001, 3001), 2u);
  EXPECT_EQ(jpeg_scale_denominator(6000, 0), 8u);
}
