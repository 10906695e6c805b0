/*
 * Encodes 16-bit samples as a lossless JPEG stream and builds DNG files around such streams or
 * plain 16-bit samples. The encoder walks the samples twice through the same difference walker:
 * the first pass counts categories to choose the Huffman codes, the second writes the bits.
 * make_dng cuts the image into tiles or strips, hands their data to the TiffWriter as blobs, and
 * then describes them with IFD entries that name the blobs by index. The entry helpers keep an IFD
 * in ascending tag order. JPEG and opcode data stay big-endian whatever byte order the TIFF has.
 */
#include "tests/support/raw_writers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace marlun::testing {
namespace {

// Packs bits most significant first and appends finished bytes to a vector it refers to but does
// not own. The caller may append to that vector directly, but only after flush(), or pending bits
// would land behind the new bytes. Putting 101 and flushing gives 10111111, or 0xBF.
class BitWriter {
 public:
  explicit BitWriter(Bytes& out) : out_(out) {}
  void put(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      acc_ = (acc_ << 1) | ((value >> i) & 1u);
      if (++count_ == 8) emit();
    }
  }
  // Pads the last byte with 1 bits.
  void flush() {
    // On a byte boundary nothing is pending and no padding byte is added.
    while (count_ != 0) {
      acc_ = (acc_ << 1) | 1u;
      if (++count_ == 8) emit();
    }
  }

 private:
  void emit() {
    const auto b = static_cast<std::uint8_t>(acc_);
    out_.push_back(b);
    // Inside coded data a bare 0xFF would read as the start of a marker, so a zero byte follows
    // it. This covers a padded last byte too.
    if (b == 0xFF) out_.push_back(0x00);
    acc_ = 0;
    count_ = 0;
  }
  Bytes& out_;
  std::uint32_t acc_ = 0;
  unsigned count_ = 0;
};

// The number of bits in the magnitude: 0 gives 0, 5 and -5 give 3, 32767 gives 15. Differences
// arrive in -32767..32768, so 32768 alone reaches category 16.
unsigned category(std::int32_t d) {
  if (d == 32768) return 16;
  return static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(d < 0 ? -d : d)));
}

Bytes marker_segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{0xFF, marker};
  // The length counts its own two bytes but not the marker: 4 data bytes give 6. It is a 16-bit
  // field, so data may hold at most 65533 bytes.
  put_u16(out, static_cast<std::uint32_t>(data.size() + 2), false);
  append(out, data);
  return out;
}

// Walks the samples in decoding order and hands each coded difference to `sink`.
template <class Sink>
void for_each_difference(const LosslessJpegSpec& s, std::span<const std::uint16_t> samples, Sink&& sink) {
  const std::uint32_t nc = s.components, stride = s.width * nc;
  const std::int32_t mask = static_cast<std::int32_t>((1u << s.precision) - 1);
  const std::uint32_t lines_per_restart =
      s.restart_interval != 0 && s.restart_interval % s.width == 0 ? s.restart_interval / s.width : 0;
  // Shifts before masking. Predictions use these reduced values too, since a decoder has nothing
  // finer to predict from.
  auto at = [&](std::uint32_t y, std::uint32_t i) -> std::int32_t {
    return static_cast<std::int32_t>((samples[std::size_t{y} * stride + i] >> s.point_transform) & mask);
  };
  // Half the range left after the point transform: 32768 for precision 16 and no shift, 8192 with
  // a shift of 2. The precision must exceed the point transform.
  const std::int32_t p0 = 1 << (s.precision - s.point_transform - 1);
  for (std::uint32_t y = 0; y < s.height; ++y) {
    const bool restart = y > 0 && lines_per_restart != 0 && y % lines_per_restart == 0;
    const bool first = y == 0 || restart;
    for (std::uint32_t i = 0; i < stride; ++i) {
      std::int32_t p;
      // Neighbours lie nc samples back, so a component is predicted from itself and not from the
      // one interleaved beside it.
      if (first)
        p = i < nc ? p0 : at(y, i - nc);
      else if (i < nc)
        p = at(y - 1, i);
      else {
        const std::int32_t ra = at(y, i - nc), rb = at(y - 1, i), rc = at(y - 1, i - nc);
        switch (s.predictor) {
          case 1:
            p = ra;
            break;
          case 2:
            p = rb;
            break;
          case 3:
            p = rc;
            break;
          case 4:
            p = ra + rb - rc;
            break;
          case 5:
            // The shift rounds towards minus infinity: a difference of -3 halves to -2, where a
            // division would give -1.
            p = ra + ((rb - rc) >> 1);
            break;
          case 6:
            p = rb + ((ra - rc) >> 1);
            break;
          default:
            p = (ra + rb) >> 1;
            break;
        }
      }
      // Differences are taken modulo 65536: sample 0 predicted as 65535 gives 1, not -65535.
      // Values above 32768 then become negative, 40000 turning into -25536, while 32768 itself
      // stays positive.
      std::int32_t d = (at(y, i) - p) & 0xFFFF;
      if (d > 32768) d -= 65536;
      sink(y, i, restart && i == 0, d);
    }
  }
}

}  // namespace

