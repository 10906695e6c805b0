#include "decode/jpeg/jpeg_icc.hpp"

#include <gtest/gtest.h>

#include "tests/decode/fixtures.hpp"

namespace marlun::decode {
namespace {

using testing::append;
using testing::Bytes;
using testing::bytes_of;
using testing::segment;

// An APP2 payload: the tag, the 1-based sequence number, the chunk count, the bytes.
Bytes icc_chunk(std::uint8_t sequence, std::uint8_t count, std::string_view bytes) {
  Bytes d = bytes_of(std::string_view("ICC_PROFILE\0", 12));
  d.push_back(sequence);
  d.push_back(count);
  append(d, bytes);
  return d;
}

Bytes jpeg_of(std::initializer_list<Bytes> segments, bool with_scan = true) {
  Bytes out{0xFF, 0xD8};
  for (const auto& s : segments) append(out, s);
  if (with_scan) {
    append(out, segment(0xDA, Bytes{1, 1, 0, 0, 63, 0}));
    out.insert(out.end(), {0x12, 0x34, 0xFF, 0xD9});
  }
  return out;
}

std::optional<std::string> profile_text(const Bytes& jpeg) {
  auto p = extract_jpeg_icc_profile(jpeg);
  if (!p) return std::nullopt;
  return std::string(p->begin(), p->end());
}

TEST(JpegIcc, ChunksAreJoinedInSequenceOrder) {
  const Bytes jpeg = jpeg_of({segment(0xE0, bytes_of("JFIF")), segment(0xE2, icc_chunk(3, 3, "ccc")),
                              segment(0xE2, icc_chunk(1, 3, "aaaa")), segment(0xE1, bytes_of("Exif")),
                              segment(0xE2, icc_chunk(2, 3, "bb"))});
  EXPECT_EQ(profile_text(jpeg), "aaaabbccc");
}

TEST(JpegIcc, SegmentsThatAreNotChunksAreSkipped) {
  struct Case {
    const char* name;
    Bytes payload;
  };
  const Case cases[] = {
      {"header only, no bytes", icc_chunk(1, 1, "")},                    // 14 bytes: not longer
      {"tag without its NUL", bytes_of("ICC_PROFILEX\x01\x01profile")},  //
      {"another APP2", bytes_of("MPF\0\0\0\0\0\0\0\0\0\0\0\0\0")},       //
      {"short", bytes_of("ICC_PROF")},                                   //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_text(jpeg_of({segment(0xE2, c.payload)})), std::nullopt) << c.name;
    // Beside a real chunk, it adds nothing.
    EXPECT_EQ(profile_text(jpeg_of({segment(0xE2, c.payload), segment(0xE2, icc_chunk(1, 1, "x"))})), "x") << c.name;
  }
  // One byte of profile after the header is enough.
  EXPECT_EQ(profile_text(jpeg_of({segment(0xE2, icc_chunk(1, 1, "p"))})), "p");
  // A chunk in another marker is no chunk.
  EXPECT_EQ(profile_text(jpeg_of({segment(0xE3, icc_chunk(1, 1, "p"))})), std::nullopt);
}

TEST(JpegIcc, LengthsPointingOutsideGiveNothing) {
  Bytes cut = jpeg_of({segment(0xE2, icc_chunk(1, 1, "profile"))}, false);
  cut.resize(cut.size() - 3);  // the segment claims 3 bytes more than there are
  EXPECT_EQ(extract_jpeg_icc_profile(cut), std::nullopt);

  // A good chunk first does not save a later broken length.
  Bytes later = jpeg_of({segment(0xE2, icc_chunk(1, 2, "one"))}, false);
  append(later, Bytes{0xFF, 0xE1, 0x40, 0x00, 1, 2, 3});
  EXPECT_EQ(extract_jpeg_icc_profile(later), std::nullopt);

  // A length below 2 cannot even cover itself.
  Bytes tiny = jpeg_of({segment(0xE2, icc_chunk(1, 1, "p"))}, false);
  append(tiny, Bytes{0xFF, 0xE1, 0x00, 0x01});
  EXPECT_EQ(extract_jpeg_icc_profile(tiny), std::nullopt);
}

TEST(JpegIcc, StopsAtStartOfScanOrEndOfImage) {
  for (const std::uint8_t stop : {std::uint8_t{0xDA}, std::uint8_t{0xD9}}) {
    Bytes jpeg = jpeg_of({segment(0xE2, icc_chunk(1, 2, "head"))}, false);
    jpeg.insert(jpeg.end(), {0xFF, stop});
    // What follows is never read: neither a chunk nor a broken length.
    append(jpeg, segment(0xE2, icc_chunk(2, 2, "tail")));
    append(jpeg, Bytes{0xFF, 0xE1, 0xFF, 0xFF});
    EXPECT_EQ(profile_text(jpeg), "head") << int(stop);
  }
}

TEST(JpegIcc, WalksFromByteTwo) {
  // The first two bytes are never read as a marker, whatever they hold.
  Bytes jpeg = jpeg_of({segment(0xE2, icc_chunk(1, 1, "icc"))});
  jpeg[0] = 0x00;
  jpeg[1] = 0x00;
  EXPECT_EQ(profile_text(jpeg), "icc");
  // A segment that starts at byte 0 is not seen.
  Bytes at_zero = segment(0xE2, icc_chunk(1, 1, "icc"));
  EXPECT_EQ(extract_jpeg_icc_profile(at_zero), std::nullopt);
  // Fill bytes and stand-alone markers on the way are passed over.
  Bytes filled{0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD0};
  append(filled, segment(0xE2, icc_chunk(1, 1, "icc")));
  EXPECT_EQ(profile_text(filled), "icc");
}

TEST(JpegIcc, NothingInTinyOrEmptyData) {
  for (const Bytes& b :
       {Bytes{}, Bytes{0xFF}, Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xD8, 0xFF}, Bytes{0xFF, 0xD8, 0xFF, 0xE2}})
    EXPECT_EQ(extract_jpeg_icc_profile(b), std::nullopt) << b.size();
}

}  // namespace
}  // namespace marlun::decode
