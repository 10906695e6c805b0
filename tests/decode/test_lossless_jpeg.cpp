/*
 * Checks decode_lossless_jpeg and build_huffman_table from two sides: encoder output that must
 * come back unchanged, and streams put together byte by byte whose samples or error texts are
 * worked out by hand. For the second kind, segment wraps the payloads from dht_all_five_bits, sof3
 * and sos, entropy packs the differences, and stream or simple joins them behind the start marker.
 * The helpers keep no state, so a test can spoil one payload and leave the rest valid. entropy
 * writes a category as its own five-bit number, so its output only makes sense under the five-bit
 * table.
 */
#include "decode/raw/lossless_jpeg.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/raw_writers.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::LosslessJpegSpec;

// Values of `precision` bits, shifted left by `pt`, so the low `pt` bits are zero as a point
// transform leaves them. The caller passes the precision already lowered by pt. The same seed
// gives the same samples, so a failing case can be repeated.
std::vector<std::uint16_t> random_samples(std::size_t n, unsigned precision, unsigned pt, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint16_t> v(n);
  const std::uint32_t top = (1u << precision) - 1;
  // A smooth ramp with noise: small differences mostly, and some large ones.
  for (std::size_t i = 0; i < n; ++i) {
    // The mask wraps the ramp from the top of the range back to near zero, so large negative
    // differences turn up as well as the small ones.
    std::uint32_t x = (i * 37 + (rng() % 64)) & top;
    if (rng() % 50 == 0) x = rng() & top;
    v[i] = static_cast<std::uint16_t>(x << pt);
  }
  return v;
}

// Round trip over the predictors 1 to 7, one to four components, precisions from 2 to 16 bits,
// restarts, and one or several Huffman tables.
TEST(LosslessJpeg, DecodesWhatTheEncoderWrote) {
  struct Case {
    std::uint32_t w, h, comps, precision;
    unsigned predictor, pt;
    std::uint32_t restart;  // lines per interval
    bool per_component;
    std::uint8_t table_class;
  } cases[] = {
      {16, 8, 1, 16, 1, 0, 0, false, 0},  {7, 5, 1, 12, 2, 0, 0, false, 0},   {9, 6, 2, 14, 3, 0, 0, true, 0},
      {10, 4, 3, 16, 4, 0, 0, true, 0},   {5, 9, 4, 10, 5, 0, 0, false, 0},   {8, 8, 2, 16, 6, 0, 1, false, 0},
      {6, 7, 1, 8, 7, 0, 2, false, 0},    {128, 3, 2, 14, 1, 2, 0, false, 0}, {11, 4, 1, 2, 4, 0, 0, false, 0},
      {12, 12, 2, 15, 1, 0, 3, false, 1}, {33, 2, 1, 16, 7, 3, 0, false, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << "x" << k.comps << " P" << k.precision << " pred "
                                      << k.predictor << " Pt " << k.pt << " restart " << k.restart);
    // The encoder wants the restart interval in columns, not lines: 3 lines of a 12-wide image
    // make 36. Zero stays zero, which means no restarts.
    LosslessJpegSpec s{k.w,          k.h, k.comps, k.precision, k.predictor, k.pt, k.restart * k.w, k.per_component,
                       k.table_class};
    // With precision 16 and Pt 3 the samples are drawn with 13 bits and shifted back up by 3, so
    // they still fit 16 bits and lose nothing in the transform.
    const auto samples = random_samples(std::size_t{k.w} * k.h * k.comps, k.precision - k.pt, k.pt, k.w * 31 + k.h);
    const Bytes stream = testing::encode_lossless_jpeg(s, samples);
    // The limit is the exact sample count, so a frame that just reaches it must be accepted.
    auto out = decode_lossless_jpeg(stream, samples.size());
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, samples);
  }
}

// ---- streams written by hand ----

// Every category k (0..16) has the 5-bit code k, so the bits are easy to write.
Bytes dht_all_five_bits(std::uint8_t table_byte = 0x00) {
  // The table byte holds the class in its high four bits and the slot in its low four. Codes of
  // one length are handed out in counting order, so listing the symbols 0 to 16 in order makes
  // code and category equal; 17 codes fit, as five bits allow 32.
  Bytes d{table_byte};
  for (unsigned l = 1; l <= 16; ++l) d.push_back(l == 5 ? 17 : 0);
  for (std::uint8_t s = 0; s <= 16; ++s) d.push_back(s);
  return d;
}

