/*
 * Turns one restart-marked JPEG into strips that decode independently, and falls back to a whole
 * decode when that does not work out. decode_jpeg_parallel checks the size and thread count, then
 * decode_jpeg_strips has plan_strips parse the header, find the markers and choose the cuts. The
 * strip threads share one StripDecode: an atomic counter hands out strips, and each strip writes
 * its own rows of the image, so the pixels need no lock. Only after the threads finish are the
 * slots and row counts checked, and a single failed strip discards the whole image.
 */
#include "decode/jpeg/jpeg_strips.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "decode/io/scoped_workers.hpp"
#include "decode/jpeg/jpeg_markers.hpp"

namespace marlun::decode {
namespace {

// A limit on FF bytes summed over the whole header, including the one that opens each marker, not
// on a single run of fill.
constexpr unsigned kMaxFillBytes = 1024;

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

bool refused_marker(std::uint8_t code) {
  // Progressive, lossless, hierarchical and arithmetic frames, and markers
  // that have no place among the header segments.
  switch (code) {
    case 0x01:
    case 0xC2:
    case 0xC3:
    case 0xC5:
    case 0xC6:
    case 0xC7:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xCD:
    case 0xCE:
    case 0xCF:
    case 0xD8:
    case 0xD9:
      return true;
    default:
      return code >= 0xD0 && code <= 0xD7;
  }
}

// Compressed bytes between two boundaries, used only to rank strips. Offsets that do not ascend
// give 0 instead of wrapping around.
std::size_t strip_span(const StripPlan& plan, std::size_t i) {
  const std::size_t a = plan.boundaries[i].offset;
  const std::size_t b = plan.boundaries[i + 1].offset;
  return b > a ? b - a : 0;
}

// Decodes strip i into its rows of the image; false on any failure.
bool decode_strip(StripDecode& work, std::size_t i) {
  auto job = strip_job(work.plan, work.file, i);
  if (!job) return false;
  const unsigned d = work.denominator;
  const std::uint32_t width = std::uint32_t(ceil_div(work.plan.header.width, d));
  const std::size_t stride = std::size_t(width) * 4;
  // Strips start on MCU rows, which are multiples of 8 pixels, so a denominator of 1, 2, 4 or 8
  // divides evenly. A strip at pixel row 768 with 232 rows left, decoded at 1/8, fills output rows
  // 96 to 124.
  const std::size_t first_row = job->first_pixel_row / d;
  const auto rows = std::uint32_t(ceil_div(job->pixel_height, d));
  // An uneven start would shift the strip against its neighbours, and rows past the end of dest
  // would make the subspan below invalid.
  if (job->first_pixel_row % d != 0 || (first_row + rows) * stride > work.dest.size()) return false;
  static constexpr std::uint8_t kEnd[2] = {0xFF, 0xD9};
  // The end marker is a piece of its own, so the compressed bytes are passed straight from the
  // file without being copied to append it.
  const std::span<const std::uint8_t> pieces[3] = {job->header, job->data, kEnd};
  return detail::decode_jpeg_into(pieces, d, true, work.fast_dct, width, rows,
                                  work.dest.subspan(first_row * stride, rows * stride), work.cut_short)
      .has_value();
}

}  // namespace

// Walks the segments from SOI to the first SOS, copying those a strip needs into h.bytes. Every
// length is checked against the file before its payload is read. Success needs a frame header,
// non-zero dimensions and a restart interval before SOS; running out of bytes gives nothing.
std::optional<StripHeader> parse_strip_header(std::span<const std::uint8_t> file) {
  const std::size_t n = file.size();
  if (n < 2 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  StripHeader h;
  h.bytes = {0xFF, 0xD8};
  bool frame = false;
  unsigned ff_count = 0;
  std::size_t p = 2;
  for (;;) {
    if (p + 1 >= n || file[p] != 0xFF) return std::nullopt;
    ++ff_count;
    std::size_t q = p + 1;  // the marker code, after any fill bytes
    while (file[q] == 0xFF) {
      if (ff_count >= kMaxFillBytes) return std::nullopt;
      ++ff_count;
      if (++q >= n) return std::nullopt;
    }
    const std::uint8_t code = file[q];
    if (ff_count >= kMaxFillBytes && code != 0xDA) return std::nullopt;
    if (q + 2 >= n) return std::nullopt;
    // The length counts its own two bytes, so anything below 2 is malformed, and the next marker
    // begins at q + 1 + len.
    const std::size_t len = be16(file, q + 1);
    if (len < 2 || q + 1 + len > n) return std::nullopt;
    const auto segment = file.subspan(q + 1, len);  // length bytes and payload
    auto copy = [&] {
      h.bytes.push_back(0xFF);
      h.bytes.push_back(code);
      h.bytes.insert(h.bytes.end(), segment.begin(), segment.end());
    };
    if (refused_marker(code)) return std::nullopt;
    if (code == 0xC0 || code == 0xC1) {
      if (len < 8 || segment[2] != 8) return std::nullopt;
      h.height = std::uint16_t(be16(segment, 3));
      h.width = std::uint16_t(be16(segment, 5));
      h.components = segment[7];
      h.hmax = h.vmax = 1;
      if (h.components > 0) {
        // Each component takes three bytes after the first eight of the segment, so the last
        // sampling byte read is at index 3 × components + 6.
        if (len < 3 * std::size_t(h.components) + 7) return std::nullopt;
        for (std::size_t c = 0; c < h.components; ++c) {
          const std::uint8_t sampling = segment[8 + 3 * c + 1];
          // The high nibble is the horizontal factor and the low nibble the vertical one; the
          // largest of each sets the MCU size. A sampling byte of 0x22 gives 2 × 2, hence MCUs of
          // 16 × 16 pixels.
          h.hmax = std::max<std::uint8_t>(h.hmax, sampling >> 4);
          h.vmax = std::max<std::uint8_t>(h.vmax, sampling & 0x0F);
        }
      }
      // Must be taken before copy() appends the segment: FF, the code, two length bytes and the
      // precision byte come first, which puts the height 5 bytes on. strip_job overwrites it
      // there.
      h.height_field = h.bytes.size() + 5;
      frame = true;
      copy();
    } else if (code == 0xDD) {
      if (len < 4) return std::nullopt;
      h.restart_interval = std::uint16_t(be16(segment, 2));
      copy();
    } else if (code == 0xDA) {
      // The scan must carry as many components as the frame. A file that spreads its components
      // over several scans cannot be cut, because each strip would need bytes from every scan.
      if (!frame || len == 2 || segment[2] != h.components || h.height == 0 || h.width == 0 || h.restart_interval == 0)
        return std::nullopt;
      copy();
      h.data_start = q + 1 + len;
      return h;
    } else if (!((code >= 0xE1 && code <= 0xED) || code == 0xEF)) {
      // Tables, comments, APP0 and APP14 are kept; the last two can affect how colours are read.
      // Other metadata is left out because this header is duplicated for every strip.
      copy();
    }
    p = q + 1 + len;
  }
}

// Lists the restart markers of one chunk in file order, stopping at the end marker or at a marker
// that cannot occur in a single scan. FF 00 is a stuffed data byte and is stepped over.
MarkerScan scan_restart_markers(std::span<const std::uint8_t> file, std::size_t first, std::size_t end) {
  const std::size_t n = file.size();
  end = std::min(end, n);
  MarkerScan out;
  std::size_t p = first;
  // If the byte before the chunk is FF, the previous chunk has already read past its end to finish
  // that marker. With a cut between FF and D3, the first chunk records the marker and this one
  // starts after D3, so it is counted once.
  if (p > 0 && p <= n && file[p - 1] == 0xFF) {
    while (p < n && file[p] == 0xFF) ++p;
    ++p;
  }
  const std::uint8_t* base = file.data();
  while (p < end) {
    const void* hit = std::memchr(base + p, 0xFF, end - p);
    if (hit == nullptr) break;
    const std::size_t f = std::size_t(static_cast<const std::uint8_t*>(hit) - base);
    std::size_t q = f + 1;
    while (q < n && file[q] == 0xFF) ++q;
    if (q >= n) {
      out.outcome = ScanOutcome::Invalid;
      return out;
    }
    const std::uint8_t b = file[q];
    if (b == 0xD9) {
      out.outcome = ScanOutcome::EndOfImage;
      out.end_of_image = f;
      return out;
    }
    if (b >= 0xD0 && b <= 0xD7) {
      // `at` is the first FF of the run and `after` follows the code, so fill bytes belong to
      // neither the strip before nor the strip after.
      out.markers.push_back({f, q + 1});
    } else if (b != 0x00) {
      out.outcome = ScanOutcome::Invalid;
      return out;
    }
    p = q + 1;
  }
  out.outcome = ScanOutcome::ChunkEnd;
  return out;
}

std::uint32_t strip_alignment_rows(std::uint32_t restart_interval, std::uint32_t mcus_per_row) {
  const std::uint64_t m = std::max<std::uint32_t>(mcus_per_row, 1);
  // Restart numbers cycle through eight values, and a strip decoded alone must see RST0 first.
  // With 4 MCUs per interval and 6 per row, lcm(32, 6) = 96 MCUs, which is 16 rows. The maximum
  // with 1 keeps the division defined.
  return std::uint32_t(std::lcm(8 * std::uint64_t{restart_interval}, m) / m);
}

std::optional<StripPlan> plan_strips(std::span<const std::uint8_t> file, unsigned workers, Workers& threads) {
  const unsigned t = std::max(workers, 1u);
  auto header = parse_strip_header(file);
  if (!header) return std::nullopt;
  const StripHeader& h = *header;
  if (std::uint64_t{h.width} * h.height > kJpegMaxPixels) return std::nullopt;

  const std::uint64_t mcu_w = 8 * std::uint64_t{h.hmax};
  const std::uint64_t mcu_h = 8 * std::uint64_t{h.vmax};
  const std::uint64_t m = ceil_div(h.width, mcu_w);
  const std::uint64_t y = ceil_div(h.height, mcu_h);
  const std::uint64_t r = h.restart_interval;
  const std::uint64_t intervals = ceil_div(m * y, r);

  // Each thread scans its share of the entropy-coded data.
  const std::size_t start = h.data_start;
  const std::size_t n = file.size() - start;
  // Rounded up so t chunks cover everything, with both ends clamped to n. For 5 bytes and 4
  // threads the chunks hold 2, 2, 1 and 0 bytes.
  const std::size_t chunk = std::max<std::size_t>(ceil_div(n, t), 1);
  auto scans = run_scoped_workers(threads, t, [&](unsigned k) {
    return scan_restart_markers(file, start + std::min(k * chunk, n), start + std::min((k + 1) * chunk, n));
  });
  StripPlan plan;
  bool ended = false;
  // Chunks are joined in file order, which keeps the markers ascending. The loop stops at the
  // first end marker, so whatever later chunks found in trailing bytes has no influence.
  for (auto& scan : scans) {
    if (!scan) return std::nullopt;
    plan.markers.insert(plan.markers.end(), scan->markers.begin(), scan->markers.end());
    if (scan->outcome == ScanOutcome::ChunkEnd) continue;
    if (scan->outcome == ScanOutcome::Invalid) return std::nullopt;
    plan.data_end = scan->end_of_image;
    ended = true;
    break;
  }
  // A marker stands between each two intervals, so 24 intervals need exactly 23. With any other
  // count, a marker's index would no longer tell which MCU follows it, and the cuts would land on
  // the wrong rows.
  if (!ended || plan.markers.size() + 1 != intervals) return std::nullopt;

  const std::uint64_t unit = strip_alignment_rows(h.restart_interval, std::uint32_t(m));
  const std::uint64_t units = ceil_div(y, unit);
  std::vector<StripBoundary> all;
  all.reserve(units + 1);
  for (std::uint64_t a = 0; a <= units; ++a) {
    const std::uint64_t row = std::min(a * unit, y);
    std::size_t offset = start;
    if (row * m >= r) {
      // Converts an MCU row into the marker that precedes it. With 6 MCUs per row and an interval
      // of 4, row 16 follows 96 MCUs or 24 intervals, so its data begins after marker index 23.
      const std::uint64_t marker = row * m / r - 1;
      offset = marker < plan.markers.size() ? plan.markers[marker].after : plan.data_end;
    }
    all.push_back({std::uint32_t(row), offset});
  }

  // Strips of nearly equal compressed size, at most two per thread.
  const std::uint64_t wanted_strips = std::min<std::uint64_t>(units, 2 * std::uint64_t{t});
  if (wanted_strips < 2) return std::nullopt;
  const std::uint64_t span = std::max<std::uint64_t>(plan.data_end - start, 1);
  std::vector<std::size_t> chosen{0};
  for (std::uint64_t l = 1; l < wanted_strips; ++l) {
    // Aims each cut at an equal share of the bytes and takes the first unused boundary at or past
    // it. For 800 bytes and 4 strips the aims are 200, 400 and 600; an aim with no boundary left
    // is dropped, leaving fewer strips.
    const std::uint64_t wanted = start + span * l / wanted_strips;
    for (std::size_t j = chosen.back() + 1; j < units; ++j) {
      if (all[j].offset >= wanted) {
        chosen.push_back(j);
        break;
      }
    }
  }
  chosen.push_back(units);
  if (chosen.size() < 3) return std::nullopt;

  // `h` refers to the header moved from here, so it must not be read after this line.
  plan.header = std::move(*header);
  plan.mcus_per_row = std::uint32_t(m);
  plan.mcu_rows = std::uint32_t(y);
  plan.mcu_height = std::uint32_t(mcu_h);
  for (std::size_t j : chosen) plan.boundaries.push_back(all[j]);
  return plan;
}

// Cuts strip data and patches a copy of the header. `data` views the file, so the file must
// outlive the job.
std::optional<StripJob> strip_job(const StripPlan& plan, std::span<const std::uint8_t> file, std::size_t strip) {
  if (strip + 1 >= plan.boundaries.size()) return std::nullopt;
  const StripBoundary& first = plan.boundaries[strip];
  const StripBoundary& last = plan.boundaries[strip + 1];
  const std::uint64_t mcu_h = plan.mcu_height;
  std::size_t end = 0;
  std::uint64_t height = 0;
  // The bottom strip takes the pixels that remain, since the last MCU row may be partly filled:
  // height 1000 with 16-pixel MCUs and a start at row 48 leaves 1000 - 768 = 232.
  if (last.row == plan.mcu_rows) {
    end = plan.data_end;
    const std::uint64_t above = first.row * mcu_h;
    if (above >= plan.header.height) return std::nullopt;
    height = plan.header.height - above;
  } else {
    const std::uint64_t marker = std::uint64_t{last.row} * plan.mcus_per_row / plan.header.restart_interval;
    if (marker == 0 || marker - 1 >= plan.markers.size()) return std::nullopt;
    // Ends before the restart marker that closes the strip; the strip's own end marker takes its
    // place.
    end = plan.markers[marker - 1].at;
    height = (std::uint64_t{last.row} - first.row) * mcu_h;
  }
  if (end < first.offset || end > file.size() || height == 0 || height > 65535) return std::nullopt;
  StripJob job;
  job.header = plan.header.bytes;
  job.header[plan.header.height_field] = std::uint8_t(height >> 8);
  job.header[plan.header.height_field + 1] = std::uint8_t(height);
  job.data = file.subspan(first.offset, end - first.offset);
  job.first_pixel_row = std::uint32_t(first.row * mcu_h);
  job.pixel_height = std::uint32_t(height);
  return job;
}

bool cmp_strip_span(const StripPlan& plan, std::size_t a, std::size_t b) {
  return strip_span(plan, a) > strip_span(plan, b);
}

void decode_strip_worker(StripDecode& work) {
  for (;;) {
    // Each fetch_add yields a different position, so no strip is taken twice. The counter may run
    // past the end, once for each thread that finds nothing left.
    const std::size_t at = work.next.fetch_add(1);
    if (at >= work.order.size()) return;
    const std::size_t i = work.order[at];
    const bool ok = decode_strip(work, i);
    std::lock_guard lock(work.slots[i].mutex);
    work.slots[i].decoded = ok;
  }
}

StripDecode::StripDecode(const StripPlan& p, std::span<const std::uint8_t> f, unsigned d, bool fast,
                         std::span<std::uint8_t> out, JpegCutShort cut)
    : plan(p), file(f), denominator(d), fast_dct(fast), cut_short(cut), dest(out), slots(p.strips()) {
  // Starting the largest strips first leaves short ones to even out the threads' finishing times.
  // The object keeps references to the plan, file and dest, which must all outlive it.
  order.resize(p.strips());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cmp_strip_span(plan, a, b); });
}

