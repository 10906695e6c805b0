/*
 * Decodes the raw mosaic of a DNG file and renders it as an upright RGBA picture. parse_dng_raw
 * reads only the tags, giving a CfaImage without samples and a list of tile positions.
 * decode_dng_raw then copies the file into memory, sizes the mosaic and starts workers, which
 * share an atomic counter to claim tiles and write them to separate parts of the mosaic. Once they
 * have returned without a failure, demosaic_cfa makes the picture and the orientation is applied.
 * Strips are handled as tiles of full image width.
 */
#include "decode/raw/dng_raw.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/scoped_workers.hpp"
#include "decode/raw/lossless_jpeg.hpp"

namespace marlun::decode {
namespace {

// For files this decoder does not handle, such as one with a linearization table. contradicts()
// instead reports a file as corrupt, because a needed value is missing or does not fit the others.
ThumbError fast_path(std::string_view reason) {
  return ThumbError::unsupported("DNG fast path: " + std::string(reason));
}
ThumbError contradicts(std::string_view reason) { return ThumbError::corrupt("DNG: " + std::string(reason)); }

namespace tag {
// Orientation, exposure, neutral, colour matrices, illuminant and the sub-IFD list are read from
// IFD0; the other tags come from the IFD that holds the mosaic, which may be a different one.
inline constexpr std::uint16_t kNewSubfileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258,
                               kCompression = 259, kPhotometric = 262, kStripOffsets = 273, kOrientation = 274,
                               kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279, kTileWidth = 322,
                               kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325, kSubIfds = 330,
                               kCfaRepeatPatternDim = 33421, kCfaPattern = 33422, kLinearizationTable = 50712,
                               kBlackLevelRepeatDim = 50713, kBlackLevel = 50714, kWhiteLevel = 50717,
                               kDefaultCropOrigin = 50719, kDefaultCropSize = 50720, kColorMatrix1 = 50721,
                               kColorMatrix2 = 50722, kAsShotNeutral = 50728, kBaselineExposure = 50730,
                               kCalibrationIlluminant1 = 50778, kActiveArea = 50829, kOpcodeList3 = 51022;
}

// A missing subfile type counts as the main image, while a nonzero one rules the IFD out even if
// it holds a mosaic.
bool is_main_cfa(const Ifd& ifd) {
  if (tag_u32(ifd, tag::kPhotometric) != 32803u) return false;
  const auto sub = tag_u32(ifd, tag::kNewSubfileType);
  return !sub || *sub == 0;
}

// Tries IFD0 first, then its sub-IFDs in order, and the first match wins. At most 16 are tried, as
// the count comes from the file. An unreadable entry is passed over, not treated as an error.
std::optional<Ifd> find_raw_ifd(const Ifd& ifd0) {
  if (is_main_cfa(ifd0)) return ifd0;
  const auto subs = find_entry(ifd0, tag::kSubIfds);
  if (!subs) return std::nullopt;
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(subs->count, 16); ++k) {
    const auto offset = entry_u32(*subs, k);
    if (!offset) continue;
    const auto ifd = read_ifd(ifd0, *offset);
    if (ifd && is_main_cfa(*ifd)) return ifd;
  }
  return std::nullopt;
}

// A tag's real number as a float; beyond the float range it stops at the
// largest float (the plain conversion is undefined there).
float clamped_float(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::isnan(v) ? v : std::clamp(v, -kMax, kMax));
}

std::size_t round_up16(std::size_t v) { return (v + 15) / 16 * 16; }

