// score_photos over photos built here from measures alone (no pixels).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "cull/analysis/score.hpp"

namespace marlun::cull {
namespace {

using R = CullReason;
using V = CullVerdict;

// A sharp, well exposed photo without faces, hashes or tilt.
CullPhoto clean_photo(std::string id, std::optional<std::int64_t> at) {
  // Full marks for sharpness and exposure, no motion blur and a middling brightness give no rule a
  // finding, so a test only has to change the measure it is about.
  CullPhoto p;
  p.id = std::move(id);
  p.measures.exif.captured_at_ms = at;
  p.measures.metrics.sharpness.score = 1.0f;
  p.measures.metrics.sharpness.motion_blur = 0.0f;
  p.measures.metrics.exposure.score = 1.0f;
  p.measures.metrics.exposure.mean_luma = 0.5f;
  return p;
}

// Only uniqueness counts towards the score, and no rule can find anything.
CullSettings nothing_detected() {
  // group_similar and detect_exact_duplicates are left at their defaults, so groups and copies
  // still affect the verdicts until a test switches them off.
  CullSettings s;
  s.detect_blur = false;
  s.detect_motion_blur = false;
  s.detect_subject_focus = false;
  s.detect_eyes_closed = false;
  s.detect_underexposed = false;
  s.detect_overexposed = false;
  s.detect_tilt = false;
  return s;
}

std::vector<V> verdicts(const std::vector<PhotoScore>& scores) {
  std::vector<V> out;
  for (const PhotoScore& s : scores) out.push_back(s.verdict);
  return out;
}

TEST(ScorePhotos, NoPhotosNoScores) {
  // The group names ids that no photo carries; without photos it must neither add a score nor be
  // looked up out of range.
  const std::vector<ShotGroup> groups{{.item_ids = {"1", "2"}, .id = 1, .kind = GroupKind::Burst}};
  EXPECT_TRUE(score_photos({}, groups, CullSettings{}).empty());
}

TEST(ScorePhotos, AGroupInForceSharesUniquenessAndKeepsOne) {
  std::vector<CullPhoto> photos;
  // Capture times run against the list: photo "1" is at 3000 ms and photo "4" at 0. The expected
  // rank 3 - i therefore shows that time breaks the tie, not list position.
  for (int i = 0; i < 4; ++i) photos.push_back(clean_photo(std::to_string(i + 1), 1000 * (3 - i)));
  // This photo is in no group and has no time, which makes it the control: full uniqueness, no
  // group id and rank 0.
  photos.push_back(clean_photo("5", std::nullopt));
  const std::vector<ShotGroup> groups{{.item_ids = {"1", "2", "3", "4"}, .id = 6, .kind = GroupKind::Burst}};

  const auto scores = score_photos(photos, groups, nothing_detected());
  ASSERT_EQ(scores.size(), 5u);
  // 1 / sqrt(4) of the full score; equal scores rank the earliest capture first.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scores[i].score, 50.0f);
    EXPECT_EQ(scores[i].breakdown.uniqueness, 0.5f);
    EXPECT_EQ(scores[i].group_id, std::optional<std::uint32_t>(6));
    EXPECT_EQ(scores[i].group_rank, static_cast<std::uint32_t>(3 - i));
  }
  // Index 3 has rank 0 and is the one kept. The other three fall to Maybe, not Reject, because a
  // group holds similar shots and not proven copies.
  EXPECT_EQ(verdicts(scores), (std::vector<V>{V::Maybe, V::Maybe, V::Maybe, V::Keep, V::Keep}));
  EXPECT_EQ(scores[0].reasons, std::vector<R>{R::Duplicate});
  EXPECT_TRUE(scores[3].reasons.empty());
  EXPECT_EQ(scores[4].score, 100.0f);
  EXPECT_EQ(scores[4].breakdown.uniqueness, 1.0f);
  EXPECT_FALSE(scores[4].group_id.has_value());
  EXPECT_EQ(scores[4].group_rank, 0u);

