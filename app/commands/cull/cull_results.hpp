#pragma once
// The cull settings of a folder and the results built from the stored
// measures: verdicts, reasons, scores and shot groups, recomputed on every
// call so that new settings need no new run.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/commands/cull/cull_scope.hpp"
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "cull/analysis/score.hpp"
#include "cull/settings_json.hpp"

namespace marlun::cull {
inline constexpr std::array<std::string_view, 3> kVerdictNames = {"keep", "maybe", "reject"};
inline constexpr std::array<std::string_view, 3> kGroupKindNames = {"burst", "similar", "exact"};
inline constexpr std::array<std::string_view, 10> kReasonNames = {
    "blurry",      "motionBlur", "subjectOutOfFocus", "eyesClosed",     "underexposed",
    "overexposed", "tilted",     "duplicate",         "exactDuplicate", "lowAesthetic"};
constexpr std::span<const std::string_view> json_enum_names(const CullVerdict*) { return kVerdictNames; }
constexpr std::span<const std::string_view> json_enum_names(const GroupKind*) { return kGroupKindNames; }
constexpr std::span<const std::string_view> json_enum_names(const CullReason*) { return kReasonNames; }
}  // namespace marlun::cull

namespace marlun::app {

// "folder:<id>", then "folder:<id>:", then "default": the first row found
// decides; one that does not read gives the built-in defaults. Never fails.
cull::CullSettings load_cull_settings(LibraryDb& db, std::int64_t folder_id);
std::string cull_settings_key(std::optional<std::int64_t> folder_id);

struct EyeFaceCounts {
  std::uint32_t closed = 0;
  std::uint32_t judged = 0;
};
constexpr auto json_record(const EyeFaceCounts*) {
  return json::record<EyeFaceCounts>("struct EyeFaceCounts", json::field<&EyeFaceCounts::closed>("closed"),
                                     json::field<&EyeFaceCounts::judged>("judged"));
}

struct ResultBreakdown {
  float focus = 0;
  float exposure = 0;
  std::optional<float> eyes;
  std::optional<float> aesthetic;
  float uniqueness = 0;
  std::optional<EyeFaceCounts> eye_faces;
  std::optional<float> tilt;
};
constexpr auto json_record(const ResultBreakdown*) {
  using B = ResultBreakdown;
  return json::record<B>(
      "struct ScoreBreakdown", json::field<&B::focus>("focus"), json::field<&B::exposure>("exposure"),
      json::field<&B::eyes>("eyes"), json::field<&B::aesthetic>("aesthetic"), json::field<&B::uniqueness>("uniqueness"),
      json::field<&B::eye_faces>("eyeFaces", json::skip_none), json::field<&B::tilt>("tilt", json::skip_none));
}

struct ResultPhoto {
  std::int64_t item_id = 0;
  std::vector<std::int64_t> companion_ids;
  float score = 0;
  cull::CullVerdict verdict = cull::CullVerdict::Keep;
  std::vector<cull::CullReason> reasons;
  std::optional<std::uint32_t> group_id;
  std::uint32_t group_rank = 0;
  ResultBreakdown breakdown;
};
constexpr auto json_record(const ResultPhoto*) {
  using P = ResultPhoto;
  return json::record<P>("struct CullPhoto", json::field<&P::item_id>("itemId"),
                         json::field<&P::companion_ids>("companionIds"), json::field<&P::score>("score"),
                         json::field<&P::verdict>("verdict"), json::field<&P::reasons>("reasons"),
                         json::field<&P::group_id>("groupId"), json::field<&P::group_rank>("groupRank"),
                         json::field<&P::breakdown>("breakdown"));
}

struct ResultGroup {
  std::uint32_t id = 0;
  cull::GroupKind kind = cull::GroupKind::Burst;
  std::vector<std::int64_t> item_ids;
};
constexpr auto json_record(const ResultGroup*) {
  using G = ResultGroup;
  return json::record<G>("struct CullGroup", json::field<&G::id>("id"), json::field<&G::kind>("kind"),
                         json::field<&G::item_ids>("itemIds"));
}

struct CullResults {
  cull::CullSettings settings;
  std::vector<ResultPhoto> photos;
  std::vector<ResultGroup> groups;
  std::uint64_t not_measured = 0;
};
constexpr auto json_record(const CullResults*) {
  using R = CullResults;
  return json::record<R>("struct CullResults", json::field<&R::settings>("settings"), json::field<&R::photos>("photos"),
                         json::field<&R::groups>("groups"), json::field<&R::not_measured>("notMeasured"));
}

// One step of pairing measured photos with their scores: the next pair whose
// item lies in the scope (none in an empty or missing scope), as it is
// reported; the walk ends with the shorter list.
struct ScopedPhotoWalk {
  std::span<const CullItem* const> photos;
  std::span<const cull::PhotoScore> scores;
  const std::unordered_set<std::int64_t>* scope = nullptr;
};
std::optional<ResultPhoto> next_scoped_cull_photo(ScopedPhotoWalk& walk);

// Groups and scores over the whole folder; reports the photos and group
// members of the scope. A stored text that does not read leaves its photo
// out (counted in notMeasured).
Result<CullResults> build_cull_results(LibraryDb& db, std::int64_t folder_id, std::string_view sub_dir, bool recursive,
                                       const std::optional<cull::CullSettings>& settings);

// Little-endian f32 values; none unless the length is a positive multiple of 4.
std::optional<std::vector<float>> decode_embedding(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_embedding(std::span<const float> values);

}  // namespace marlun::app