// Opcode lists are big-endian whatever the byte order of the TIFF around them, hence these loaders
// that ignore the header's byte order.
double load_be_f64(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

std::uint32_t load_be_u32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

// All or nothing: a count other than 9 or a single unreadable number gives no matrix, never a
// partly filled one.
std::optional<std::array<double, 9>> read_color_matrix(const Ifd& ifd, std::uint16_t t) {
  const auto e = find_entry(ifd, t);
  if (!e || e->count != 9) return std::nullopt;
  std::array<double, 9> m{};
  for (std::uint32_t i = 0; i < 9; ++i) {
    const auto v = entry_f64(*e, i);
    if (!v) return std::nullopt;
    m[i] = *v;
  }
  return m;
}

// The list is a 4-byte count followed by opcodes, each a 16-byte header (id at byte 0, payload
// size at byte 12) and its payload. Opcodes with another id are stepped over by size: one at 4
// with 100 bytes of payload puts the next at 120. The first usable match ends the search.
std::optional<RadialVignette> find_vignette_opcode(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  const std::uint32_t count = std::min<std::uint32_t>(load_be_u32(b.data()), 64);
  std::uint64_t pos = 4;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (pos + 16 > b.size()) return std::nullopt;
    const std::uint32_t id = load_be_u32(&b[pos]);
    // Held in 64 bits so that adding a size close to 2^32 cannot wrap past the bounds check.
    const std::uint64_t size = load_be_u32(&b[pos + 12]);
    if (pos + 16 + size > b.size()) return std::nullopt;
    // Seven doubles take 56 bytes: five coefficients, then the centre's cx and cy. One value that
    // is not finite drops the whole correction.
    if (id == 3 && size >= 56) {
      std::array<double, 7> v{};
      for (int i = 0; i < 7; ++i) {
        v[i] = load_be_f64(&b[pos + 16 + 8 * i]);
        if (!std::isfinite(v[i])) return std::nullopt;
      }
      return RadialVignette{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
    pos += 16 + size;
  }
  return std::nullopt;
}

// Problems with the layout, pattern or levels end the parse with an error. A bad neutral,
// exposure, active area, crop, orientation or vignette only falls back to a default, since the
// picture can be drawn without it. The samples stay empty here.
ThumbResult<DngRaw> parse_dng_raw(SourceReader& reader) {
  const std::uint64_t file_size = reader.file_size();
  if (file_size < 1 || file_size > kDngMaxFileBytes) return thumb_fail(fast_path("file size"));
  const auto header = read_tiff_header(reader, 0);
  if (!header) return thumb_fail(fast_path("not a TIFF"));
  const auto ifd0 = read_ifd(*header, header->first_ifd);
  if (!ifd0) return thumb_fail(contradicts("no IFD0"));
  const auto raw_ifd = find_raw_ifd(*ifd0);
  if (!raw_ifd) return thumb_fail(fast_path("no CFA image"));
  const Ifd& raw = *raw_ifd;

  DngRaw out;
  CfaImage& im = out.image;
  DngTileLayout& layout = out.layout;
  layout.little_endian = header->little_endian;

  const auto width = tag_u32(raw, tag::kImageWidth);
  if (!width) return thumb_fail(contradicts("no width"));
  const auto height = tag_u32(raw, tag::kImageLength);
  if (!height) return thumb_fail(contradicts("no height"));
  // Multiplied in 64 bits, because two 32-bit sides such as 70,000 × 70,000 overflow 32 bits.
  if (*width < 16 || *height < 16 || std::uint64_t{*width} * *height > kDngMaxSamples)
    return thumb_fail(contradicts("bad size"));
  im.width = *width;
  im.height = *height;

  // A tag that is present but unreadable counts as a value other than those accepted.
  const auto compression_entry = find_entry(raw, tag::kCompression);
  const auto bits_entry = find_entry(raw, tag::kBitsPerSample);
  const std::optional<std::uint32_t> compression =
      compression_entry ? entry_u32(*compression_entry, 0).value_or(0) : std::optional<std::uint32_t>();
  const std::optional<std::uint32_t> bits =
      bits_entry ? entry_u32(*bits_entry, 0).value_or(0) : std::optional<std::uint32_t>();
  // Used only for the default white level further down. A missing bit depth counts as 16.
  unsigned bit_count = 16;
  if (!compression || *compression == 1) {
    if (bits && *bits != 16) return thumb_fail(fast_path("compression / bit depth"));
    layout.compression = 1;
  } else if (*compression == 7) {
    if (bits && (*bits < 2 || *bits > 16)) return thumb_fail(fast_path("compression / bit depth"));
    bit_count = bits.value_or(16);
    layout.compression = 7;
  } else {
    return thumb_fail(fast_path("compression / bit depth"));
  }

  // A missing tag is accepted, but one that is present and unreadable is not equal to 1 and so is
  // refused.
  if (const auto spp = find_entry(raw, tag::kSamplesPerPixel); spp && entry_u32(*spp, 0) != 1u)
    return thumb_fail(fast_path("samples per pixel"));
  // Samples are stored exactly as decoded, with no table applied to them, so such a file would be
  // drawn with wrong tones.
  if (find_entry(raw, tag::kLinearizationTable)) return thumb_fail(fast_path("linearization table"));
  // The renderer has weights and black levels for exactly four positions.
  if (const auto dim = find_entry(raw, tag::kCfaRepeatPatternDim);
      dim && !(entry_u32(*dim, 0) == 2u && entry_u32(*dim, 1) == 2u))
    return thumb_fail(fast_path("CFA pattern size"));

  const auto pattern = find_entry(raw, tag::kCfaPattern);
  if (!pattern) return thumb_fail(fast_path("no CFA pattern"));
  std::array<int, 3> colours{};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const auto v = entry_u32(*pattern, i);
    if (!v) return thumb_fail(contradicts("CFA pattern"));
    if (*v > 2) return thumb_fail(fast_path("CFA colours"));
    im.cfa_pattern[i] = static_cast<std::uint8_t>(*v);
    ++colours[*v];
  }
  // Counts the colours without looking at their order, so RGGB, BGGR, GRBG and GBRG all pass.
  // demosaic_cfa relies on the two greens when it halves their sum.
  if (colours != std::array<int, 3>{1, 2, 1}) return thumb_fail(fast_path("CFA not RGGB-like"));

  std::optional<IfdEntry> offsets, lengths;
  const auto tile_w_entry = find_entry(raw, tag::kTileWidth);
  const auto tile_h_entry = find_entry(raw, tag::kTileLength);
  if (tile_w_entry && tile_h_entry) {
    layout.tile_width = entry_u32(*tile_w_entry, 0).value_or(0);
    layout.tile_height = entry_u32(*tile_h_entry, 0).value_or(0);
    offsets = find_entry(raw, tag::kTileOffsets);
    lengths = find_entry(raw, tag::kTileByteCounts);
  } else {
    // A strip is a tile as wide as the image. With 3,000 rows and 64 rows per strip there are 47
    // strips. A missing or oversized row count means one strip for the whole height.
    layout.tile_width = im.width;
    const auto rows = tag_u32(raw, tag::kRowsPerStrip);
    layout.tile_height = rows ? std::min<std::size_t>(*rows, im.height) : im.height;
    offsets = find_entry(raw, tag::kStripOffsets);
    lengths = find_entry(raw, tag::kStripByteCounts);
  }
  // A tile may be larger than the image, but only up to the next multiple of 16: an image 4,001
  // wide allows tiles up to 4,016. This also limits the samples a worker expects per tile.
  if (layout.tile_width == 0 || layout.tile_height == 0 || layout.tile_width > round_up16(im.width) ||
      layout.tile_height > round_up16(im.height))
    return thumb_fail(contradicts("tile size"));
  if (!offsets) return thumb_fail(contradicts("no tile offsets"));
  if (!lengths) return thumb_fail(contradicts("no tile sizes"));
  // Rounded up, since the last column and row of tiles may stick out of the image. A 4000×3000
  // image with 256×256 tiles needs 16 × 12 = 192, and both lists must have exactly that many
  // entries.
  const std::size_t across = (im.width + layout.tile_width - 1) / layout.tile_width;
  const std::size_t down = (im.height + layout.tile_height - 1) / layout.tile_height;
  const std::size_t n = across * down;
  if (n > kDngMaxTiles || n != offsets->count || n != lengths->count) return thumb_fail(contradicts("tile count"));
  layout.tiles.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto offset = entry_u32(*offsets, static_cast<std::uint32_t>(i));
    if (!offset) return thumb_fail(contradicts("tile offset"));
    const auto length = entry_u32(*lengths, static_cast<std::uint32_t>(i));
    if (!length) return thumb_fail(contradicts("tile size"));
    // Added in 64 bits, so a large offset plus a large length cannot wrap round and pass.
    if (std::uint64_t{*offset} + *length > file_size) return thumb_fail(contradicts("tile past end of file"));
    layout.tiles.push_back({*offset, *length});
  }

  if (const auto black = find_entry(raw, tag::kBlackLevel)) {
    // An unreadable black level counts as 0.
    auto value = [&](std::uint32_t i) { return clamped_float(entry_f64(*black, i).value_or(0.0)); };
    const auto repeat = find_entry(raw, tag::kBlackLevelRepeatDim);
    bool one_value = !repeat;
    if (repeat) {
      // Accepted layouts are a single value for all positions or a 2×2 block with four values in
      // the order of cfa_pattern. A missing second dimension is taken as a single value if the
      // first is 1 or unreadable.
      const std::uint32_t r = entry_u32(*repeat, 0).value_or(1);
      const auto c = entry_u32(*repeat, 1);
      if (!c) {
        if (r != 1) return thumb_fail(fast_path("black level layout"));
        one_value = true;
      } else if (r != *c) {
        return thumb_fail(fast_path("black level layout"));
      } else if (r == 1) {
        one_value = true;
      } else if (r == 2 && black->count == 4) {
        for (std::uint32_t i = 0; i < 4; ++i) im.black_levels[i] = value(i);
      } else {
        return thumb_fail(fast_path("black level layout"));
      }
    }
    if (one_value) im.black_levels.fill(value(0));
  }

  const auto white_entry = find_entry(raw, tag::kWhiteLevel);
  const auto white = white_entry ? entry_f64(*white_entry, 0) : std::nullopt;
  // Without a usable tag this is the largest value the bit depth can hold: 14 bits give 16383.
  im.white_level = clamped_float(white.value_or(std::ldexp(1.0, static_cast<int>(bit_count)) - 1));
  // Written as "not below" so a NaN level fails too.
  bool levels_ok = im.white_level > 0.0f;
  // Strictly below, because demosaic_cfa stores the difference as the divisor that scales each
  // sample.
  for (float b : im.black_levels) levels_ok = levels_ok && b < im.white_level;
  if (!levels_ok) return thumb_fail(contradicts("white level below black level"));

  // Only replaces the default of (1, 1, 1) when all three values are readable and above 0, which
  // white_balance_multipliers needs for its divisions.
  if (const auto neutral = find_entry(*ifd0, tag::kAsShotNeutral); neutral && neutral->count == 3) {
    std::array<float, 3> n3{};
    bool usable = true;
    for (std::uint32_t i = 0; i < 3 && usable; ++i) {
      const auto v = entry_f64(*neutral, i);
      n3[i] = v ? clamped_float(*v) : 0.0f;
      usable = v && n3[i] > 0.0f;
    }
    // Values far apart make the white balance overflow, and the image NaN.
    if (usable)
      for (float m : white_balance_multipliers(n3)) usable = usable && std::isfinite(m);
    if (usable) im.as_shot_neutral = n3;
  }

  const auto m1 = read_color_matrix(*ifd0, tag::kColorMatrix1);
  const auto m2 = read_color_matrix(*ifd0, tag::kColorMatrix2);
  // The illuminant tag decides which matrix is preferred, and the other one stands in if that is
  // missing. With neither, color_matrix stays empty and rgb_from_camera returns the identity.
  if (tag_u32(*ifd0, tag::kCalibrationIlluminant1) == 21u)
    im.color_matrix = m1 ? m1 : m2;
  else
    im.color_matrix = m2 ? m2 : m1;

  // NaN is tested separately because std::clamp would let it through, and the gain would become
  // NaN with it.
  if (const auto e = find_entry(*ifd0, tag::kBaselineExposure))
    if (const auto v = entry_f64(*e, 0); v && !std::isnan(*v))
      im.baseline_exposure = static_cast<float>(std::clamp(*v, -4.0, 4.0));

  im.active_area = {0, 0, im.height, im.width};
  if (const auto area = find_entry(raw, tag::kActiveArea)) {
    std::vector<std::size_t> v;
    // Order is top, left, bottom, right. An unreadable entry leaves fewer than four values, so the
    // size check below also rejects it. An area that is empty or reaches outside the image is
    // ignored in favour of the whole image.
    for (std::uint32_t i = 0; i < 4; ++i)
      if (const auto x = entry_u32(*area, i)) v.push_back(*x);
    if (v.size() == 4 && v[0] < v[2] && v[2] <= im.height && v[1] < v[3] && v[3] <= im.width)
      im.active_area = {v[0], v[1], v[2], v[3]};
  }

  const auto crop_origin = find_entry(raw, tag::kDefaultCropOrigin);
  const auto crop_size = find_entry(raw, tag::kDefaultCropSize);
  if (crop_origin && crop_size) {
    const auto ox = entry_f64(*crop_origin, 0), oy = entry_f64(*crop_origin, 1);
    const auto cw = entry_f64(*crop_size, 0), ch = entry_f64(*crop_size, 1);
    // Only the sizes are checked here; whether the crop fits the active area is decided in
    // demosaic_output_area.
    if (ox && oy && cw && ch && *cw > 0 && *ch > 0) im.default_crop = DefaultCrop{*ox, *oy, *cw, *ch};
  }

  const auto orientation = tag_u32(*ifd0, tag::kOrientation);
  im.orientation = orientation && *orientation >= 1 && *orientation <= 8 ? static_cast<std::uint16_t>(*orientation) : 1;

  if (const auto ops = find_entry(raw, tag::kOpcodeList3))
    if (const auto bytes = entry_bytes(*ops)) im.vignette = find_vignette_opcode(bytes->bytes());
  return out;
}