Bytes encode_lossless_jpeg(const LosslessJpegSpec& s, std::span<const std::uint16_t> samples) {
  // Widening to size_t first keeps the product from wrapping at 32 bits. Surplus samples are
  // ignored.
  if (samples.size() < std::size_t{s.width} * s.height * s.components)
    throw std::invalid_argument("encode_lossless_jpeg: too few samples");
  // Shorter codes for the commoner categories; lengths 2..16 keep a prefix code.
  std::array<std::uint64_t, 17> freq{};
  for_each_difference(s, samples, [&](std::uint32_t, std::uint32_t, bool, std::int32_t d) { ++freq[category(d)]; });
  std::array<std::uint8_t, 17> order{};
  std::iota(order.begin(), order.end(), std::uint8_t{0});
  // Equal counts fall back to the smaller category, so the same samples always give the same table
  // and bytes.
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return freq[a] != freq[b] ? freq[a] > freq[b] : a < b; });
  // Lengths by rank, the commonest category first. Categories that never occur get a code as well.
  // The code space is not used up, so no code consists of 1 bits alone.
  static constexpr std::array<unsigned, 17> kLengths{2, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<std::uint8_t, 17> counts{};
  for (unsigned l : kLengths) ++counts[l];
  std::array<std::uint32_t, 17> code_of{}, len_of{};
  std::uint32_t code = 0;
  for (unsigned r = 0; r < 17; ++r) {
    // Canonical numbering: add one, then widen to the new length. The codes run 00, 01, 100, 101,
    // 1100, 11010, which a decoder rebuilds from the counts and the order alone.
    if (r > 0) code = (code + 1) << (kLengths[r] - kLengths[r - 1]);
    code_of[order[r]] = code;
    len_of[order[r]] = kLengths[r];
  }

  Bytes out{0xFF, 0xD8};
  Bytes dht;
  const unsigned tables = s.table_per_component ? s.components : 1;
  // With a table per component the slots differ but their contents are the same, as the counts
  // were pooled over all components.
  for (unsigned t = 0; t < tables; ++t) {
    dht.push_back(static_cast<std::uint8_t>((s.table_class << 4) | t));
    // Starts at index 1 because the table lists counts for lengths 1 to 16; index 0 stays zero.
    dht.insert(dht.end(), counts.begin() + 1, counts.end());
    dht.insert(dht.end(), order.begin(), order.end());
  }
  append(out, marker_segment(0xC4, dht));
  Bytes sof{static_cast<std::uint8_t>(s.precision)};
  put_u16(sof, s.height, false);
  put_u16(sof, s.width, false);
  sof.push_back(static_cast<std::uint8_t>(s.components));
  for (std::uint32_t c = 0; c < s.components; ++c) sof.insert(sof.end(), {std::uint8_t(c + 1), 0x11, 0});
  append(out, marker_segment(0xC3, sof));
  if (s.restart_interval != 0) {
    Bytes dri;
    put_u16(dri, s.restart_interval, false);
    append(out, marker_segment(0xDD, dri));
  }
  Bytes sos{static_cast<std::uint8_t>(s.components)};
  for (std::uint32_t c = 0; c < s.components; ++c)
    sos.insert(sos.end(), {std::uint8_t(c + 1), std::uint8_t((s.table_per_component ? c : 0) << 4)});
  sos.insert(sos.end(), {std::uint8_t(s.predictor), 0, std::uint8_t(s.point_transform)});
  append(out, marker_segment(0xDA, sos));

  BitWriter bw(out);
  unsigned rst = 0;
  for_each_difference(s, samples, [&](std::uint32_t, std::uint32_t, bool restart, std::int32_t d) {
    if (restart) {
      // The marker must start on a byte boundary. It goes straight into the vector, past the bit
      // writer, so its 0xFF gets no stuffed zero.
      bw.flush();
      // Restart markers cycle through 0xD0..0xD7; the ninth is 0xD0 again.
      out.insert(out.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (rst++ & 7))});
    }
    const unsigned cat = category(d);
    bw.put(code_of[cat], len_of[cat]);
    // Extra bits tell apart the differences within a category; negative ones are stored less one.
    // In category 3, 5 is written as 101 and -5 as 010. Categories 0 and 16 hold a single
    // difference and need none.
    if (cat != 0 && cat != 16) bw.put(static_cast<std::uint32_t>(d < 0 ? d - 1 : d) & ((1u << cat) - 1), cat);
  });
  bw.flush();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Points into the IFD's own entries, so don't keep the result across an insertion or removal. Null