std::optional<Rgba8Image> decode_jpeg_strips(std::span<const std::uint8_t> file, std::uint32_t target, bool fast,
                                             unsigned workers, Workers& threads, JpegCutShort cut_short) {
  const unsigned t = std::max(workers, 1u);
  auto plan = plan_strips(file, t, threads);
  if (!plan) return std::nullopt;
  const StripHeader& h = plan->header;
  const unsigned d = jpeg_scale_denominator(std::max<std::uint32_t>(h.width, h.height), target);
  // The pixels hold nothing meaningful until the strips write them, so the image may be returned
  // only after the checks below.
  Rgba8Image out = Rgba8Image::unfilled(std::uint32_t(ceil_div(h.width, d)), std::uint32_t(ceil_div(h.height, d)));
  StripDecode work(*plan, file, d, fast, out.pixels, cut_short);
  const auto strip_threads = unsigned(std::min<std::size_t>(t, plan->strips()));
  const auto done = run_scoped_workers(threads, strip_threads, [&](unsigned) {
    decode_strip_worker(work);
    return true;
  });
  for (const auto& worker : done)
    if (!worker) return std::nullopt;
  // Every row must come from exactly one strip, top to bottom.
  std::uint64_t rows = 0;
  for (std::size_t i = 0; i < plan->strips(); ++i) {
    std::lock_guard lock(work.slots[i].mutex);
    // A slot left empty, because no thread finished that strip, counts as a failure just like
    // false.
    if (work.slots[i].decoded != true) return std::nullopt;
    const auto job = strip_job(*plan, file, i);
    if (!job || job->first_pixel_row / d != rows) return std::nullopt;
    rows += ceil_div(job->pixel_height, d);
  }
  if (rows != out.height) return std::nullopt;
  return out;
}

ThumbResult<Rgba8Image> decode_jpeg_parallel(std::span<const std::uint8_t> file, std::uint32_t target, bool fast,
                                             const DecodeEnv& env, JpegCutShort cut_short) {
  const unsigned t = parallel_workers(env);
  // The size test comes first, so the two signature bytes are known to exist when they are read.
  if (file.size() >= kStripDecodeMinBytes && t >= 2 && file[0] == 0xFF && file[1] == 0xD8) {
    try {
      BandWorkers threads(env);
      if (auto image = decode_jpeg_strips(file, target, fast, t, threads.get(), cut_short)) return std::move(*image);
    } catch (const std::exception&) {
      // A buffer that could not be had: the whole decode below answers.
    }
  }
  return decode_jpeg_scaled(file, target, std::nullopt, fast, fast, cut_short);
}

}  // namespace marlun::decode
