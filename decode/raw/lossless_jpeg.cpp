/*
 * Turns one lossless JPEG stream into 16-bit samples. decode_lossless_jpeg walks the marker
 * segments, collecting the frame, the Huffman tables and the restart interval, and at the scan
 * header hands the bytes that follow to decode_lossless_scan. That picks the run_scan instance for
 * the predictor, which takes one difference per sample from a BitReader and adds it to a
 * prediction made from samples it has already written. The frame and the tables therefore have to
 * come before the scan header, and the tables are passed as pointers into storage that lives until
 * the scan is decoded. Failures travel back as ThumbError values.
 */
#include "decode/raw/lossless_jpeg.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace marlun::decode {
namespace {

ThumbError corrupt(std::string_view reason) { return ThumbError::corrupt("lossless JPEG: " + std::string(reason)); }

// Hands out the entropy-coded bits most significant first, with the FF 00
// stuffing removed. A marker (FF and anything but 00) or the end of the data
// ends the input; from then on it hands out zero bits.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data.data()), size_(data.size()) {}

  // At least 32 bits are buffered afterwards.
  void ensure32() {
    if (bits_ < 32) fill();
  }
  // n has to be at least 1, because a shift by 64 is undefined; the callers ask for 1 to 16 bits.
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(acc_ >> (64 - n)); }
  void consume(unsigned n) {
    // The shift brings in zeros from below, so everything under the valid bits stays zero. fill()
    // relies on that when it ORs new bytes in without masking.
    acc_ <<= n;
    bits_ -= static_cast<int>(n);
  }
  std::size_t position() const { return pos_; }

  // Drops the buffered bits and the ended state and reads on from `pos`.
  void restart_at(std::size_t pos) {
    // `pos` has to be just past a marker: left on the FF, the next fill would end the input again
    // at once.
    pos_ = pos;
    acc_ = 0;
    bits_ = 0;
    ended_ = false;
  }

 private:
  void fill() {
    // Whole words while no FF is in sight: the common case of raw data.
    if (!ended_ && pos_ + 8 <= size_) {
      std::uint64_t w;
      std::memcpy(&w, data_ + pos_, 8);
      w = __builtin_bswap64(w);
      const std::uint64_t inv = ~w;
      // A byte of w that is FF is a zero byte in inv, and this is the usual test for a zero byte
      // in a word. All eight bytes are tested even if fewer are taken, so an FF among them sends
      // the whole refill to the byte loop.
      const bool has_ff = ((inv - 0x0101010101010101ull) & w & 0x8080808080808080ull) != 0;
      if (!has_ff) {
        // With 20 bits buffered, n is 44 >> 3 = 5, which gives 60 bits. The other three bytes are
        // cut off below, as they would otherwise leave stray bits under the valid ones, and are
        // read again next time because pos_ moves by 5 only.
        const int n = (64 - bits_) >> 3;  // 1..8 bytes
        const std::uint64_t top = n == 8 ? w : (w >> (64 - 8 * n)) << (64 - 8 * n);
        acc_ |= top >> bits_;
        bits_ += 8 * n;
        pos_ += static_cast<std::size_t>(n);
        return;
      }
    }
    while (bits_ <= 56) {
      if (ended_) {
        // Claiming a full buffer is what supplies the zero bits, and it lets ensure32() keep its
        // promise after the end of the input.
        bits_ = 64;  // the low bits of acc_ are already zero
        return;
      }
      if (pos_ >= size_) {
        ended_ = true;
        continue;
      }
      std::uint8_t b = data_[pos_];
      if (b == 0xFF) {
        // An FF as the very last byte counts as a marker too, since nothing shows it to be
        // stuffed.
        if (pos_ + 1 >= size_ || data_[pos_ + 1] != 0x00) {
          ended_ = true;  // the position stays on the FF
          continue;
        }
        pos_ += 2;
      } else {
        pos_ += 1;
      }
      acc_ |= std::uint64_t{b} << (56 - bits_);
      bits_ += 8;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  // Left-aligned: the next bit to hand out is the top one, and bits_ counts the valid bits from
  // there down.
  std::uint64_t acc_ = 0;
  int bits_ = 0;
  bool ended_ = false;
};

// A difference value, or the reason it cannot be had.
struct DiffResult {
  std::int32_t value;
  const char* error;
};

// Reads one Huffman code, whose symbol s is the number of extra bits, and then those bits. A code
// takes at most 16 bits and the extra bits at most 15, so the single refill to 32 bits covers the
// whole difference.
inline DiffResult decode_difference(BitReader& br, const HuffmanTable& t) {
  br.ensure32();
  unsigned s;
  const HuffmanTable::Entry e = t.lookup[br.peek(9)];
  if (e.length != 0) {
    br.consume(e.length);
    s = e.symbol;
  } else {
    unsigned l = 1;
    std::int32_t code = static_cast<std::int32_t>(br.peek(1));
    // A length without codes has maxcode -1, so the loop passes over it. Nothing is consumed until
    // the code is complete, so each peek starts again at the code's first bit.
    while (code > t.maxcode[l]) {
      if (++l > 16) return {0, "bad Huffman code"};
      code = static_cast<std::int32_t>(br.peek(l));
    }
    const std::int64_t j = std::int64_t{t.valptr[l]} + code - t.mincode[l];
    // Guards the index into values, which can be shorter than the code counts promise.
    if (j < 0 || j >= static_cast<std::int64_t>(t.values.size())) return {0, "bad Huffman code"};
    br.consume(l);
    s = t.values[static_cast<std::size_t>(j)];
  }
  if (s == 0) return {0, nullptr};
  // Category 16 has no extra bits; the difference is fixed.
  if (s == 16) return {32768, nullptr};
  if (s > 16) return {0, "bad difference category"};
  const auto v = static_cast<std::int32_t>(br.peek(s));
  br.consume(s);
  // The lower half of the range stands for negative values. For s = 3, the bits 101 give 5, while
  // 010 is 2, below 4, and gives 2 - 8 + 1 = -5.
  return {v < (1 << (s - 1)) ? v - (1 << s) + 1 : v, nullptr};
}

// ra is the sample to the left, rb the one above and rc the one above left, all of the same
// component. The halving shifts round down for negative values too: with ra = 100, rb = 110 and rc
// = 105, predictor 5 gives 102 and predictor 6 gives 110 - 3 = 107.
template <unsigned Predictor>
inline std::int32_t predict(std::int32_t ra, std::int32_t rb, std::int32_t rc) {
  if constexpr (Predictor == 1) return ra;
  if constexpr (Predictor == 2) return rb;
  if constexpr (Predictor == 3) return rc;
  if constexpr (Predictor == 4) return ra + rb - rc;
  if constexpr (Predictor == 5) return ra + ((rb - rc) >> 1);
  if constexpr (Predictor == 6) return rb + ((ra - rc) >> 1);
  if constexpr (Predictor == 7) return (ra + rb) >> 1;
  return 0;
}

struct ScanParams {
  std::uint32_t width, height, comps;
  std::int32_t mask, p0;
  unsigned pt;
  std::uint32_t lines_per_restart;
};

// Decodes the lines in order, as each one predicts from the line before. The predictor applies
// from the second column of the second line on; the first line predicts from the left and the
// first column from above. `tables` needs an entry for each component.
template <unsigned Predictor>
ThumbResult<std::vector<std::uint16_t>> run_scan(std::span<const std::uint8_t> data, const ScanParams& sp,
                                                 std::span<const HuffmanTable* const> tables) {
  const std::size_t stride = std::size_t{sp.width} * sp.comps;
  std::vector<std::uint16_t> out(stride * sp.height);
  BitReader br(data);
  const unsigned pt = sp.pt;
  const std::int32_t mask = sp.mask;
  const std::uint32_t nc = sp.comps;
  bool first_line = true;
  for (std::uint32_t y = 0; y < sp.height; ++y) {
    if (y > 0 && sp.lines_per_restart != 0 && y % sp.lines_per_restart == 0) {
      // The reader never moves past a marker, so although it buffers ahead, the restart marker is
      // still at or after this position. The search skips leftover data and stuffed FF 00 pairs
      // and stops at the first real marker, which has to be one of D0 to D7.
      std::size_t p = br.position();
      bool found = false;
      for (; p + 1 < data.size(); ++p) {
        if (data[p] != 0xFF || data[p + 1] == 0x00) continue;
        if (data[p + 1] >= 0xD0 && data[p + 1] <= 0xD7) found = true;
        break;
      }
      if (!found) return thumb_fail(corrupt("missing restart marker"));
      br.restart_at(p + 2);
      // Prediction starts afresh after a restart: this line must not look at the one above, and
      // its first sample starts from p0 again.
      first_line = true;
    }
    std::uint16_t* row = out.data() + y * stride;
    const std::uint16_t* above = first_line ? nullptr : row - stride;
    for (std::uint32_t c = 0; c < nc; ++c) {
      const DiffResult d = decode_difference(br, *tables[c]);
      if (d.error != nullptr) return thumb_fail(corrupt(d.error));
      const std::int32_t p = first_line ? sp.p0 : std::int32_t{above[c]} >> pt;
      // The sum wraps at the precision: with 14 bits, 16383 + 1 becomes 0. Samples are stored
      // already shifted up by pt, which is why each neighbour is shifted down before it is used.
      row[c] = static_cast<std::uint16_t>(((p + d.value) & mask) << pt);
    }
    if (first_line) {
      for (std::size_t i = nc; i < stride; i += nc)
        for (std::uint32_t c = 0; c < nc; ++c) {
          const DiffResult d = decode_difference(br, *tables[c]);
          if (d.error != nullptr) return thumb_fail(corrupt(d.error));
          const std::int32_t p = std::int32_t{row[i + c - nc]} >> pt;
          row[i + c] = static_cast<std::uint16_t>(((p + d.value) & mask) << pt);
        }
    } else {
      for (std::size_t i = nc; i < stride; i += nc)
        for (std::uint32_t c = 0; c < nc; ++c) {
          const std::size_t k = i + c;
          const DiffResult d = decode_difference(br, *tables[c]);
          if (d.error != nullptr) return thumb_fail(corrupt(d.error));
          const std::int32_t p = predict<Predictor>(std::int32_t{row[k - nc]} >> pt, std::int32_t{above[k]} >> pt,
                                                    std::int32_t{above[k - nc]} >> pt);
          row[k] = static_cast<std::uint16_t>(((p + d.value) & mask) << pt);
        }
    }
    first_line = false;
  }
  return out;
}

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

}  // namespace