namespace {

// The shared walk of place_dng_tile: copy_row(dst, first sample, n).
template <class CopyRow>
void place_rows(std::size_t index, std::size_t count, const DngTileLayout& layout, MosaicTarget m, CopyRow&& copy_row) {
  // Tiles are numbered row by row. With a width of 1000 and tiles 256 wide there are 4 across, so
  // tile 5 starts at column 256 of the second tile row.
  const std::size_t across = (m.width + layout.tile_width - 1) / layout.tile_width;
  const std::size_t y0 = index / across * layout.tile_height, x0 = index % across * layout.tile_width;
  if (x0 >= m.width || y0 >= m.height) return;
  // The part of the tile inside the image. In the example above, tile 3 starts at column 768 and
  // keeps 232 of its 256 columns.
  const std::size_t keep = std::min(layout.tile_width, m.width - x0);
  const std::size_t rows = std::min(layout.tile_height, m.height - y0);
  std::size_t at = 0, r = 0;
  for (; r < rows && at < count; ++r) {
    // Source rows are a full tile width apart even when the image cuts them off, so the position
    // moves on by take, not by the n samples copied.
    const std::size_t take = std::min(layout.tile_width, count - at);
    const std::size_t n = std::min(take, keep);
    std::uint16_t* dst = m.samples + (y0 + r) * m.width + x0;
    copy_row(dst, at, n);
    // The mosaic's memory starts out unset, so whatever a short tile does not supply must be
    // zeroed here and in the loop below, or the picture would show random values.
    std::fill(dst + n, dst + keep, std::uint16_t{0});
    at += take;
  }
  for (; r < rows; ++r) {
    std::uint16_t* dst = m.samples + (y0 + r) * m.width + x0;
    std::fill(dst, dst + keep, std::uint16_t{0});
  }
}

}  // namespace

