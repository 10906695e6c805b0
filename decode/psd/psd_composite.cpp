/*
 * Decodes the merged composite image of a PSD or PSB file into a reduced RGBA picture. The header
 * is checked, three length-prefixed sections are skipped, and a row table gives each needed row
 * its offset and length. The reduction chosen from the size completes the band plan; the bands sum
 * sampled pixels into one accumulator array, and to_rgba turns the sums into averages. Row counts
 * taken from the header are tested against the file length before the row tables are allocated.
 */
#include "decode/psd/psd_composite.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/scoped_workers.hpp"
#include "decode/psd/psd_bands.hpp"
#include "decode/psd/psd_header.hpp"

namespace marlun::decode {

namespace {

std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Grayscale, RGB, CMYK, Duotone; 0 for a mode we refuse.
std::uint32_t needed_channels(std::uint16_t mode) {
  switch (mode) {
    case 1:
    case 8:
      return 1;
    case 3:
      return 3;
    case 4:
      return 4;
    default:
      return 0;
  }
}

Rgba8Image to_rgba(const PsdBandPlan& plan, const PsdReduction& red, std::span<const std::uint32_t> acc,
                   std::span<const std::uint32_t> row_counts) {
  Rgba8Image img = Rgba8Image::blank(red.out_width, red.out_height);
  const std::uint32_t ch = plan.channels, f = red.factor;
  for (std::uint32_t i = 0; i < red.out_height; ++i) {
    const std::uint32_t rows = std::max<std::uint32_t>(row_counts[i], 1);
    const std::uint32_t* sums = acc.data() + std::size_t(i) * red.out_width * ch;
    std::uint8_t* out = img.pixels.data() + std::size_t(i) * img.stride();
    for (std::uint32_t j = 0; j < red.out_width; ++j, sums += ch, out += 4) {
      // n is the number of samples in this cell: sampled rows times the columns the block really
      // has. At width 10 and factor 4 the third cell has 2 columns, so 3 rows give n = 6. Adding n
      // / 2 rounds to nearest.
      const std::uint32_t n = rows * std::min(f, plan.width - j * f);
      std::array<std::uint32_t, 4> a{};
      for (std::uint32_t c = 0; c < ch; ++c) a[c] = (sums[c] + n / 2) / n;
      if (ch == 1) {
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(a[0]);
      } else if (ch == 3) {
        out[0] = static_cast<std::uint8_t>(a[0]);
        out[1] = static_cast<std::uint8_t>(a[1]);
        out[2] = static_cast<std::uint8_t>(a[2]);
      } else {
        // Stored CMYK is inverted: 255 is no ink.
        const std::uint32_t k = a[3];
        // The black channel scales each colour: 200 with black at 128 gives (25600 + 127) / 255 =
        // 100.
        for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((a[c] * k + 127) / 255);
      }
      out[3] = 255;
    }
  }
  return img;
}

}  // namespace

PsdReduction plan_psd_reduction(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  PsdReduction r;
  // Rounding down keeps the reduction from taking the longer side below the target: 4000 x 3000 at
  // 1024 gives factor 3 and 1334 x 1000. A max_side under 256 counts as 256.
  r.factor = std::max<std::uint32_t>(1, std::max(width, height) / std::max<std::uint32_t>(max_side, 256));
  while (std::uint64_t(ceil_div(width, r.factor)) * ceil_div(height, r.factor) > kPsdMaxOutputPixels) ++r.factor;
  r.out_width = ceil_div(width, r.factor);
  r.out_height = ceil_div(height, r.factor);
  // At most 3 rows of a block are used, set apart by step: factor 8 gives step 2 and rows 0, 2 and
  // 4.
  r.samples = std::min<std::uint32_t>(r.factor, 3);
  r.step = r.factor / r.samples;
  return r;
}

unsigned psd_band_threads(std::uint32_t width, std::uint32_t height, const DecodeEnv& env) {
  return std::uint64_t(width) * height < kPsdParallelPixels ? 1 : parallel_workers(env);
}

ThumbResult<Rgba8Image> decode_psd_composite(const std::filesystem::path& path, std::uint32_t max_side,
                                             const DecodeEnv& env) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  auto file = std::make_shared<FileReadAt>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  return decode_psd_composite_from(std::move(file), static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)),
                                   max_side, env);
}