// The length field counts its own two bytes but not the marker: a payload of 5 bytes is written
// with length 7, high byte first.
Bytes segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{0xFF, marker};
  testing::put_u16(out, static_cast<std::uint32_t>(data.size() + 2), false);
  testing::append(out, data);
  return out;
}

// Height comes before width in the frame header, the reverse of the parameter order here.
// Component ids start at 1 and must match those sos writes; 0x11 is 1×1 sampling.
Bytes sof3(unsigned precision, std::uint32_t w, std::uint32_t h, unsigned comps) {
  Bytes d{static_cast<std::uint8_t>(precision)};
  testing::put_u16(d, h, false);
  testing::put_u16(d, w, false);
  d.push_back(static_cast<std::uint8_t>(comps));
  for (unsigned c = 0; c < comps; ++c) d.insert(d.end(), {std::uint8_t(c + 1), 0x11, 0});
  return d;
}

// Table selector 0x00 points the components at slot 0. The predictor sits in the byte that other
// JPEG modes use for the start of the spectral band, and Pt fills the low half of the last byte,
// so it must stay below 16.
Bytes sos(unsigned comps, unsigned predictor, unsigned pt) {
  Bytes d{static_cast<std::uint8_t>(comps)};
  for (unsigned c = 0; c < comps; ++c) d.insert(d.end(), {std::uint8_t(c + 1), 0x00});
  d.insert(d.end(), {std::uint8_t(predictor), 0, std::uint8_t(pt)});
  return d;
}

// Coded differences: (category, extra bits) pairs, padded with 1 bits and stuffed.
Bytes entropy(const std::vector<std::pair<unsigned, std::uint32_t>>& diffs) {
  std::vector<bool> bits;
  auto put = [&](std::uint32_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits.push_back((v >> i) & 1);
  };
  // Extra bits follow the JPEG sign rule: a leading 1 means the value itself, a leading 0 means
  // the value minus (2^cat - 1). Category 2 with bits 11 is +3, with bits 01 it is 1 - 3 = -2.
  for (auto [cat, extra] : diffs) {
    put(cat, 5);
    // Category 0 is a zero difference and 16 is always 32768, so neither carries extra bits;
    // writing some would shift the codes after it.
    if (cat != 0 && cat != 16) put(extra, cat);
  }
  while (bits.size() % 8 != 0) bits.push_back(true);
  // For {2,3}, {1,1}, {2,1}, {3,5} there are 28 bits, padded with four 1 bits to the bytes 16 18
  // 91 DF.
  Bytes out;
  for (std::size_t i = 0; i < bits.size(); i += 8) {
    std::uint8_t b = 0;
    for (int j = 0; j < 8; ++j) b = static_cast<std::uint8_t>((b << 1) | bits[i + j]);
    out.push_back(b);
    // A zero after FF marks it as data; without it the decoder would take FF and the next byte for
    // a marker.
    if (b == 0xFF) out.push_back(0);
  }
  return out;
}

// Puts the start-of-image marker in front and adds no end marker, so the decoder has to finish on
// the sample count of the frame. Segment order is the caller's, which lets a test leave one out or
// misplace it.
Bytes stream(const std::vector<Bytes>& segments, const Bytes& data) {
  Bytes out{0xFF, 0xD8};
  for (const auto& s : segments) testing::append(out, s);
  testing::append(out, data);
  return out;
}

// The smallest complete stream: table in slot 0, frame, scan, data. Table and frame come before
// the scan because the scan header is checked against both.
Bytes simple(unsigned precision, std::uint32_t w, std::uint32_t h, unsigned comps, unsigned predictor, unsigned pt,
             const Bytes& data) {
  return stream({segment(0xC4, dht_all_five_bits()), segment(0xC3, sof3(precision, w, h, comps)),
                 segment(0xDA, sos(comps, predictor, pt))},
                data);
}