// Assigns the canonical codes: consecutive within a length, then doubled for the next one. For
// each length it keeps the first code, the last code and the index of the first symbol, which the
// slow path of decode_difference needs.
ThumbResult<HuffmanTable> build_huffman_table(const std::array<std::uint8_t, 17>& counts,
                                              std::span<const std::uint8_t> symbols) {
  HuffmanTable t;
  t.values.assign(symbols.begin(), symbols.end());
  std::int32_t code = 0;
  std::int32_t k = 0;
  t.maxcode[0] = -1;
  for (unsigned l = 1; l <= 16; ++l) {
    t.valptr[l] = k;
    t.mincode[l] = code;
    for (unsigned n = 0; n < counts[l]; ++n) {
      if (l <= 9 && static_cast<std::size_t>(k) < t.values.size()) {
        // A code of l bits owns every 9-bit index that starts with it. The 2-bit code 10 has a
        // span of 128 and fills entries 256 to 383.
        const std::uint32_t span = 1u << (9 - l);
        for (std::uint32_t i = static_cast<std::uint32_t>(code) * span, e = i + span; i < e && i < 512; ++i)
          t.lookup[i] = {static_cast<std::uint8_t>(l), t.values[static_cast<std::size_t>(k)]};
      }
      ++code;
      ++k;
    }
    t.maxcode[l] = counts[l] > 0 ? code - 1 : -1;
    // l bits allow 1 << l codes, so three codes of length 1 fail here with 3 > 2. The check comes
    // after the entries are filled, hence the bound of 512 in that loop.
    if (code > (1 << l)) return thumb_fail(corrupt("over-subscribed Huffman table"));
    code <<= 1;
  }
  t.maxcode[17] = 2147483647;
  return t;
}

