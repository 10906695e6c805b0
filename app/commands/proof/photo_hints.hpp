#pragma once
// What the client's gallery is told besides the photos: the album's event
// date (the most common capture day), each photo's scene (the last folders
// below the album's common root) and its near-duplicate group key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"

namespace marlun::app {

inline constexpr std::size_t kEventDatePhotos = 400;
inline constexpr std::size_t kMaxSceneChars = 60;
inline constexpr float kSimilarThreshold = 0.9f;

struct PhotoHint {
  std::optional<std::string> scene;
  std::optional<std::string> group_key;
  friend bool operator==(const PhotoHint&, const PhotoHint&) = default;
};
// Read-only once built, so the upload threads share it without a lock.
using SceneGroupMap = std::unordered_map<std::int64_t, PhotoHint>;

// The capture texts of the first `budget` photos that have an item, in photo
// order; a photo whose item is gone or has no capture time still uses its share.
std::vector<std::string> album_capture_dates(LibraryDb& db, std::span<const ProofPhoto> photos, std::size_t budget);

// "YYYY-MM-DD" of the most frequent day (the earliest among equals) of the
// texts that read as a date ("2024:06:15 10:22" counts, "0000:..." does not).
std::optional<std::string> most_common_capture_day(std::span<const std::string> taken_at);
// None when the listing fails or no photo has a usable capture time.
std::optional<std::string> derive_event_date(LibraryDb& db, std::int64_t album_id);

// Scenes of (item id, file path) pairs, in order; only items given a scene appear.
std::unordered_map<std::int64_t, std::string> photo_scenes(
    std::span<const std::pair<std::int64_t, std::string>> item_paths);
// "s<smallest id>" for each group's album members, when two or more are.
std::unordered_map<std::int64_t, std::string> group_keys(std::span<const std::vector<std::int64_t>> groups,
                                                         std::span<const std::int64_t> album_items);
// Both for the album's photos; a failed grouping gives no keys and a "proof: similar_groups: " line.
SceneGroupMap derive_photo_hints(LibraryDb& db, std::span<const ProofPhoto> photos);

}  // namespace marlun::app