TEST(LosslessJpeg, PredictsFromTheRightNeighbours) {
  // 2×2, one component, P = 8 so P0 = 128; differences +3, +1 (cat 1, bit 1), -2 (cat 2, bits 01), +5.
  const Bytes data = entropy({{2, 3}, {1, 1}, {2, 1}, {3, 5}});
  struct Case {
    unsigned predictor;
    std::vector<std::uint16_t> want;
  } cases[] = {
      // Line 0: 131, 132. Line 1 column 0 takes the sample above: 131 - 2 = 129.
      {1, {131, 132, 129, 134}},  // Ra 129
      {2, {131, 132, 129, 137}},  // Rb 132
      {3, {131, 132, 129, 136}},  // Rc 131
      {4, {131, 132, 129, 135}},  // 129 + 132 - 131
      {5, {131, 132, 129, 134}},  // 129 + (1 >> 1)
      {6, {131, 132, 129, 136}},  // 132 + (-2 >> 1) = 131
      {7, {131, 132, 129, 135}},  // (129 + 132) >> 1 = 130
  };
  // The coded differences stay the same while the predictor changes. Only the fourth sample has a
  // left, an upper and an upper-left neighbour, so it is the only one that may differ between the
  // cases.
  for (const auto& k : cases) {
    auto out = decode_lossless_jpeg(simple(8, 2, 2, 1, k.predictor, 0, data), 100);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, k.want) << "predictor " << k.predictor;
  }
}

TEST(LosslessJpeg, NegativeHalfDifferencesRoundTowardMinusInfinity) {
  // Predictor 6 with Ra - Rc = -1 gives Rb - 1; predictor 5 with Rb - Rc = -3 gives Ra - 2.
  // Lines: 128+0=128, 128+(-1)=127 | 128+(-3)=125, then predicted + 0.
  const Bytes data = entropy({{0, 0}, {1, 0}, {2, 0}, {0, 0}});
  // The differences decode to 0, -1, -3 and 0, which leaves Ra = 125, Rb = 127 and Rc = 128 around
  // the last sample, and that sample is the bare prediction.
  auto p6 = decode_lossless_jpeg(simple(8, 2, 2, 1, 6, 0, data), 100);
  ASSERT_TRUE(p6);
  // Ra - Rc is -3 and -3 >> 1 is -2, giving 127 - 2; a division that drops the fraction would give
  // -1 and 126.
  EXPECT_EQ((*p6)[3], 127 + ((125 - 128) >> 1));  // 125
  auto p5 = decode_lossless_jpeg(simple(8, 2, 2, 1, 5, 0, data), 100);
  ASSERT_TRUE(p5);
  // Rb - Rc is -1 and -1 >> 1 stays -1, giving 124; dividing by 2 instead would give 0 and leave
  // 125.
  EXPECT_EQ((*p5)[3], 125 + ((127 - 128) >> 1));  // 124
}

TEST(LosslessJpeg, CategorySixteenAddsHalfTheRangeModuloThePrecision) {
  // Two bare categories with no extra bits; a decoder that read 16 more bits after the first would
  // lose its place before the second.
  const Bytes data = entropy({{16, 0}, {16, 0}});
  auto p16 = decode_lossless_jpeg(simple(16, 2, 1, 1, 1, 0, data), 100);
  ASSERT_TRUE(p16);
  EXPECT_EQ(*p16, (std::vector<std::uint16_t>{0, 32768}));  // 32768 + 32768 wraps to 0
  auto p12 = decode_lossless_jpeg(simple(12, 2, 1, 1, 1, 0, data), 100);
  ASSERT_TRUE(p12);
  // 2048 + 32768 = 34816, and modulo 4096 that is 2048 again: at 12 bits the added 32768 is a
  // whole multiple of the range and vanishes.
  EXPECT_EQ(*p12, (std::vector<std::uint16_t>{2048, 2048}));
}

TEST(LosslessJpeg, PointTransformShiftsEveryOutput) {
  // P = 14, Pt = 2: P0 = 2^11; the largest value stays below 65,536.
  const Bytes data = entropy({{0, 0}, {11, 0x7FF}, {0, 0}, {1, 1}});
  // Prediction runs on the unshifted values: 2048, then 2048 + 2047 = 4095, then 2048 from the
  // line above, then 2049. The shift by 2 is applied only to what is handed out.
  auto out = decode_lossless_jpeg(simple(14, 2, 2, 1, 1, 2, data), 100);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, (std::vector<std::uint16_t>{2048 << 2, 4095 << 2, 2048 << 2, ((2048 + 1) << 2)}));
  for (auto v : *out) EXPECT_EQ(v % 4, 0);
}