ThumbResult<std::vector<std::uint16_t>> decode_lossless_scan(std::span<const std::uint8_t> data,
                                                             const LosslessFrame& frame,
                                                             std::span<const HuffmanTable* const> tables,
                                                             unsigned predictor, unsigned point_transform,
                                                             std::uint32_t lines_per_restart) {
  // point_transform has to be below the precision, or the shift for p0 would be negative.
  // Precision 14 with a point transform of 2 gives mask 16383 and p0 = 1 << 11 = 2048, which is
  // stored as 8192, the middle of the range.
  const ScanParams sp{frame.width,
                      frame.height,
                      frame.components,
                      static_cast<std::int32_t>((std::uint32_t{1} << frame.precision) - 1),
                      static_cast<std::int32_t>(1u << (frame.precision - point_transform - 1)),
                      point_transform,
                      lines_per_restart};
  switch (predictor) {
    case 1:
      return run_scan<1>(data, sp, tables);
    case 2:
      return run_scan<2>(data, sp, tables);
    case 3:
      return run_scan<3>(data, sp, tables);
    case 4:
      return run_scan<4>(data, sp, tables);
    case 5:
      return run_scan<5>(data, sp, tables);
    case 6:
      return run_scan<6>(data, sp, tables);
    case 7:
      return run_scan<7>(data, sp, tables);
    default:
      return thumb_fail(corrupt("predictor"));
  }
}