// Samples must already be in the machine's byte order, as they are copied unchanged.
void place_dng_tile(std::size_t index, std::span<const std::uint16_t> samples, const DngTileLayout& layout,
                    MosaicTarget mosaic) {
  place_rows(index, samples.size(), layout, mosaic,
             [&](std::uint16_t* dst, std::size_t at, std::size_t n) { std::memcpy(dst, samples.data() + at, n * 2); });
}

// Runs on several threads at once and returns how many tiles this one finished. An error ends only
// this worker; the others carry on until the tiles run out, and first_worker_failure finds the
// error afterwards.
ThumbResult<std::size_t> decode_dng_tile_worker(std::atomic<std::size_t>& next_tile, const DngTileLayout& layout,
                                                std::span<const std::uint8_t> file, std::size_t tile_width,
                                                std::size_t tile_height, MosaicTarget mosaic) {
  std::size_t done = 0;
  const std::size_t per_tile = tile_width * tile_height;
  const bool swap = layout.little_endian != (std::endian::native == std::endian::little);
  for (;;) {
    // Each fetch_add gives out a different index, so no tile is decoded twice and no two workers
    // write the same samples.
    const std::size_t i = next_tile.fetch_add(1);
    if (i >= layout.tiles.size()) return done;
    const TileSpan& span = layout.tiles[i];
    // Compares against the remaining bytes instead of adding, which cannot overflow. The check
    // covers the buffer actually passed in, whatever the parser tested.
    if (span.offset > file.size() || span.length > file.size() - span.offset)
      return thumb_fail(contradicts("tile past end of file"));
    const auto bytes = file.subspan(span.offset, span.length);
    if (layout.compression == 1) {
      // A tile with too few bytes is not an error: the samples it has are placed and the rest
      // become 0. An odd last byte is ignored.
      const std::size_t count = std::min(per_tile, bytes.size() / 2);
      place_rows(i, count, layout, mosaic, [&](std::uint16_t* dst, std::size_t at, std::size_t n) {
        const std::uint8_t* src = bytes.data() + 2 * at;
        if (!swap) {
          std::memcpy(dst, src, n * 2);
          return;
        }
        // Puts the first byte in the high half, so the bytes 0x12 0x34 become 0x1234.
        for (std::size_t k = 0; k < n; ++k)
          dst[k] = static_cast<std::uint16_t>((std::uint16_t{src[2 * k]} << 8) | src[2 * k + 1]);
      });
    } else {
      // The decoder returns whole sample values, so the file's byte order plays no part in this
      // branch.
      auto samples = decode_lossless_jpeg(bytes, std::min<std::size_t>(per_tile, kDngMaxSamples));
      if (!samples) return thumb_fail(std::move(samples.error()));
      place_dng_tile(i, *samples, layout, mosaic);
    }
    ++done;
  }
}