ThumbResult<Rgba8Image> decode_psd_composite_from(std::shared_ptr<ReadAt> file, std::uint64_t file_size,
                                                  std::uint32_t max_side, const DecodeEnv& env) {
  std::array<std::uint8_t, kPsdHeaderBytes> head{};
  if (file_size < head.size() || !read_exact_at(*file, head, 0)) return psd_corrupt("header truncated");
  auto header = parse_psd_header(head);
  if (!header) return thumb_fail(header.error());
  const PsdHeader& h = *header;

  const std::uint32_t channels = needed_channels(h.color_mode);
  if (channels == 0) return thumb_fail(ThumbError::unsupported("PSD colour mode " + std::to_string(h.color_mode)));
  if (h.depth != 8 && h.depth != 16) return thumb_fail(ThumbError::unsupported("PSD depth " + std::to_string(h.depth)));
  if (h.channels < channels) return psd_corrupt("fewer channels than the colour mode needs");
  const std::uint32_t bytes_per_sample = h.depth / 8;

  PsdSectionReader reader(file, file_size, kPsdHeaderBytes);
  // Colour mode data, image resources, then layer and mask data. Just the third has an 8-byte
  // length in a PSB.
  for (int section = 0; section < 3; ++section) {
    std::uint64_t len = 0;
    if (section == 2 && h.is_psb) {
      auto v = reader.read_u64();
      if (!v) return thumb_fail(v.error());
      len = *v;
    } else {
      auto v = reader.read_u32();
      if (!v) return thumb_fail(v.error());
      len = *v;
    }
    if (auto s = reader.skip(len); !s) return thumb_fail(s.error());
  }
  auto compression = reader.read_u16();
  if (!compression) return thumb_fail(compression.error());

  const std::uint64_t rows = std::uint64_t(h.channels) * h.height;
  const std::uint64_t row_bytes = std::uint64_t(h.width) * bytes_per_sample;
  const std::uint64_t needed_rows = std::uint64_t(channels) * h.height;
  std::vector<std::uint64_t> stored_lengths;
  if (*compression == 0) {
    if (rows * row_bytes > file_size) return psd_corrupt("raw image data larger than the file");
  } else if (*compression == 1) {
    // Each row has a 2-byte count, 4 in a PSB. The test comes before the reserve, so the memory
    // asked for is bounded by the file length.
    if (rows * (h.is_psb ? 4 : 2) > file_size) return psd_corrupt("RLE table larger than the file");
    stored_lengths.reserve(static_cast<std::size_t>(needed_rows));
    // The counts of all channels precede the data, so those of extra channels, such as alpha, are
    // read through to reach the first row but not kept.
    for (std::uint64_t r = 0; r < rows; ++r) {
      std::uint64_t len = 0;
      if (h.is_psb) {
        auto v = reader.read_u32();
        if (!v) return thumb_fail(v.error());
        len = *v;
      } else {
        auto v = reader.read_u16();
        if (!v) return thumb_fail(v.error());
        len = *v;
      }
      if (r < needed_rows) stored_lengths.push_back(len);
    }
  } else {
    return thumb_fail(ThumbError::unsupported("PSD composite compression " + std::to_string(*compression)));
  }

  const PsdReduction red = plan_psd_reduction(h.width, h.height, max_side);
  PsdBandPlan plan;
  plan.width = h.width;
  plan.height = h.height;
  plan.out_width = red.out_width;
  plan.channels = channels;
  plan.factor = red.factor;
  plan.step = red.step;
  plan.samples = red.samples;
  plan.bytes_per_sample = bytes_per_sample;
  plan.rle = *compression == 1;
  plan.file = file;
  plan.file_size = file_size;

  plan.rows.resize(static_cast<std::size_t>(needed_rows));
  std::uint64_t offset = reader.position();
  for (std::size_t r = 0; r < plan.rows.size(); ++r) {
    const std::uint64_t len = plan.rle ? stored_lengths[r] : row_bytes;
    // Caps the buffer a band allocates for one packed row: a row of 100 bytes may take up to 328.
    if (plan.rle && len > 2 * row_bytes + 128) return psd_corrupt("RLE row byte count out of range");
    plan.rows[r] = {offset, len};
    offset += len;
  }
  // offset is now the end of the last needed row, so the rows the bands will read lie within
  // file_size.
  if (offset > file_size) return psd_corrupt("image data truncated");
  stored_lengths = {};

  const std::uint64_t acc_len = std::uint64_t(red.out_width) * red.out_height * channels;
  // Taken before the sums are allocated, for 4 bytes each; as it is declared first, it is released
  // after they are freed.
  LargeDecodeSlot slot(acc_len * 4);
  std::vector<std::uint32_t> acc(static_cast<std::size_t>(acc_len));

  std::vector<std::uint32_t> row_counts(red.out_height);
  // A short last block has fewer sampled rows: height 10 at factor 4 gives 3, 3 and 2. Dividing by
  // 3 there would darken the bottom edge.
  for (std::uint32_t y = 0; y < h.height; ++y)
    if (psd_row_is_sampled(y, red.factor, red.step, red.samples)) ++row_counts[y / red.factor];
  plan.column_offsets.resize(h.width);
  // Worked out once so the bands need no division per pixel: in RGB at factor 4, column 9 goes to
  // offset 6.
  for (std::uint32_t x = 0; x < h.width; ++x) plan.column_offsets[x] = (x / red.factor) * channels;

  const unsigned threads = psd_band_threads(h.width, h.height, env);
  // Rounded up, so there are no more bands than threads: 1001 rows on 8 threads give 126 per band
  // and 119 in the last.
  const std::uint32_t rows_per_band = std::max<std::uint32_t>(1, ceil_div(red.out_height, threads));
  BandWorkers workers(env);
  auto results = run_psd_bands(plan, rows_per_band, acc, workers.get());

  // An io failure (the file itself went bad) outranks what the other bands found.
  const ThumbError* first_other = nullptr;
  // Results come in band order, so the error chosen does not depend on which thread ended first.
  for (const auto& r : results) {
    if (r) continue;
    if (r.error().is(ThumbError::Kind::Io)) return thumb_fail(r.error());
    if (first_other == nullptr) first_other = &r.error();
  }
  if (first_other != nullptr) return thumb_fail(*first_other);

  return to_rgba(plan, red, acc, row_counts);
}

}  // namespace marlun::decode