ThumbResult<std::vector<std::uint16_t>> decode_lossless_jpeg(std::span<const std::uint8_t> b,
                                                             std::size_t sample_limit) {
  const std::size_t n = b.size();
  if (n < 2 || b[0] != 0xFF || b[1] != 0xD8) return thumb_fail(corrupt("no SOI"));
  std::array<std::optional<HuffmanTable>, 4> slots;
  std::optional<LosslessFrame> frame;
  std::uint32_t restart_interval = 0;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= n || b[pos] != 0xFF) return thumb_fail(corrupt("marker expected"));
    if (pos + 1 >= n) return thumb_fail(corrupt("truncated"));
    // Extra FF bytes may pad the space before a marker; they are stepped over one at a time.
    if (b[pos + 1] == 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t m = b[pos + 1];
    if (m == 0xD9) return thumb_fail(corrupt("no scan"));
    if (pos + 3 >= n) return thumb_fail(corrupt("truncated"));
    // The length counts its own two bytes but not the marker, so the payload is len - 2 bytes and
    // a value below 2 is invalid.
    const std::size_t len = be16(&b[pos + 2]);
    const std::size_t end = pos + 2 + len;
    if (len < 2 || end > n) return thumb_fail(corrupt("segment past end"));
    const std::span<const std::uint8_t> payload = b.subspan(pos + 4, len - 2);

    if (m == 0xC3) {
      if (payload.size() < 6) return thumb_fail(corrupt("SOF3 truncated"));
      LosslessFrame f;
      f.precision = payload[0];
      f.height = be16(&payload[1]);
      f.width = be16(&payload[3]);
      f.components = payload[5];
      if (f.precision < 2 || f.precision > 16 || f.height == 0 || f.width == 0 || f.components < 1 ||
          f.components > 4 || payload.size() < 6 + 3 * std::size_t{f.components})
        return thumb_fail(corrupt("unsupported SOF3"));
      for (std::uint32_t i = 0; i < f.components; ++i) f.component_ids.push_back(payload[6 + 3 * i]);
      frame = std::move(f);
    } else if (m == 0xC4) {
      std::span<const std::uint8_t> rest = payload;
      // One segment can carry several tables, each a slot byte, 16 counts and the symbols. A later
      // table for the same slot replaces the earlier one.
      while (!rest.empty()) {
        if (rest.size() <= 16) return thumb_fail(corrupt("DHT truncated"));
        std::array<std::uint8_t, 17> counts{};
        std::size_t total = 0;
        for (unsigned l = 1; l <= 16; ++l) {
          counts[l] = rest[l];
          total += rest[l];
        }
        if (rest.size() < 17 + total) return thumb_fail(corrupt("DHT truncated"));
        const unsigned slot = rest[0] & 0x0F;
        if (slot > 3) return thumb_fail(corrupt("DHT slot"));
        if (total > 256) return thumb_fail(corrupt("bad Huffman table"));
        auto table = build_huffman_table(counts, rest.subspan(17, total));
        if (!table) return thumb_fail(std::move(table.error()));
        slots[slot] = std::move(*table);
        rest = rest.subspan(17 + total);
      }
    } else if (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC) {
      return thumb_fail(ThumbError::unsupported("not a lossless JPEG"));
    } else if (m == 0xDD) {
      if (payload.size() < 2) return thumb_fail(corrupt("DRI"));
      restart_interval = be16(&payload[0]);
    } else if (m == 0xDA) {
      if (!frame) return thumb_fail(corrupt("SOS before SOF3"));
      if (payload.empty()) return thumb_fail(corrupt("SOS"));
      const std::size_t ns = payload[0];
      // The header is the component count, two bytes per component and three closing bytes. With
      // two components that is 8 bytes, the predictor at index 5 and the point transform in the
      // low half of index 7.
      if (ns != frame->components || payload.size() < 2 * ns + 4) return thumb_fail(corrupt("SOS components"));
      std::array<const HuffmanTable*, 4> tables{};
      for (std::size_t i = 0; i < ns; ++i) {
        if (payload[1 + 2 * i] != frame->component_ids[i]) return thumb_fail(corrupt("SOS component order"));
        const std::uint8_t sel = payload[2 + 2 * i];
        // The upper four bits select the table, so 64 and above would index past the four slots.
        if (sel >= 64 || !slots[sel >> 4]) return thumb_fail(corrupt("missing Huffman table"));
        tables[i] = &*slots[sel >> 4];
      }
      const unsigned predictor = payload[2 * ns + 1];
      if (predictor == 0 || predictor > 7) return thumb_fail(corrupt("predictor"));
      const unsigned pt = payload[2 * ns + 3] & 0x0F;
      if (pt >= frame->precision) return thumb_fail(corrupt("predictor"));
      const std::uint64_t samples = std::uint64_t{frame->width} * frame->height * ns;
      if (samples > sample_limit) return thumb_fail(corrupt("frame larger than expected"));
      // The interval counts groups of one sample per component, so a line has `width` of them. At
      // width 256 an interval of 512 means a restart every 2 lines; 0 means none.
      if (restart_interval != 0 && restart_interval % frame->width != 0)
        return thumb_fail(ThumbError::unsupported("lossless JPEG restart interval not a whole row"));
      const std::uint32_t lines = restart_interval / frame->width;
      return decode_lossless_scan(b.subspan(end), *frame, std::span(tables.data(), ns), predictor, pt, lines);
    }
    pos = end;
    if (pos >= n) return thumb_fail(corrupt("marker expected"));
  }
}

}  // namespace marlun::decode