TEST(LosslessJpeg, TwoComponentsPredictFromTheirOwnNeighbours) {
  // 3 columns of two components: component 0 climbs by 1, component 1 falls by 1.
  const Bytes data = entropy({{0, 0}, {0, 0}, {1, 1}, {1, 0}, {1, 1}, {1, 0}});
  // Components alternate within a column. Had component 1 been predicted from the sample just
  // before it in the data, it would follow component 0 instead of falling 128, 127, 126.
  auto out = decode_lossless_jpeg(simple(8, 3, 1, 2, 1, 0, data), 100);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::uint16_t>{128, 128, 129, 127, 130, 126}));
}

TEST(LosslessJpeg, RestartsStartAgainFromP0InAnyMarkerOrder) {
  // 2 wide, 4 lines, a restart every 2 lines (interval 4); markers D5 then D2.
  const std::vector<std::pair<unsigned, std::uint32_t>> interval{{1, 1}, {1, 1}, {0, 0}, {0, 0}};
  // entropy pads to a whole byte, which a restart needs: the marker must start on a byte boundary,
  // and the padding bits are thrown away.
  Bytes data = entropy(interval);
  // Numbers in sequence would be D0 then D1. The decoder must take any of the restart markers and
  // not count them.
  for (std::uint8_t rst : {0xD5, 0xD2}) {
    data.insert(data.end(), {0xFF, rst});
    testing::append(data, entropy(interval));
  }
  Bytes dri;
  testing::put_u16(dri, 4, false);
  auto out = decode_lossless_jpeg(stream({segment(0xC4, dht_all_five_bits()), segment(0xC3, sof3(8, 2, 6, 1)),
                                          segment(0xDD, dri), segment(0xDA, sos(1, 1, 0))},
                                         data),
                                  100);
  ASSERT_TRUE(out) << out.error().display();
  // The frame has 6 lines, so three intervals of two. An interval begins with 128 + 1 = 129; if it
  // were predicted from the line above instead, the second would begin with 130.
  const std::vector<std::uint16_t> block{129, 130, 129, 129};
  std::vector<std::uint16_t> want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), block.begin(), block.end());
  EXPECT_EQ(*out, want);
}

TEST(LosslessJpeg, TruncatedEntropyDataReadsAsZeros) {
  // Only the first sample is coded; the rest decode from zero bits (category 0).
  Bytes data = entropy({{3, 7}});
  data.resize(1);  // cut in the middle of the first code's extra bits
  // The five code bits and three extra bits of {3, 7} fill one byte, 0x1F, so the data covers the
  // first sample, 128 + 7 = 135, and the other seven lie past its end. Running out of data must
  // not be an error here.
  auto out = decode_lossless_jpeg(simple(8, 4, 2, 1, 1, 0, data), 100);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->size(), 8u);
}

TEST(LosslessJpeg, SkipsUnknownSegmentsAndFillBytes) {
  const Bytes data = entropy({{1, 1}});
  Bytes s{0xFF, 0xD8};
  testing::append(s, segment(0xE1, testing::bytes_of("Exif")));
  testing::append(s, segment(0xFE, testing::bytes_of("comment")));
  // Any number of FF bytes may stand before a marker; with the FF of the next segment there are
  // four in a row.
  s.insert(s.end(), {0xFF, 0xFF, 0xFF});
  testing::append(s, segment(0xC4, dht_all_five_bits(0x10)));  // class 1 (AC), slot 0
  testing::append(s, segment(0xC3, sof3(8, 1, 1, 1)));
  testing::append(s, segment(0xDA, sos(1, 1, 0)));
  testing::append(s, data);
  auto out = decode_lossless_jpeg(s, 1);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, std::vector<std::uint16_t>{129});
}