  // Switched off, the group is not in force but still named and ranked.
  CullSettings off = nothing_detected();
  off.group_similar = false;
  const auto alone = score_photos(photos, groups, off);
  // The same four photos now get full uniqueness and Keep, so a group id alone does not mean that
  // the group affected the verdict.
  EXPECT_EQ(verdicts(alone), (std::vector<V>{V::Keep, V::Keep, V::Keep, V::Keep, V::Keep}));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(alone[i].score, 100.0f);
    EXPECT_EQ(alone[i].group_id, std::optional<std::uint32_t>(6));
    EXPECT_EQ(alone[i].group_rank, static_cast<std::uint32_t>(3 - i));
  }
}

TEST(ScorePhotos, GroupsThatResolveToOnePhotoDisappear) {
  // Two photos share the id "7", so looking up a member by id has two possible answers.
  std::vector<CullPhoto> photos{clean_photo("7", 1), clean_photo("8", 2), clean_photo("7", 3)};
  const std::vector<ShotGroup> groups{{.item_ids = {"7", "99"}, .id = 1, .kind = GroupKind::Burst},
                                      {.item_ids = {"7", "8"}, .id = 2, .kind = GroupKind::Similar}};
  const auto scores = score_photos(photos, groups, nothing_detected());
  // Group 1 is left with one photo; group 2 reaches only the first "7".
  EXPECT_EQ(scores[0].group_id, std::optional<std::uint32_t>(2));
  // The dissolved group 1 must not keep its claim on photo "7", or the first check would see id 1
  // instead of 2.
  EXPECT_EQ(scores[1].group_id, std::optional<std::uint32_t>(2));
  EXPECT_FALSE(scores[2].group_id.has_value());
  EXPECT_EQ(scores[2].score, 100.0f);
  // An exact comparison works because scores are rounded to one decimal.
  EXPECT_EQ(scores[0].score, 70.7f);  // 100 / sqrt(2) = 70.71
}

TEST(ScorePhotos, ExactDuplicatesFoundFromTheHashes) {
  std::vector<CullPhoto> photos{clean_photo("1", 5000), clean_photo("2", 5040), clean_photo("3", 9000)};
  // Photos "1" and "2" agree in both hashes and lie 40 ms apart. Photo "3" then gets a dhash that
  // differs in its lowest bit, and it was taken 4 s later, so it is no copy.
  for (CullPhoto& p : photos) p.measures.metrics.hashes = {.phash = 0x1234, .dhash = 0x5678};
  photos[2].measures.metrics.hashes.dhash = 0x5679;

  // No groups are passed in, so the duplicate must be found from the photos themselves. The
  // earlier capture is kept and the later one rejected, without a group id being made up for it.
  const auto on = score_photos(photos, {}, nothing_detected());
  EXPECT_EQ(verdicts(on), (std::vector<V>{V::Keep, V::Reject, V::Keep}));
  EXPECT_EQ(on[1].reasons, std::vector<R>{R::ExactDuplicate});
  EXPECT_FALSE(on[1].group_id.has_value());

  CullSettings off = nothing_detected();
  off.detect_exact_duplicates = false;
  EXPECT_EQ(verdicts(score_photos(photos, {}, off)), (std::vector<V>{V::Keep, V::Keep, V::Keep}));
}

TEST(ScorePhotos, ASinglePhotoIsJudgedByItsOwnFindings) {
  std::vector<CullPhoto> photos{clean_photo("1", std::nullopt)};
  photos[0].measures.metrics.sharpness.score = 0.05f;  // below every sensitivity's severe blur
  // The tilt is 4 degrees with a small uncertainty, so it is reported next to the blur. Reasons
  // are expected in enum order: Blurry is 0 and Tilted is 6.
  photos[0].measures.metrics.tilt = TiltMetrics{.degrees = 4.0f, .uncertainty = 0.1f, .support = 2.0f, .share = 0.9f};
  const auto scores = score_photos(photos, {}, CullSettings{});
  ASSERT_EQ(scores.size(), 1u);
  EXPECT_EQ(scores[0].verdict, V::Reject);
  EXPECT_EQ(scores[0].reasons, (std::vector<R>{R::Blurry, R::Tilted}));
  EXPECT_FALSE(scores[0].group_id.has_value());
  EXPECT_EQ(scores[0].breakdown.uniqueness, 1.0f);
  EXPECT_EQ(scores[0].breakdown.tilt, std::optional<float>(4.0f));
}

