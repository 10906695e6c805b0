#pragma once
// The rule by which a photo joins a shot group, and the tables a grouping
// call keeps while it places photos. group_shots owns the tables; they are
// open here so that the rule can be checked on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cull/analysis/group.hpp"

namespace marlun::cull {

// Trimmed, ASCII-lower-cased make and model; each part absent when missing or
// blank.
struct CameraKey {
  std::optional<std::string> make;
  std::optional<std::string> model;
  bool operator==(const CameraKey&) const = default;
};

// Absent when both parts are.
std::optional<CameraKey> camera_key(const ExifInfo& exif);

struct ShotTables {
  // Read-only for the placements, one entry per position.
  std::span<const CullPhoto> photos;
  std::int64_t window_ms = 0;
  std::vector<std::uint64_t> phash;
  std::vector<std::uint64_t> dhash;
  std::vector<const FaceObservation*> main_faces;   // null: no main face
  std::vector<float> norms;                         // 0 without an embedding
  std::vector<std::optional<std::string>> serials;  // trimmed, absent when blank
  std::vector<std::optional<CameraKey>> camera_keys;
  float threshold = 0.9f;  // similarityThreshold

  // Grown by place_shot: each group lists its positions in joining order.
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::optional<std::size_t>> assignment;
};

// Every table filled for photos, with no group yet.
ShotTables make_shot_tables(std::span<const CullPhoto> photos, const CullSettings& settings);

// Puts d into the first candidate group that accepts it, else into a new one.
void place_shot(ShotTables& tables, std::size_t d, std::vector<std::size_t> candidates);

// The join window: the setting in whole milliseconds, 0 for a negative or NaN
// window, at most 10^15.
std::int64_t join_window_ms(float group_window_s);

}  // namespace marlun::cull