TEST(LosslessJpeg, ALaterTableReplacesTheSlotAndOneSegmentMayHoldTwo) {
  // Slot 1 first holds a table whose category 1 has code 0 (1 bit); the second
  // DHT gives slot 1 the five-bit table. The scan selects slot 1.
  Bytes one_bit{0x01, 1};
  for (int l = 2; l <= 16; ++l) one_bit.push_back(0);
  one_bit.push_back(1);
  Bytes two = dht_all_five_bits(0x00);
  testing::append(two, dht_all_five_bits(0x01));
  // One component with id 1; the high half of 0x10 selects slot 1.
  Bytes scan{1, 1, 0x10, 1, 0, 0};
  const Bytes data = entropy({{2, 3}});
  auto decode = [&](std::vector<Bytes> tables) {
    std::vector<Bytes> segs;
    for (auto& t : tables) segs.push_back(segment(0xC4, t));
    segs.push_back(segment(0xC3, sof3(8, 1, 1, 1)));
    segs.push_back(segment(0xDA, scan));
    return decode_lossless_jpeg(stream(segs, data), 1);
  };
  // If the first table were still in slot 1, the leading bits 0 0 would read as category 1 with
  // difference -1, giving 127 instead of 131.
  auto replaced = decode({one_bit, two});
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(*replaced, std::vector<std::uint16_t>{131});
  Bytes only_slot0 = dht_all_five_bits(0x00);
  EXPECT_EQ(decode({only_slot0}).error().text(), "lossless JPEG: missing Huffman table");
}

TEST(LosslessJpeg, HuffmanTableShapes) {
  // The counts are indexed by code length, hence 17 entries with index 0 unused.
  std::array<std::uint8_t, 17> three{}, five{};
  three[2] = 3;
  five[2] = 5;
  const Bytes symbols{1, 2, 3, 4, 5};
  auto t3 = build_huffman_table(three, std::span(symbols).first(3));
  ASSERT_TRUE(t3);
  // Three codes of length 2 are 00, 01 and 10, so the largest is 2. A length without codes has -1,
  // which no code read can be at or below.
  EXPECT_EQ(t3->maxcode[2], 2);
  EXPECT_EQ(t3->maxcode[1], -1);
  EXPECT_EQ(t3->lookup[0].length, 2);            // 00…
  // The lookup is indexed by the next nine bits, so a two-bit code fills the 128 entries that
  // begin with it. Length 0 marks a prefix that the lookup cannot resolve.
  EXPECT_EQ(t3->lookup[0b100000000].symbol, 3);  // 10…
  EXPECT_EQ(t3->lookup[0b110000000].length, 0);  // 11… is no code
  auto t5 = build_huffman_table(five, symbols);
  ASSERT_FALSE(t5);
  EXPECT_EQ(t5.error().text(), "lossless JPEG: over-subscribed Huffman table");
}

TEST(LosslessJpeg, LongCodesDecodeBitByBit) {
  // The encoder gives rare categories codes of 10 to 16 bits.
  std::vector<std::uint16_t> samples;
  // Even positions hold 1, 4, 16 and so on up to 16384, odd ones 0, so the differences swing both
  // ways through the odd categories 1 to 15 and the encoder needs many codes.
  for (int i = 0; i < 200; ++i) samples.push_back(static_cast<std::uint16_t>(i % 2 ? 0 : (1 << (i % 16))));
  const Bytes s = testing::encode_lossless_jpeg({200, 1, 1, 16, 1, 0, 0, false, 0}, samples);
  auto out = decode_lossless_jpeg(s, 200);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, samples);
}

