#pragma once
// The switches and thresholds of one folder's culling; the member defaults
// are the ones used when nothing usable is stored.

#include <cstdint>
#include <optional>

namespace marlun::cull {

enum class Sensitivity : std::uint8_t { Strict, Balanced, Lenient };

struct CullSettings {
  Sensitivity sensitivity = Sensitivity::Balanced;
  bool detect_blur = true;
  bool detect_motion_blur = true;
  bool detect_subject_focus = true;
  bool artistic_blur = false;
  bool detect_eyes_closed = true;
  bool detect_underexposed = true;
  bool detect_overexposed = true;
  bool group_similar = true;
  std::uint8_t keep_per_group = 1;
  std::optional<float> keep_ratio;
  bool detect_tilt = true;
  bool detect_exact_duplicates = true;
  float group_window_s = 45;
  float similarity_threshold = 0.9f;
  float scene_gap_s = 900;

  bool operator==(const CullSettings&) const = default;
};

}  // namespace marlun::cull
