/*
 * Reads stored PSD channel rows, unpacks them and adds the sampled ones into sums, split into
 * bands that can run at once. run_psd_bands cuts the accumulators into slices that do not overlap
 * and hands each to decode_psd_band, which sets up its own PsdSectionReader per channel at the
 * offset the plan gives. The plan must be complete before the bands start and is not changed by
 * them, so the sums need no lock.
 */
#include "decode/psd/psd_bands.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "decode/io/scoped_workers.hpp"
#include "decode/io/source_stream.hpp"

namespace marlun::decode {

std::unexpected<ThumbError> psd_corrupt(const char* reason) {
  return thumb_fail(ThumbError::corrupt(std::string("PSD: ") + reason));
}

std::expected<void, ThumbError> PsdSectionReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    if (cursor_ == filled_) {
      if (file_pos_ >= file_size_) return psd_corrupt("image data truncated");
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(file_size_ - file_pos_, kPsdReadBuffer));
      buffer_.resize(len);
      // The buffer is empty until the read succeeds, so a failure leaves no stale bytes behind.
      filled_ = 0;
      cursor_ = 0;
      if (auto read = read_exact_at(*file_, buffer_, file_pos_); !read) return thumb_fail(ThumbError::io(read.error()));
      // file_pos_ marks the end of the buffered bytes, not the caller's place; position() takes
      // the unread part off again.
      file_pos_ += len;
      filled_ = len;
    }
    const std::size_t n = std::min(filled_ - cursor_, out.size());
    std::memcpy(out.data(), buffer_.data() + cursor_, n);
    cursor_ += n;
    out = out.subspan(n);
  }
  return {};
}

std::expected<void, ThumbError> PsdSectionReader::skip(std::uint64_t n) {
  const std::uint64_t buffered = filled_ - cursor_;
  if (n <= buffered) {
    cursor_ += static_cast<std::size_t>(n);
    return {};
  }
  // Only the part beyond the buffer moves file_pos_, and nothing is read: with 100 bytes buffered,
  // a skip of 250 moves it by 150. A skip past the end fails before anything changes.
  const std::uint64_t beyond = n - buffered;
  const std::uint64_t left = file_size_ > file_pos_ ? file_size_ - file_pos_ : 0;
  if (beyond > left) return psd_corrupt("section runs past the end of the file");
  file_pos_ += beyond;
  filled_ = 0;
  cursor_ = 0;
  return {};
}

ThumbResult<std::uint16_t> PsdSectionReader::read_u16() {
  std::uint8_t b[2];
  if (auto r = read_exact(b); !r) return thumb_fail(r.error());
  return load_u16(b, false);
}

ThumbResult<std::uint32_t> PsdSectionReader::read_u32() {
  std::uint8_t b[4];
  if (auto r = read_exact(b); !r) return thumb_fail(r.error());
  return load_u32(b, false);
}

ThumbResult<std::uint64_t> PsdSectionReader::read_u64() {
  std::uint8_t b[8];
  if (auto r = read_exact(b); !r) return thumb_fail(r.error());
  return load_u64(b, false);
}

std::expected<void, ThumbError> unpack_rle_row(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  const std::size_t p = in.size(), h = out.size();
  std::size_t i = 0, q = 0;
  while (q < h) {
    if (i >= p) return psd_corrupt("RLE row too short");
    // Read as signed, the lead byte picks the case: 0 to 127 copies the next b + 1 bytes, -1 to
    // -127 repeats one byte 1 - b times, and -128 writes nothing. So FE 07 is -2 and writes 7
    // three times.
    const int b = static_cast<std::int8_t>(in[i]);
    if (b >= 0) {
      const std::size_t len = std::size_t(b) + 1;
      if (i + len + 1 > p) return psd_corrupt("RLE literal past row end");
      if (q + len > h) return psd_corrupt("RLE row too long");
      std::memcpy(out.data() + q, in.data() + i + 1, len);
      i += len + 1;
      q += len;
    } else if (b == -128) {
      i += 1;
    } else {
      const std::size_t len = std::size_t(1 - b);
      if (i + 1 >= p) return psd_corrupt("RLE run past row end");
      if (q + len > h) return psd_corrupt("RLE row too long");
      std::memset(out.data() + q, in[i + 1], len);
      i += 2;
      q += len;
    }
  }
  return {};
}