TEST(LosslessJpeg, RefusesWhatItCannotRead) {
  const Bytes dht = segment(0xC4, dht_all_five_bits());
  const Bytes frame = segment(0xC3, sof3(8, 4, 4, 1));
  const Bytes data = entropy({{0, 0}});
  // Length 3 leaves a single payload byte where the interval needs two.
  Bytes dri_short{0xFF, 0xDD, 0x00, 0x03, 0x00};
  Bytes dri5;
  // Five is not a multiple of the frame's 4 columns, so a restart would fall inside a line.
  testing::put_u16(dri5, 5, false);
  Bytes bad_slot = dht_all_five_bits(0x04);
  Bytes too_many{0x00};
  // A count is one byte, so 257 symbols have to be split over two lengths, 2 + 255. The symbols
  // are really there, which makes the total the reason for refusal and not a short segment.
  for (int l = 1; l <= 16; ++l) too_many.push_back(l == 16 ? 255 : (l == 15 ? 2 : 0));
  too_many.resize(too_many.size() + 257, 0);
  Bytes short_dht{0x00, 0, 3};
  Bytes short_symbols = dht_all_five_bits();
  short_symbols.pop_back();
  Bytes five_codes{0x00, 0, 5};
  for (int l = 3; l <= 16; ++l) five_codes.push_back(0);
  five_codes.insert(five_codes.end(), {0, 1, 2, 3, 4});
  Bytes table17{0x00, 1};  // one 1-bit code for category 17
  for (int l = 2; l <= 16; ++l) table17.push_back(0);
  table17.push_back(17);
  // An empty `f` stands for the valid 4×4 frame, so a case names only the part it spoils.
  auto with_scan = [&](const Bytes& scan, const Bytes& f = {}) {
    return stream({dht, f.empty() ? frame : f, segment(0xDA, scan)}, data);
  };
  struct Case {
    const char* name;
    Bytes stream;
    ThumbError::Kind kind;
    std::string text;
  } cases[] = {
      {"no SOI", {0xFF, 0xD9}, ThumbError::Kind::Corrupt, "no SOI"},
      {"only SOI", {0xFF, 0xD8}, ThumbError::Kind::Corrupt, "marker expected"},
      {"not a marker", {0xFF, 0xD8, 0x00, 0xC4}, ThumbError::Kind::Corrupt, "marker expected"},
      {"EOI before scan", stream({dht, frame}, {0xFF, 0xD9}), ThumbError::Kind::Corrupt, "no scan"},
      {"lone FF", {0xFF, 0xD8, 0xFF}, ThumbError::Kind::Corrupt, "truncated"},
      {"no length", {0xFF, 0xD8, 0xFF, 0xC4, 0x00}, ThumbError::Kind::Corrupt, "truncated"},
      {"length past end", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x09, 0x00}, ThumbError::Kind::Corrupt, "segment past end"},
      {"length below 2", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0x00}, ThumbError::Kind::Corrupt, "segment past end"},
      {"segment at the end", stream({dht}, {}), ThumbError::Kind::Corrupt, "marker expected"},
      {"baseline", stream({segment(0xC0, sof3(8, 4, 4, 1))}, {}), ThumbError::Kind::Unsupported, "not a lossless JPEG"},
      {"arithmetic lossless", stream({segment(0xCB, sof3(8, 4, 4, 1))}, {}), ThumbError::Kind::Unsupported,
       "not a lossless JPEG"},
      {"short SOF3", stream({segment(0xC3, {8, 0, 4, 0, 4})}, {}), ThumbError::Kind::Corrupt, "SOF3 truncated"},
      {"precision 1", with_scan(sos(1, 1, 0), segment(0xC3, sof3(1, 4, 4, 1))), ThumbError::Kind::Corrupt,
       "unsupported SOF3"},
      {"precision 17", with_scan(sos(1, 1, 0), segment(0xC3, sof3(17, 4, 4, 1))), ThumbError::Kind::Corrupt,
       "unsupported SOF3"},
      {"zero width", with_scan(sos(1, 1, 0), segment(0xC3, sof3(8, 0, 4, 1))), ThumbError::Kind::Corrupt,
       "unsupported SOF3"},
      {"five components", with_scan(sos(1, 1, 0), segment(0xC3, sof3(8, 4, 4, 5))), ThumbError::Kind::Corrupt,
       "unsupported SOF3"},
      {"short component list", stream({segment(0xC3, {8, 0, 4, 0, 4, 2, 1, 0x11, 0})}, {}), ThumbError::Kind::Corrupt,
       "unsupported SOF3"},
      {"DHT header short", stream({segment(0xC4, short_dht)}, {}), ThumbError::Kind::Corrupt, "DHT truncated"},
      {"DHT symbols short", stream({segment(0xC4, short_symbols)}, {}), ThumbError::Kind::Corrupt, "DHT truncated"},
      {"DHT slot 4", stream({segment(0xC4, bad_slot)}, {}), ThumbError::Kind::Corrupt, "DHT slot"},
      {"257 symbols", stream({segment(0xC4, too_many)}, {}), ThumbError::Kind::Corrupt, "bad Huffman table"},
      {"five 2-bit codes", stream({segment(0xC4, five_codes)}, {}), ThumbError::Kind::Corrupt,
       "over-subscribed Huffman table"},
      {"short DRI", stream({dri_short}, {}), ThumbError::Kind::Corrupt, "DRI"},
      {"SOS first", stream({dht, segment(0xDA, sos(1, 1, 0))}, data), ThumbError::Kind::Corrupt, "SOS before SOF3"},
      {"empty SOS", stream({dht, frame, Bytes{0xFF, 0xDA, 0x00, 0x02}}, data), ThumbError::Kind::Corrupt, "SOS"},
      {"SOS count", with_scan(sos(2, 1, 0)), ThumbError::Kind::Corrupt, "SOS components"},
      {"SOS short", with_scan({1, 1, 0, 1}), ThumbError::Kind::Corrupt, "SOS components"},
      {"SOS order", with_scan({1, 2, 0, 1, 0, 0}), ThumbError::Kind::Corrupt, "SOS component order"},
      {"selector 64", with_scan({1, 1, 0x40, 1, 0, 0}), ThumbError::Kind::Corrupt, "missing Huffman table"},
      {"empty slot", with_scan({1, 1, 0x20, 1, 0, 0}), ThumbError::Kind::Corrupt, "missing Huffman table"},
      {"predictor 0", with_scan(sos(1, 0, 0)), ThumbError::Kind::Corrupt, "predictor"},
      {"predictor 8", with_scan(sos(1, 8, 0)), ThumbError::Kind::Corrupt, "predictor"},
      {"Pt = P", with_scan(sos(1, 1, 8)), ThumbError::Kind::Corrupt, "predictor"},
      {"restart not a row", stream({dht, frame, segment(0xDD, dri5), segment(0xDA, sos(1, 1, 0))}, data),
       ThumbError::Kind::Unsupported, "lossless JPEG restart interval not a whole row"},
      {"no restart marker",
       stream({dht, frame, segment(0xDD, {0, 4}), segment(0xDA, sos(1, 1, 0))},
              entropy({{0, 0}, {0, 0}, {0, 0}, {0, 0}})),
       ThumbError::Kind::Corrupt, "missing restart marker"},
      {"other marker at restart",
       stream({dht, frame, segment(0xDD, {0, 4}), segment(0xDA, sos(1, 1, 0))}, Bytes{0x00, 0xFF, 0xD9}),
       ThumbError::Kind::Corrupt, "missing restart marker"},
      {"category 17",
       stream({segment(0xC4, table17), segment(0xC3, sof3(8, 1, 1, 1)), segment(0xDA, sos(1, 1, 0))}, {0x00}),
       ThumbError::Kind::Corrupt, "bad difference category"},
  };
  for (const auto& k : cases) {
    // The limit equals the 4×4 frame, so the valid frame never fails on size and hides the error a
    // case is after.
    auto out = decode_lossless_jpeg(k.stream, 16);
    ASSERT_FALSE(out) << k.name;
    EXPECT_EQ(out.error().kind(), k.kind) << k.name;
    // Corrupt errors carry a common prefix that the table leaves out; Unsupported texts are
    // compared as they stand.
    const std::string want = k.kind == ThumbError::Kind::Corrupt ? "lossless JPEG: " + k.text : k.text;
    EXPECT_EQ(out.error().text(), want) << k.name;
  }
}