// when the tag is absent.
TiffEntry* entry_of(TiffIfd& ifd, std::uint16_t tag) {
  for (auto& e : ifd.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

void set_entry(TiffIfd& ifd, TiffEntry entry) {
  if (TiffEntry* e = entry_of(ifd, entry.tag)) {
    *e = std::move(entry);
    return;
  }
  // Inserts before the first larger tag, which keeps the order provided the entries were already
  // ascending.
  auto at = std::find_if(ifd.entries.begin(), ifd.entries.end(), [&](const TiffEntry& e) { return e.tag > entry.tag; });
  ifd.entries.insert(at, std::move(entry));
}

void remove_entry(TiffIfd& ifd, std::uint16_t tag) {
  std::erase_if(ifd.entries, [&](const TiffEntry& e) { return e.tag == tag; });
}

TiffEntry number_entry(const TiffWriter& w, std::uint16_t tag, std::span<const double> values, bool is_signed) {
  // One value that doesn't fit moves the whole entry to rationals: 512 and 512.5 become
  // 5120000/10000 and 5125000/10000. An empty unsigned list counts as fitting.
  const bool shorts = !is_signed && std::all_of(values.begin(), values.end(),
                                                [](double v) { return v >= 0 && v <= 65535 && v == std::floor(v); });
  if (shorts) {
    std::vector<std::uint32_t> v;
    for (double x : values) v.push_back(static_cast<std::uint32_t>(x));
    return w.shorts(tag, v);
  }
  const bool negative = is_signed || std::any_of(values.begin(), values.end(), [](double v) { return v < 0; });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> r;
  // The numerator passes through a signed 32-bit integer, so magnitudes must stay below about
  // 214748. Negative values keep their two's complement bits: -0.5 is stored as 0xFFFFEC78.
  for (double x : values)
    r.emplace_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(x * 10000))), 10000u);
  return w.rationals(tag, r, negative);
}

TiffEntry double_entry(const TiffWriter& w, std::uint16_t tag, std::span<const double> values) {
  Bytes b;
  for (double v : values) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // The two halves swap places as well as their bytes, so that the eight bytes together follow
    // the file's order.
    if (w.le()) {
      put_u32(b, static_cast<std::uint32_t>(bits), true);
      put_u32(b, static_cast<std::uint32_t>(bits >> 32), true);
    } else {
      put_u32(b, static_cast<std::uint32_t>(bits >> 32), false);
      put_u32(b, static_cast<std::uint32_t>(bits), false);
    }
  }
  return {tag, 12, static_cast<std::uint32_t>(values.size()), b};
}

Bytes opcode_list(const std::vector<std::pair<std::uint32_t, Bytes>>& opcodes) {
  Bytes out;
  put_u32(out, static_cast<std::uint32_t>(opcodes.size()), false);
  for (const auto& [id, params] : opcodes) {
    put_u32(out, id, false);
    put_u32(out, 0x01030000, false);
    put_u32(out, 0, false);
    put_u32(out, static_cast<std::uint32_t>(params.size()), false);
    append(out, params);
  }
  return out;
}

Bytes vignette_params(const std::array<double, 7>& params) {
  Bytes out;
  for (double v : params) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    put_u32(out, static_cast<std::uint32_t>(bits >> 32), false);
    put_u32(out, static_cast<std::uint32_t>(bits), false);
  }
  return out;
}

