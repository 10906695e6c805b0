/*
 * Splits a shoot into segments wherever the pause between two neighbouring capture times is long
 * enough, and counts files per segment. Capture times are shifted by the clock offset before they
 * meet a segment start, so both lie on the same time line. Lookups rely on segments sorted by
 * start, the order that normalize_segments produces. Sums that overflow are held at the ends of
 * the 64-bit range instead of wrapping round.
 */
#include "ingest/segments/segments.hpp"

#include <algorithm>
#include <numeric>

#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"

namespace marlun::ingest {

namespace {

// Depends on the numeric order of CardFileKind: a new value placed among the first two would
// change which files are counted.
bool takes_part(const CardFile& f) { return static_cast<int>(f.kind) < 2; }

std::int64_t offset_ms(std::int64_t clock_offset_s) {
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(clock_offset_s, 1000, &ms)) return clock_offset_s < 0 ? INT64_MIN : INT64_MAX;
  return ms;
}

std::int64_t file_time(const CardFile& f, std::int64_t offset) {
  std::int64_t t = 0;
  // A sum overflows only when both terms have the same sign, so the sign of the offset tells which
  // end was passed.
  if (__builtin_add_overflow(f.capturedMs, offset, &t)) return offset < 0 ? INT64_MIN : INT64_MAX;
  return t;
}

}  // namespace

std::string default_segment_name(std::size_t index) {
  switch (index) {
    case 0:
      return "Gia tiên";
    case 1:
      return "Rước dâu";
    case 2:
      return "Lễ";
    case 3:
      return "Tiệc";
    default:
      return "Đoạn " + std::to_string(index + 1);
  }
}

std::vector<SegmentDef> suggest_segments(const CardScan& scan, std::int64_t clock_offset_s, std::uint32_t gap_min) {
  const std::int64_t offset = offset_ms(clock_offset_s);
  std::vector<std::int64_t> times;
  for (const CardFile& f : scan.files)
    if (takes_part(f)) times.push_back(file_time(f, offset));
  std::vector<SegmentDef> out;
  if (times.empty()) return out;
  sort_ids_unstable(times);
  // A gap_min of 0 counts as one minute. With 30, the gap is 1800000 ms, and a pause of exactly
  // that length does not start a new segment.
  const std::int64_t gap = static_cast<std::int64_t>(gap_min == 0 ? 1 : gap_min) * 60000;
  out.push_back({times[0], default_segment_name(0)});
  for (std::size_t i = 1; i < times.size(); ++i) {
    // Compared as a difference so times near the ends of the range cannot overflow.
    if (static_cast<__int128>(times[i]) - times[i - 1] > gap)
      out.push_back({times[i], default_segment_name(out.size())});
  }
  return out;
}

std::optional<std::size_t> segment_index_of(const std::vector<SegmentDef>& sorted, std::int64_t t) {
  if (sorted.empty()) return std::nullopt;
  // This finds the first start after t, and the segment before it holds t. With starts 100 and
  // 200, t = 150 gives 0, t = 200 gives 1, and t = 50 falls back to 0.
  auto it = std::upper_bound(sorted.begin(), sorted.end(), t,
                             [](std::int64_t v, const SegmentDef& s) { return v < s.startMs; });
  if (it == sorted.begin()) return 0;
  return static_cast<std::size_t>(it - sorted.begin() - 1);
}

std::vector<SegmentSummary> assign_segments(const CardScan& scan, std::int64_t clock_offset_s,
                                            const std::vector<SegmentDef>& segments) {
  std::vector<SegmentSummary> out;
  out.reserve(segments.size());
  for (const SegmentDef& s : segments) out.push_back({s.name, s.startMs, s.startMs, 0});
  if (out.empty()) return out;
  const std::int64_t offset = offset_ms(clock_offset_s);
  for (const CardFile& f : scan.files) {
    if (!takes_part(f)) continue;
    const std::int64_t t = file_time(f, offset);
    // The index always exists because an empty list has returned above. A file older than every
    // segment lands in the first one and pulls its startMs back.
    SegmentSummary& s = out[*segment_index_of(segments, t)];
    ++s.count;
    s.startMs = std::min(s.startMs, t);
    s.endMs = std::max(s.endMs, t);
  }
  return out;
}

std::vector<SegmentDef> normalize_segments(std::vector<SegmentDef> segments) {
  std::stable_sort(segments.begin(), segments.end(),
                   [](const SegmentDef& a, const SegmentDef& b) { return a.startMs < b.startMs; });
  // Of several segments with the same start, the one given first survives, which is why the sort
  // has to be stable.
  segments.erase(std::unique(segments.begin(), segments.end(),
                             [](const SegmentDef& a, const SegmentDef& b) { return a.startMs == b.startMs; }),
                 segments.end());
  // Naming comes after duplicates are gone, so a default name matches the final position: a blank
  // second segment becomes "Rước dâu".
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string name(trim_unicode_white_space(segments[i].name));
    segments[i].name = name.empty() ? default_segment_name(i) : std::move(name);
  }
  return segments;
}

std::vector<std::size_t> burst_order(const std::vector<CardFile>& photos) {
  std::vector<std::size_t> order(photos.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return photos[a].capturedMs < photos[b].capturedMs; });
  return order;
}

}  // namespace marlun::ingest
