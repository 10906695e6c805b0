#pragma once
// Verdicts of a culling run: the single-photo rules (photo_rules) and the
// decision over duplicate sets and shot groups (score_photos). Everything here
// is recomputed from the stored measures and the current settings on every
// results request; nothing is kept between calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cull/analysis/group.hpp"
#include "cull/settings.hpp"

namespace marlun::cull {

// The code fixes the order of a photo's reasons.
enum class CullReason : std::uint8_t {
  Blurry = 0,
  MotionBlur = 1,
  SubjectOutOfFocus = 2,
  EyesClosed = 3,
  Underexposed = 4,
  Overexposed = 5,
  Tilted = 6,
  Duplicate = 7,
  ExactDuplicate = 8,
  LowAesthetic = 9,  // nothing produces it; it is still a known key
};
std::string_view cull_reason_key(CullReason r);

enum class CullVerdict : std::uint8_t { Keep = 0, Maybe = 1, Reject = 2 };
std::string_view cull_verdict_key(CullVerdict v);

// How strongly one finding counts against a photo; hard also sets hard_reject.
enum class Severity : std::uint8_t { None = 0, Maybe = 1, Reject = 2, Hard = 3 };

struct RuleFindings {
  std::vector<CullReason> reject_reasons;  // in the order found
  std::vector<CullReason> maybe_reasons;
  bool hard_reject = false;
  void add(CullReason reason, Severity severity);
  friend bool operator==(const RuleFindings&, const RuleFindings&) = default;
};

// One row per sensitivity. A level that a sensitivity does not have is +inf:
// no finite value reaches it.
struct SensitivityThresholds {
  float motion_mild;
  float motion_strong;
  float motion_severe;
  float blur_severe;
  float blur_strong_abs;
  float blur_strong_rel;
  float blur_mild_abs;
  float blur_mild_rel;
  float subject_severe;
  float subject_strong_abs;
  float subject_strong_rel;
  float subject_mild_abs;
  float subject_mild_rel;
  float eye_open_min;
  float tilt_maybe;
  float tilt_reject;
  float exposure_severe;
  float exposure_strong_abs;
  float exposure_strong_rel;
  float exposure_mild_abs;
  float exposure_mild_rel;
  float score_margin;
  bool strict_mode;
};

const SensitivityThresholds& sensitivity_thresholds(Sensitivity sensitivity);

// The findings that count against one photo on its own.
RuleFindings photo_rules(const PhotoFacts& facts, const CullReferences& refs, const CullSettings& settings,
                         const SensitivityThresholds& thresholds);

struct PhotoScore {
  std::vector<CullReason> reasons;  // ascending by code, each at most once
  std::optional<std::uint32_t> group_id;
  ScoreBreakdown breakdown;
  float score = 0;  // rounded to one decimal
  std::uint32_t group_rank = 0;
  CullVerdict verdict = CullVerdict::Keep;
};

// One PhotoScore per photo, in the photos' order. Cannot fail.
std::vector<PhotoScore> score_photos(std::span<const CullPhoto> photos, std::span<const ShotGroup> groups,
                                     const CullSettings& settings);

// ---- The decision's steps, open to tests with chosen scores ----

// What the decision knows of one photo.
struct VerdictInput {
  std::string_view id;
  std::optional<std::int64_t> captured_at_ms;
  float score = 0;  // unrounded
  RuleFindings findings;
};

// True when photo a is preferred to photo b: higher score (IEEE total order),
// then a capture time before none, earlier first, then the id bytewise.
bool keep_order(const VerdictInput& a, const VerdictInput& b);

struct ResolvedGroup {
  std::vector<std::size_t> members;  // photo positions, in the order of the group's ids
  std::uint32_t id = 0;
  GroupKind kind = GroupKind::Burst;
  bool enabled = false;
  friend bool operator==(const ResolvedGroup&, const ResolvedGroup&) = default;
};

// The groups with two or more known, not yet taken photos, in the order given.
std::vector<ResolvedGroup> resolve_groups(std::span<const std::string_view> ids, std::span<const ShotGroup> groups,
                                          const CullSettings& settings);

struct Decision {
  std::vector<CullReason> reasons;  // ascending by code, each at most once
  CullVerdict verdict = CullVerdict::Keep;
  std::optional<std::size_t> group;  // index into the resolved groups
  std::uint32_t group_rank = 0;
};

// Duplicate sets, group selection and the photos' own findings, in that order.
// found_duplicates are the exact-duplicate sets found from the hashes; with
// detect_exact_duplicates on, the enabled exact groups add theirs.
std::vector<Decision> decide_verdicts(std::span<const VerdictInput> photos, std::span<const ResolvedGroup> groups,
                                      std::span<const std::vector<std::size_t>> found_duplicates,
                                      const CullSettings& settings, const SensitivityThresholds& thresholds);

// round(score × 10) / 10 in single precision, halves away from zero.
float round_score(float score);

}  // namespace marlun::cull