DngFile make_dng(const DngSpec& s) {
  using namespace dng_tag;
  DngFile f{TiffWriter(s.little_endian)};
  TiffWriter& w = f.writer;
  const bool le = s.little_endian;
  auto sample = [&](std::uint32_t x, std::uint32_t y) -> std::uint16_t {
    // Beyond the right and bottom edges a tile repeats the last column and row.
    x = std::min(x, s.width - 1);
    y = std::min(y, s.height - 1);
    const std::size_t i = std::size_t{y} * s.width + x;
    // Missing samples read as 0, so a short or empty vector still gives a complete image.
    return i < s.samples.size() ? s.samples[i] : 0;
  };
  const bool tiled = s.tile_width != 0 && s.tile_height != 0;
  const std::uint32_t tw = tiled ? s.tile_width : s.width;
  const std::uint32_t th = tiled                   ? s.tile_height
                           : s.rows_per_strip != 0 ? std::min(s.rows_per_strip, s.height)
                                                   : s.height;
  // Rounds up: 100 columns in tiles of 32 need 4 across. A strip is as wide as the image, so there
  // is one across.
  const std::uint32_t across = (s.width + tw - 1) / tw, down = (s.height + th - 1) / th;
  std::vector<std::size_t> blobs;
  for (std::uint32_t ty = 0; ty < down; ++ty)
    for (std::uint32_t tx = 0; tx < across; ++tx) {
      // A strip holds only the rows inside the image; a tile is always whole.
      const std::uint32_t rows = tiled ? th : std::min(th, s.height - ty * th);
      std::vector<std::uint16_t> tile(std::size_t{tw} * rows);
      for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < tw; ++c) tile[std::size_t{r} * tw + c] = sample(tx * tw + c, ty * th + r);
      Bytes data;
      if (s.compression == 7) {
        LosslessJpegSpec js;
        // An even width is coded as two interleaved components of half the width; the samples keep
        // their order. An odd width can't be split so and uses one component.
        const bool pairs = tw % 2 == 0;
        js.width = pairs ? tw / 2 : tw;
        js.components = pairs ? 2 : 1;
        js.height = rows;
        js.precision = s.jpeg_precision;
        data = encode_lossless_jpeg(js, tile);
      } else {
        data.reserve(tile.size() * 2);
        // Writes 16 bits a sample whatever bits_per_sample says; that setting affects the tag
        // alone.
        for (auto v : tile) put_u16(data, v, le);
      }
      // Blobs are collected row by row, left to right, the order in which the offset and byte
      // count entries list them.
      blobs.push_back(w.add_blob(std::move(data)));
    }

  TiffIfd raw;
  auto set = [&](TiffIfd& ifd, TiffEntry e) { set_entry(ifd, std::move(e)); };
  set(raw, w.longs(kNewSubfileType, {0}));
  set(raw, w.longs(kImageWidth, {s.width}));
  set(raw, w.longs(kImageLength, {s.height}));
  if (s.bits_per_sample) set(raw, w.shorts(kBitsPerSample, {*s.bits_per_sample}));
  set(raw, w.shorts(kCompression, {s.compression}));
  set(raw, w.shorts(kPhotometric, {32803}));
  set(raw, w.shorts(kSamplesPerPixel, {1}));
  set(raw, w.shorts(kPlanarConfig, {1}));
  if (tiled) {
    set(raw, w.longs(kTileWidth, {tw}));
    set(raw, w.longs(kTileLength, {th}));
    set(raw, w.blob_offsets(kTileOffsets, blobs));
    set(raw, w.blob_lengths(kTileByteCounts, blobs));
  } else {
    if (s.rows_per_strip != 0) set(raw, w.longs(kRowsPerStrip, {s.rows_per_strip}));
    set(raw, w.blob_offsets(kStripOffsets, blobs));
    set(raw, w.blob_lengths(kStripByteCounts, blobs));
  }
  set(raw, w.shorts(kCfaRepeatPatternDim, {2, 2}));
  set(raw, {kCfaPattern, 1, 4, Bytes(s.cfa.begin(), s.cfa.end())});
  if (!s.black_level.empty()) {
    if (s.black_level_repeat)
      set(raw, w.shorts(kBlackLevelRepeatDim, {(*s.black_level_repeat)[0], (*s.black_level_repeat)[1]}));
    set(raw, number_entry(w, kBlackLevel, s.black_level));
  }
  if (s.white_level) set(raw, w.longs(kWhiteLevel, {static_cast<std::uint32_t>(*s.white_level)}));
  if (s.active_area) {
    const auto& a = *s.active_area;
    set(raw, w.longs(kActiveArea, {a[0], a[1], a[2], a[3]}));
  }
  if (s.crop_origin) set(raw, number_entry(w, kDefaultCropOrigin, *s.crop_origin));
  if (s.crop_size) set(raw, number_entry(w, kDefaultCropSize, *s.crop_size));

  TiffIfd ifd0;
  set(ifd0, w.ascii(kMake, "Marlun"));
  set(ifd0, w.ascii(kModel, "Test Raw"));
  if (s.orientation) set(ifd0, w.shorts(kOrientation, {*s.orientation}));
  set(ifd0, {kDngVersion, 1, 4, Bytes{1, 4, 0, 0}});
  set(ifd0, w.ascii(kUniqueCameraModel, "Marlun Test Raw"));
  // Forced signed, so the entry's type doesn't depend on whether a matrix happens to hold a
  // negative value.
  if (s.color_matrix1) set(ifd0, number_entry(w, kColorMatrix1, *s.color_matrix1, true));
  if (s.color_matrix2) set(ifd0, number_entry(w, kColorMatrix2, *s.color_matrix2, true));
  if (s.calibration_illuminant1) set(ifd0, w.shorts(kCalibrationIlluminant1, {*s.calibration_illuminant1}));
  if (s.as_shot_neutral) set(ifd0, number_entry(w, kAsShotNeutral, *s.as_shot_neutral));
  if (s.baseline_exposure) {
    const double v = *s.baseline_exposure;
    set(ifd0, number_entry(w, kBaselineExposure, std::span(&v, 1), true));
  }
  if (!s.opcode_list3.empty()) set(raw, w.undefined(kOpcodeList3, s.opcode_list3));

  if (!s.raw_subifd) {
    // The two sets of tags don't overlap here, so merging replaces nothing, and set_entry puts the
    // camera tags in their sorted places.
    for (auto& e : ifd0.entries) set_entry(raw, std::move(e));
    f.raw_ifd = w.add_ifd(std::move(raw));
    return f;
  }
  // A preview IFD0 (reduced RGB image), and the raw image after the
  // preview SubIFDs before it.
  set(ifd0, w.longs(kNewSubfileType, {1}));
  set(ifd0, w.longs(kImageWidth, {16}));
  set(ifd0, w.longs(kImageLength, {16}));
  set(ifd0, w.shorts(kBitsPerSample, {8, 8, 8}));
  set(ifd0, w.shorts(kCompression, {1}));
  set(ifd0, w.shorts(kPhotometric, {2}));
  set(ifd0, w.shorts(kSamplesPerPixel, {3}));
  const std::size_t preview_blob = w.add_blob(Bytes(16 * 16 * 3, 0x80));
  set(ifd0, w.blob_offsets(kStripOffsets, {preview_blob}));
  set(ifd0, w.blob_lengths(kStripByteCounts, {preview_blob}));
  // Added before the other IFDs because DngFile::ifd0() looks it up at index 0.
  const std::size_t ifd0_index = w.add_ifd(std::move(ifd0));
  std::vector<std::size_t> subs;
  // With raw_subifd at 2, two previews come first and the raw image is the third pointer, number 2
  // counting from 0.
  for (std::size_t k = 0; k < *s.raw_subifd; ++k) {
    TiffIfd preview;
    set(preview, w.longs(kNewSubfileType, {1}));
    set(preview, w.shorts(kPhotometric, {32803}));  // a reduced CFA image must not be taken
    subs.push_back(w.add_ifd(std::move(preview)));
  }
  f.raw_ifd = w.add_ifd(std::move(raw));
  subs.push_back(f.raw_ifd);
  // The pointers can be set only now that the SubIFDs have indices. The local ifd0 was moved from,
  // so the entry goes into the writer's copy.
  set_entry(w.ifd(ifd0_index), w.ifd_pointers(kSubIfds, subs));
  return f;
}

}  // namespace marlun::testing
