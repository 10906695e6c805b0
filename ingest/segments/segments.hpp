#pragma once
// Event segments of a shoot: proposed from the gaps between capture times,
// counted, and brought into order with names; and the capture-time order in
// which burst grouping walks the photos. Pure functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ingest/card/card_records.hpp"

namespace marlun::ingest {

struct SegmentDef {
  std::int64_t startMs = 0;  // camera time plus the clock offset
  std::string name;
  friend bool operator==(const SegmentDef&, const SegmentDef&) = default;
};

struct SegmentSummary {
  std::string name;
  std::int64_t startMs = 0;  // the earlier of the start and the earliest file
  std::int64_t endMs = 0;    // the later of the start and the latest file
  std::uint64_t count = 0;   // photos and videos
  friend bool operator==(const SegmentSummary&, const SegmentSummary&) = default;
};

// "Gia tiên", "Rước dâu", "Lễ", "Tiệc", then "Đoạn 5", "Đoạn 6", ...
std::string default_segment_name(std::size_t index);

std::vector<SegmentDef> suggest_segments(const CardScan& scan, std::int64_t clock_offset_s, std::uint32_t gap_min);
std::vector<SegmentSummary> assign_segments(const CardScan& scan, std::int64_t clock_offset_s,
                                            const std::vector<SegmentDef>& segments);
std::vector<SegmentDef> normalize_segments(std::vector<SegmentDef> segments);

// The index of the segment of time t in a list sorted by startMs: the last
// one starting at or before t, else the first; none for an empty list.
std::optional<std::size_t> segment_index_of(const std::vector<SegmentDef>& sorted, std::int64_t t);

// Positions into `photos`, ascending by capturedMs; equal times keep their order.
std::vector<std::size_t> burst_order(const std::vector<CardFile>& photos);

}  // namespace marlun::ingest