TEST(ScorePhotos, NonFiniteMeasuresAndSettingsStayDefined) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<CullPhoto> photos{clean_photo("1", 0), clean_photo("2", 500)};
  for (std::size_t i = 0; i < photos.size(); ++i) {
    TechnicalMetrics& m = photos[i].measures.metrics;
    // One photo gets NaN and the other infinity, so both kinds pass through scoring and meet each
    // other when the group is ranked.
    const float bad = i == 0 ? kNaN : kInf;
    m.sharpness.score = bad;
    m.sharpness.motion_blur = bad;
    m.exposure.score = bad;
    m.exposure.mean_luma = bad;
    m.tilt = TiltMetrics{.degrees = bad, .uncertainty = 0.0f, .support = 5.0f, .share = 1.0f};
    photos[i].measures.aesthetic = bad;
  }
  const std::vector<ShotGroup> groups{{.item_ids = {"1", "2"}, .id = 1, .kind = GroupKind::Burst}};
  // keep_ratio is tried with NaN, both infinities, a huge value and negative zero; none of them
  // may change the verdicts, since both photos are rejected on their own findings.
  for (float ratio : {kNaN, kInf, -kInf, 1e30f, -0.0f}) {
    SCOPED_TRACE(ratio);
    CullSettings s;
    s.keep_ratio = ratio;
    const auto scores = score_photos(photos, groups, s);
    ASSERT_EQ(scores.size(), 2u);
    // Non-finite sharpness and exposure count as nothing at all: blurred and,
    // with a mean brightness that is not a number, overexposed, both beyond saving.
    for (const PhotoScore& p : scores) {
      EXPECT_EQ(p.verdict, V::Reject);
      // The non-finite motion blur, tilt and aesthetic values add no reasons of their own.
      EXPECT_EQ(p.reasons, (std::vector<R>{R::Blurry, R::Overexposed}));
      // Both comparisons are false for NaN, so this also fails when the score is not a number.
      EXPECT_TRUE(p.score >= 0.0f && p.score <= 100.0f) << p.score;
      EXPECT_EQ(p.group_id, std::optional<std::uint32_t>(1));
    }
    // Ranks must stay distinct although the measures behind them are not finite; an ordering that
    // compared NaN directly would not be a valid one for sorting.
    EXPECT_NE(scores[0].group_rank, scores[1].group_rank);
  }
}

TEST(CullKeys, ReasonAndVerdictKeys) {
  const std::pair<R, const char*> reasons[] = {{R::Blurry, "blurry"},
                                               {R::MotionBlur, "motionBlur"},
                                               {R::SubjectOutOfFocus, "subjectOutOfFocus"},
                                               {R::EyesClosed, "eyesClosed"},
                                               {R::Underexposed, "underexposed"},
                                               {R::Overexposed, "overexposed"},
                                               {R::Tilted, "tilted"},
                                               {R::Duplicate, "duplicate"},
                                               {R::ExactDuplicate, "exactDuplicate"},
                                               {R::LowAesthetic, "lowAesthetic"}};
  for (std::size_t i = 0; i < std::size(reasons); ++i) {
    // The table is in enum order, so this pins the numeric values as well as the keys:
    // ExactDuplicate must stay 8. Inserting or moving a reason shows up here.
    EXPECT_EQ(static_cast<std::size_t>(reasons[i].first), i);
    EXPECT_EQ(cull_reason_key(reasons[i].first), reasons[i].second);
  }
  EXPECT_EQ(cull_verdict_key(V::Keep), "keep");
  EXPECT_EQ(cull_verdict_key(V::Maybe), "maybe");
  EXPECT_EQ(cull_verdict_key(V::Reject), "reject");
  // The verdict numbers are fixed too, from Keep as 0 to Reject as 2.
  EXPECT_EQ(static_cast<int>(V::Keep), 0);
  EXPECT_EQ(static_cast<int>(V::Maybe), 1);
  EXPECT_EQ(static_cast<int>(V::Reject), 2);
}

}  // namespace
}  // namespace marlun::cull