// Goes by worker index, not by time: if workers 0 and 2 both fail, worker 0's error is returned.
// An empty entry is a worker that left no result.
std::expected<void, ThumbError> first_worker_failure(
    const std::vector<std::optional<ThumbResult<std::size_t>>>& workers) {
  for (const auto& w : workers) {
    if (!w) return std::unexpected(ThumbError::decode("DNG tile thread panicked"));
    if (!*w) return std::unexpected(w->error());
  }
  return {};
}

ThumbResult<Rgba8Image> decode_dng_raw(SourceReader& reader, const DecodeEnv& env) {
  auto parsed = parse_dng_raw(reader);
  if (!parsed) return thumb_fail(std::move(parsed.error()));
  CfaImage& im = parsed->image;
  const DngTileLayout& layout = parsed->layout;

  // Checked before the slot is taken and the file-sized buffer is allocated.
  if (auto failed = take_source_failure(reader); !failed) return thumb_fail(std::move(failed.error()));
  // Taken before the two large allocations, the file copy and the mosaic, and kept until the end
  // by moving it into the picture's hold. An early error return drops it with the local variable.
  LargeDecodeSlot slot(dng_gate_bytes(im.width, im.height, reader.file_size(), im.orientation));
  // Huge pages and no zero fill: the copy is as big as the mosaic.
  std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> file(reader.file_size());
  // Workers share this copy through a span and never touch the reader.
  if (auto read = read_embedded_jpeg_into(reader, 0, file); !read) return thumb_fail(std::move(read.error()));

  // Every tile's part of the mosaic is written by the worker that claims it.
  im.samples.resize(im.width * im.height);
  const MosaicTarget target{im.samples.data(), im.width, im.height};
  std::atomic<std::size_t> next_tile{0};
  const std::span<const std::uint8_t> bytes(file);
  const auto results = run_scoped_workers(env, parallel_workers(env), [&](unsigned) {
    return decode_dng_tile_worker(next_tile, layout, bytes, layout.tile_width, layout.tile_height, target);
  });
  file = {};
  // Has to be checked before rendering: a failed worker leaves its tile unwritten, and that part
  // of the mosaic has no defined values.
  if (auto failed = first_worker_failure(results); !failed) return thumb_fail(std::move(failed.error()));

  auto image = demosaic_cfa(im, env);
  if (!image) return thumb_fail(std::move(image.error()));
  // The mosaic goes before the picture is turned; the slot then counts the
  // picture, for as long as it lives.
  im.samples = {};
  image->hold = DecodeHold(std::move(slot));
  // The hold moves along with the picture, and the recount follows the turn so that it uses the
  // size of the final pixels.
  Rgba8Image upright = apply_exif_orientation(std::move(*image), im.orientation);
  upright.hold.recount(upright.pixels.size());
  return upright;
}

}  // namespace marlun::decode