std::expected<void, ThumbError> decode_psd_band(const PsdBandPlan& plan, std::uint32_t k, std::uint32_t rows_per_band,
                                                std::span<std::uint32_t> acc) {
  const std::size_t out_row = std::size_t(plan.out_width) * plan.channels;
  if (out_row == 0) return {};
  const std::uint64_t rows_in_band = acc.size() / out_row;
  const std::uint64_t first_out = std::uint64_t(k) * rows_per_band;
  const std::uint64_t first_src = first_out * plan.factor;
  // The last block may be short, so the end is held to the source height. Band 1 of 125 rows at
  // factor 4 covers output rows 125 to 249 and source rows 500 to 999.
  const std::uint64_t end_src = std::min<std::uint64_t>((first_out + rows_in_band) * plan.factor, plan.height);
  if (first_src >= end_src) return {};

  const std::size_t row_bytes = plan.row_bytes();
  std::vector<std::uint8_t> row(row_bytes);
  std::vector<std::uint8_t> stored;
  for (std::uint32_t c = 0; c < plan.channels; ++c) {
    const std::size_t base = std::size_t(c) * plan.height;
    // Channels are stored one after another, not interleaved, so each needs its own start. Within
    // a channel the reader only goes forward.
    PsdSectionReader reader(plan.file, plan.file_size, plan.rows[base + first_src].offset);
    for (std::uint64_t y = first_src; y < end_src; ++y) {
      const std::uint64_t len = plan.rows[base + y].length;
      if (!psd_row_is_sampled(static_cast<std::uint32_t>(y), plan.factor, plan.step, plan.samples)) {
        if (auto r = reader.skip(len); !r) return r;
        continue;
      }
      if (plan.rle) {
        if (stored.size() < len) stored.resize(static_cast<std::size_t>(len));
        const std::span<std::uint8_t> bytes(stored.data(), static_cast<std::size_t>(len));
        // All len bytes are consumed even if the row unpacks from fewer, which keeps the reader at
        // the start of the next row.
        if (auto r = reader.read_exact(bytes); !r) return r;
        if (auto r = unpack_rle_row(bytes, row); !r) return r;
      } else if (auto r = reader.read_exact(row); !r) {
        return r;
      }
      // acc starts at this band's first output row, hence the - first_out: with factor 4 and
      // first_out 125, source row 502 adds to row 0 of the slice.
      std::uint32_t* out = acc.data() + (y / plan.factor - first_out) * out_row + c;
      const std::uint8_t* src = row.data();
      const std::size_t stride = plan.bytes_per_sample;  // the high byte of a 16-bit sample comes first
      // Rows are sampled but columns are not: every source column adds to its cell.
      for (std::uint32_t x = 0; x < plan.width; ++x) out[plan.column_offsets[x]] += src[std::size_t(x) * stride];
    }
  }
  return {};
}

std::vector<std::expected<void, ThumbError>> run_psd_bands(const PsdBandPlan& plan, std::uint32_t rows_per_band,
                                                           std::span<std::uint32_t> acc, Workers& threads) {
  rows_per_band = std::max<std::uint32_t>(rows_per_band, 1);
  const std::size_t chunk = std::size_t(rows_per_band) * plan.out_width * plan.channels;
  // Rounded up, so a shorter last slice gets a band too. A zero chunk means no output, and its one
  // band returns at once.
  const std::size_t bands = chunk == 0 ? 1 : std::max<std::size_t>(1, (acc.size() + chunk - 1) / chunk);
  auto results = run_scoped_workers(threads, static_cast<unsigned>(bands), [&](unsigned k) {
    const std::size_t start = std::min(acc.size(), std::size_t(k) * chunk);
    const std::size_t len = std::min(chunk, acc.size() - start);
    return decode_psd_band(plan, k, rows_per_band, acc.subspan(start, len));
  });
  std::vector<std::expected<void, ThumbError>> out;
  out.reserve(results.size());
  for (auto& r : results) {
    if (r)
      out.push_back(std::move(*r));
    else
      out.push_back(thumb_fail(ThumbError::decode("PSD band thread panicked")));
  }
  return out;
}

}  // namespace marlun::decode