TEST(LosslessJpeg, RefusesAFrameAboveTheSampleLimitBeforeDecoding) {
  // 4 × 4 × 2 components is 32 samples, with a difference coded for each one, so the limit alone
  // decides between the two calls below.
  const Bytes s = simple(8, 4, 4, 2, 1, 0, entropy(std::vector<std::pair<unsigned, std::uint32_t>>(32, {0, 0})));
  EXPECT_TRUE(decode_lossless_jpeg(s, 32));
  auto out = decode_lossless_jpeg(s, 31);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "lossless JPEG: frame larger than expected");
}

TEST(LosslessJpeg, ACodeNoTableKnowsIsRefused) {
  // A table of one 1-bit code (0): the bits 1… match nothing of 16 bits or fewer.
  Bytes t{0x00, 1};
  for (int l = 2; l <= 16; ++l) t.push_back(0);
  t.push_back(0);
  // FE starts with a 1 bit and is not FF, so no marker gets in the way. Three bytes give 24 bits,
  // more than the longest code of 16, so the refusal comes from the code and not from the end of
  // the data.
  auto out = decode_lossless_jpeg(
      stream({segment(0xC4, t), segment(0xC3, sof3(8, 1, 1, 1)), segment(0xDA, sos(1, 1, 0))}, {0xFE, 0xFE, 0xFE}), 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "lossless JPEG: bad Huffman code");
}

}  // namespace
}  // namespace marlun::decode
