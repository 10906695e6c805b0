// The decision over duplicate sets and shot groups, with scores and findings chosen by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cull/analysis/score.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull {
namespace {

using marlun::testing::kInf;
using marlun::testing::kNaN;

using R = CullReason;
using V = CullVerdict;
using Sets = std::vector<std::vector<std::size_t>>;

// A hard reject is a separate flag, not something derived from the reasons, so a caller that wants
// one must pass it along with the reject reasons. The reasons go in exactly as listed, which lets
// a test supply them out of order and check the order that comes out.
RuleFindings findings(std::vector<R> reject, std::vector<R> maybe = {}, bool hard = false) {
  RuleFindings f;
  f.reject_reasons = std::move(reject);
  f.maybe_reasons = std::move(maybe);
  f.hard_reject = hard;
  return f;
}

// Leaving out the time makes the photo untimed, which differs from time 0: the ordering puts timed
// photos before untimed ones at equal scores. The id is passed on as a view, so the text behind it
// must outlive the returned input. String literals do, while built strings need an owner that
// stays put.
VerdictInput photo(std::string_view id, float score, std::optional<std::int64_t> at = std::nullopt,
                   RuleFindings f = {}) {
  return VerdictInput{.id = id, .captured_at_ms = at, .score = score, .findings = std::move(f)};
}

// Members are indices into the photo vector given to decide, not photo ids. The enabled flag is
// set by hand here, because decide takes groups that are already resolved and does not derive the
// flag from the settings.
ResolvedGroup group(std::vector<std::size_t> members, GroupKind kind = GroupKind::Burst, bool enabled = true,
                    std::uint32_t id = 1) {
  return ResolvedGroup{.members = std::move(members), .id = id, .kind = kind, .enabled = enabled};
}

// The thresholds come from the sensitivity in the same settings, so a test changes the score
// margin just by setting the sensitivity.
std::vector<Decision> decide(const std::vector<VerdictInput>& photos, const std::vector<ResolvedGroup>& groups,
                             const CullSettings& settings = {}, const Sets& found = {}) {
  return decide_verdicts(photos, groups, found, settings, sensitivity_thresholds(settings.sensitivity));
}

std::vector<V> verdicts(const std::vector<Decision>& d) {
  std::vector<V> out;
  for (const Decision& x : d) out.push_back(x.verdict);
  return out;
}

// ---- keep_order ----

TEST(KeepOrder, PreferenceTable) {
  // In the rows decided by score or time, the ids are chosen to point the other way. For example,
  // "2" with 80 must beat "1" with 70, although "1" is the smaller text. An ordering that skipped
  // a step and fell through to the id would therefore fail.
  struct Row {
    const char* label;
    VerdictInput a, b;
    bool aFirst;
  };
  // The scores need a total order, including signed zeros and NaNs, since a plain < finds neither
  // side smaller when one is NaN and would break sorting. Ids compare as text, so "10" comes
  // before "9". The last row pins that the order is strict, as std::sort requires.
  const Row rows[] = {
      {"higher score first", photo("2", 80), photo("1", 70), true},
      {"lower score later", photo("1", 70), photo("2", 80), false},
      {"+0.0 above -0.0", photo("2", 0.0f), photo("1", -0.0f), true},
      {"-0.0 below +0.0", photo("1", -0.0f), photo("2", 0.0f), false},
      {"a positive NaN above +inf", photo("2", kNaN), photo("1", kInf), true},
      {"a negative NaN below -inf", photo("1", -kNaN), photo("2", -kInf), false},
      {"timed before untimed at equal scores", photo("9", 50, 5), photo("1", 50), true},
      {"untimed after timed", photo("1", 50), photo("9", 50, 5), false},
      {"earlier capture first", photo("9", 50, -3), photo("1", 50, 4), true},
      {"later capture later", photo("1", 50, 4), photo("9", 50, -3), false},
      {"no times: id \"10\" before \"9\"", photo("10", 50), photo("9", 50), true},
      {"equal times: id decides", photo("10", 50, 7), photo("9", 50, 7), true},
      {"a proper prefix first", photo("12", 50), photo("123", 50), true},
      {"bytes compare unsigned", photo("a", 50), photo("\xff", 50), true},
      {"a photo is not preferred to itself", photo("1", 50, 7), photo("1", 50, 7), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(keep_order(r.a, r.b), r.aFirst);
  }
}

// ---- Group resolution ----

TEST(ResolveGroups, UnknownRepeatedAndTakenIds) {
  // Photo id "2" appears at indices 1 and 5. A lookup must settle on index 1, so index 5 ends up
  // in no group.
  const std::vector<std::string_view> ids{"1", "2", "3", "4", "5", "2"};
  const std::vector<ShotGroup> groups{
      {.item_ids = {"x", "1", "1", "2"}, .id = 7, .kind = GroupKind::Burst},  // unknown and repeated ids skipped
      {.item_ids = {"2", "3"}, .id = 8, .kind = GroupKind::Similar},          // "2" is taken: left with one
      {.item_ids = {"3", "4", "9"}, .id = 9, .kind = GroupKind::Exact},       // "3" was released again
      {.item_ids = {"5"}, .id = 10, .kind = GroupKind::Burst},
      {.item_ids = {}, .id = 11, .kind = GroupKind::Burst},
  };
  // Group 7 resolves to indices 0 and 1. Group 8 then has only "3" left, and one member is too
  // few, so it is dropped and "3" becomes free for group 9, which takes indices 2 and 3. Members
  // of a dropped group must not stay marked as taken, or group 9 would vanish as well.
  const std::vector<ResolvedGroup> want{group({0, 1}, GroupKind::Burst, true, 7),
                                        group({2, 3}, GroupKind::Exact, true, 9)};
  EXPECT_EQ(resolve_groups(ids, groups, CullSettings{}), want);
}

TEST(ResolveGroups, MembersKeepTheGroupsOrderAndARepeatedPhotoIdReachesOnlyTheFirst) {
  const std::vector<std::string_view> ids{"5", "6", "5", "7"};
  const std::vector<ShotGroup> groups{{.item_ids = {"7", "5", "6"}, .id = 3, .kind = GroupKind::Similar}};
  // "7", "5", "6" map to indices 3, 0, 1 in that order, without sorting. The second photo with id
  // "5", at index 2, is not reached.
  const std::vector<ResolvedGroup> want{group({3, 0, 1}, GroupKind::Similar, true, 3)};
  EXPECT_EQ(resolve_groups(ids, groups, CullSettings{}), want);
}

// Burst and similar groups share the group_similar switch, while exact groups follow
// detect_exact_duplicates alone.
TEST(ResolveGroups, EnabledFollowsTheSwitchOfTheKind) {
  const std::vector<std::string_view> ids{"1", "2", "3", "4", "5", "6"};
  const std::vector<ShotGroup> groups{{.item_ids = {"1", "2"}, .id = 1, .kind = GroupKind::Burst},
                                      {.item_ids = {"3", "4"}, .id = 2, .kind = GroupKind::Similar},
                                      {.item_ids = {"5", "6"}, .id = 3, .kind = GroupKind::Exact}};
  struct Row {
    bool similar, exact;
    std::vector<bool> enabled;
  };
  const Row rows[] = {{true, true, {true, true, true}},
                      {false, true, {false, false, true}},
                      {true, false, {true, true, false}},
                      {false, false, {false, false, false}}};
  for (const Row& r : rows) {
    CullSettings s;
    s.group_similar = r.similar;
    s.detect_exact_duplicates = r.exact;
    const auto got = resolve_groups(ids, groups, s);
    // Disabled groups stay in the result with their flag cleared instead of being removed, because
    // their photos are still ranked later.
    ASSERT_EQ(got.size(), 3u);
    std::vector<bool> enabled;
    for (const auto& g : got) enabled.push_back(g.enabled);
    EXPECT_EQ(enabled, r.enabled) << "similar " << r.similar << " exact " << r.exact;
  }
}

// ---- Photos outside groups ----

TEST(DecideVerdicts, NoPhotos) { EXPECT_TRUE(decide({}, {}).empty()); }

// Outside a group the score plays no part: photo 3 is kept with a score of 10. One reject reason
// outweighs any maybe reasons, but both kinds are reported, and the hard flag changes nothing
// here.
TEST(DecideVerdicts, PhotosAloneTakeTheirOwnFindings) {
  const std::vector<VerdictInput> photos{
      photo("1", 10, 1, findings({R::Blurry}, {R::Tilted})),
      photo("2", 10, 2, findings({}, {R::Overexposed, R::EyesClosed})),
      photo("3", 10, 3),
      photo("4", 10, 4, findings({R::Underexposed, R::MotionBlur}, {}, true)),
  };
  const auto d = decide(photos, {});
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Reject, V::Maybe, V::Keep, V::Reject}));
  EXPECT_EQ(d[0].reasons, (std::vector<R>{R::Blurry, R::Tilted}));
  // The reasons come out in a fixed order, not the order they were given: Overexposed was passed
  // before EyesClosed.
  EXPECT_EQ(d[1].reasons, (std::vector<R>{R::EyesClosed, R::Overexposed}));
  EXPECT_TRUE(d[2].reasons.empty());
  EXPECT_EQ(d[3].reasons, (std::vector<R>{R::MotionBlur, R::Underexposed}));
  // Rank 0 is also the rank of the best photo in a group, so only the empty group field tells an
  // ungrouped photo from a group's winner.
  for (const Decision& x : d) {
    EXPECT_FALSE(x.group.has_value());
    EXPECT_EQ(x.group_rank, 0u);
  }
}

// ---- Group selection ----

// A burst or similar group of n photos, all candidates, scores falling by 10
// from 90, timed in order; returns how many are kept.
std::size_t kept_in(std::size_t n, GroupKind kind, const CullSettings& s) {
  // The id strings are all stored before the first photo is built. The photos hold views into
  // them, and a later push_back could reallocate the vector and leave those views dangling.
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(std::to_string(i));
  std::vector<VerdictInput> photos;
  std::vector<std::size_t> members;
  for (std::size_t i = 0; i < n; ++i) {
    // Because scores fall with the index, index i is also the photo's rank, which is what lets the
    // keepers be read off as a leading run.
    photos.push_back(photo(ids[i], 90.0f - 10.0f * static_cast<float>(i), static_cast<std::int64_t>(i)));
    members.push_back(i);
  }
  const auto d = decide(photos, {group(members, kind)}, s);
  // This counts only the unbroken run of keeps at the front. A keep after a gap is not counted,
  // and the loop below then reports it.
  std::size_t kept = 0;
  while (kept < n && d[kept].verdict == V::Keep) ++kept;
  // The keepers are the best ones; every other photo carries duplicate.
  for (std::size_t i = 0; i < n; ++i) {
    // The comparison is against Keep alone, because a photo beyond the count may be Maybe or
    // Reject depending on the kind of group and the score margin.
    EXPECT_EQ(d[i].verdict == V::Keep, i < kept) << "photo " << i;
    EXPECT_EQ(d[i].reasons, i < kept ? std::vector<R>{} : std::vector<R>{R::Duplicate}) << "photo " << i;
  }
  return kept;
}

TEST(DecideVerdicts, KeepCount) {
  struct Row {
    const char* label;
    std::size_t n;
    GroupKind kind;
    std::uint8_t perGroup;
    // A finite ratio above zero replaces the per-group count entirely; anything else leaves the
    // per-group count in force.
    std::optional<float> ratio;
    std::size_t kept;
  };
  const auto B = GroupKind::Burst;
  const auto S = GroupKind::Similar;
  // The per-group count is clamped to 1 through 5, but a ratio has no such cap and can keep 15. A
  // ratio rounds up: 0.5 of 5 is 2.5 and keeps 3. Float error must not push an exact product up by
  // one, as it would for 5 x 0.4f, slightly above 2. A similar group also has a floor of one in
  // five, rounded up: for 12 photos, 0.1 gives 2, but the floor gives 3. No count exceeds the
  // group size, so a huge ratio like 1e30 has to be limited before it becomes an integer.
  const Row rows[] = {
      {"one per group by default", 5, B, 1, std::nullopt, 1},
      {"0 counts as 1", 5, B, 0, std::nullopt, 1},
      {"3 per group", 5, B, 3, std::nullopt, 3},
      {"7 keeps five", 7, B, 7, std::nullopt, 5},
      {"255 keeps five", 9, B, 255, std::nullopt, 5},
      {"more than the group keeps all", 2, B, 4, std::nullopt, 2},
      {"ratio 0.4 of 5 keeps 2, not 3", 5, B, 1, 0.4f, 2},
      {"ratio 0.5 of 5 keeps 3", 5, B, 1, 0.5f, 3},
      {"ratio 0.6 of 25 keeps 15, not 16: 25 x 0.6f is 15.000001", 25, B, 1, 0.6f, 15},
      {"ratio 0.3 of 50 keeps 15", 50, B, 1, 0.3f, 15},
      {"ratio 0.01 of 5 keeps 1", 5, B, 4, 0.01f, 1},
      {"ratio 1.5 of 5 keeps all", 5, B, 1, 1.5f, 5},
      {"ratio 1e30 keeps all", 6, B, 1, 1e30f, 6},
      {"ratio 0 falls back to the per-group count", 5, B, 2, 0.0f, 2},
      {"ratio -0.5 falls back", 5, B, 2, -0.5f, 2},
      {"ratio NaN falls back", 5, B, 2, kNaN, 2},
      {"ratio +inf falls back", 5, B, 2, kInf, 2},
      {"the smallest positive ratio keeps 1", 5, B, 3, std::numeric_limits<float>::denorm_min(), 1},
      {"ratio 0.2 of 10 keeps 2", 10, B, 1, 0.2f, 2},
      {"similar of 12 keeps one in five, 3", 12, S, 1, std::nullopt, 3},
      {"burst of 12 keeps 1", 12, B, 1, std::nullopt, 1},
      {"similar of 5 keeps 1", 5, S, 1, std::nullopt, 1},
      {"similar of 6 keeps 2", 6, S, 1, std::nullopt, 2},
      {"similar: the per-group count above one in five", 12, S, 4, std::nullopt, 4},
      {"similar: ratio below one in five", 12, S, 1, 0.1f, 3},
      {"similar: ratio above one in five", 12, S, 1, 0.5f, 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    CullSettings s;
    s.keep_per_group = r.perGroup;
    s.keep_ratio = r.ratio;
    EXPECT_EQ(kept_in(r.n, r.kind, s), r.kept);
  }
}

// The margin is inclusive. With Balanced, 86 is exactly 4 below the kept 90 and gives Maybe, while
// the next float below 86 gives Reject.
TEST(DecideVerdicts, BurstRejectsOnlyBeyondTheScoreMargin) {
  struct Row {
    Sensitivity sensitivity;
    float margin;
  };
  const Row rows[] = {{Sensitivity::Strict, 2}, {Sensitivity::Balanced, 4}, {Sensitivity::Lenient, 7}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.margin);
    CullSettings s;
    s.sensitivity = r.sensitivity;
    const float edge = 90.0f - r.margin;
    // The third score is the closest float under the edge, so even a tiny tolerance in the
    // comparison would change the verdict.
    const std::vector<VerdictInput> photos{photo("1", 90, 1), photo("2", edge, 2),
                                           photo("3", std::nextafter(edge, 0.0f), 3)};
    EXPECT_EQ(verdicts(decide(photos, {group({0, 1, 2})}, s)), (std::vector<V>{V::Keep, V::Maybe, V::Reject}));
    // A similar group never rejects for the score.
    EXPECT_EQ(verdicts(decide(photos, {group({0, 1, 2}, GroupKind::Similar)}, s)),
              (std::vector<V>{V::Keep, V::Maybe, V::Maybe}));
  }
}

TEST(DecideVerdicts, TheReferenceIsTheLastKeptCandidate) {
  CullSettings s;
  s.keep_per_group = 2;
  // Balanced margin 4: the second kept scores 80, so 76 is maybe and 75.9 reject.
  const std::vector<VerdictInput> photos{photo("1", 90, 1), photo("2", 80, 2), photo("3", 76, 3), photo("4", 75.9f, 4),
                                         photo("5", 99, 5, findings({R::Blurry}))};
  // Measured from the best keeper at 90, the score 76 would be 14 below and rejected, so the Maybe
  // shows that 80 is the reference. The blurry photo scores highest, yet it neither takes one of
  // the two places nor serves as the reference.
  const auto d = decide(photos, {group({0, 1, 2, 3, 4})}, s);
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Keep, V::Keep, V::Maybe, V::Reject, V::Reject}));
  EXPECT_EQ(d[4].reasons, std::vector<R>{R::Blurry});
}

TEST(DecideVerdicts, MaybeReasonsInAndBeyondTheKeepCount) {
  const std::vector<VerdictInput> photos{
      photo("1", 90, 1, findings({}, {R::Tilted})),
      photo("2", 89, 2, findings({}, {R::EyesClosed})),
      photo("3", 10, 3, findings({}, {R::Overexposed})),
  };
  // The members are listed worst first, so the ranks below can only come from the preference
  // order, not from the position in the group.
  const auto d = decide(photos, {group({2, 1, 0})});
  // Photo 1 fills the single place but its maybe reason lowers it from Keep to Maybe. It still
  // holds the place and is still the reference: 89 is within 4 of 90, and 10 is far beyond it.
  // Only photos past the count get Duplicate, after their own maybe reasons.
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Maybe, V::Maybe, V::Reject}));
  EXPECT_EQ(d[0].reasons, std::vector<R>{R::Tilted});
  EXPECT_EQ(d[1].reasons, (std::vector<R>{R::EyesClosed, R::Duplicate}));
  EXPECT_EQ(d[2].reasons, (std::vector<R>{R::Overexposed, R::Duplicate}));
  EXPECT_EQ(d[0].group_rank, 0u);
  EXPECT_EQ(d[1].group_rank, 1u);
  EXPECT_EQ(d[2].group_rank, 2u);
}

TEST(DecideVerdicts, RejectedMembersCarryOnlyTheirRejectReasonsAndDoNotCountAsCandidates) {
  CullSettings s;
  s.keep_per_group = 2;
  const std::vector<VerdictInput> photos{
      photo("1", 95, 1, findings({R::Blurry}, {R::Tilted})),
      photo("2", 60, 2),
      photo("3", 50, 3),
      photo("4", 40, 4),
  };
  // With the blurry 95 out of the running, the two places go to 60 and 50. The reference is then
  // 50, and 40 lies 10 below it, past the margin of 4.
  const auto d = decide(photos, {group({0, 1, 2, 3})}, s);
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Reject, V::Keep, V::Keep, V::Reject}));
  // Tilted is dropped here, whereas a photo judged alone reports its maybe reasons next to its
  // reject reasons.
  EXPECT_EQ(d[0].reasons, std::vector<R>{R::Blurry});
  EXPECT_EQ(d[3].reasons, std::vector<R>{R::Duplicate});
}

TEST(DecideVerdicts, AGroupWithoutCandidatesSavesItsFirstPhotoThatIsNotHard) {
  const std::vector<VerdictInput> photos{
      photo("1", 90, 1, findings({R::MotionBlur}, {}, true)),
      photo("2", 80, 2, findings({R::Underexposed}, {R::Tilted})),
      photo("3", 70, 3, findings({R::Blurry})),
  };
  // Photo 1 ranks first but is a hard reject, so the rescue passes to photo 2. It becomes Maybe,
  // not Keep, and still shows the reject reason it was rescued from, without Tilted. Only one
  // photo is rescued, so photo 3 stays rejected.
  const auto d = decide(photos, {group({0, 1, 2})});
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Reject, V::Maybe, V::Reject}));
  EXPECT_EQ(d[1].reasons, std::vector<R>{R::Underexposed});

  const std::vector<VerdictInput> allHard{photo("1", 90, 1, findings({R::Blurry}, {}, true)),
                                          photo("2", 80, 2, findings({R::Overexposed}, {}, true))};
  EXPECT_EQ(verdicts(decide(allHard, {group({0, 1})})), (std::vector<V>{V::Reject, V::Reject}));
}

TEST(DecideVerdicts, EqualScoresPreferTheTimedThenTheSmallerIdText) {
  const std::vector<VerdictInput> photos{photo("9", 50), photo("10", 50), photo("11", 50, 99)};
  // With all scores at 50, the timed photo wins, then "10" precedes "9" as text. The other two are
  // 0 points below the reference and so get Maybe, not Reject.
  const auto d = decide(photos, {group({0, 1, 2})});
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Maybe, V::Maybe, V::Keep}));
  EXPECT_EQ(d[2].group_rank, 0u);
  EXPECT_EQ(d[1].group_rank, 1u);
  EXPECT_EQ(d[0].group_rank, 2u);
}

// ---- Duplicate sets ----

TEST(DecideVerdicts, AnExactDuplicateInABurstIsRejectedLeftOutAndStillRanked) {
  const std::vector<VerdictInput> photos{
      photo("1", 90, 1),
      photo("2", 88, 2, findings({R::Tilted}, {R::EyesClosed})),
      photo("3", 87, 3),
  };
  const Sets found{{0, 1}};
  const auto d = decide(photos, {group({0, 1, 2})}, CullSettings{}, found);
  // Without photo 2 the burst keeps 1; 87 is within the margin of 90.
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Keep, V::Reject, V::Maybe}));
  // The photo's own reject reason stays and ExactDuplicate follows it, but its maybe reason
  // EyesClosed is dropped.
  EXPECT_EQ(d[1].reasons, (std::vector<R>{R::Tilted, R::ExactDuplicate}));
  EXPECT_EQ(d[2].reasons, std::vector<R>{R::Duplicate});
  // The group field holds the position in the group vector, here 0, and not the group's id, which
  // is 1.
  EXPECT_EQ(d[1].group, std::optional<std::size_t>(0));
  EXPECT_EQ(d[1].group_rank, 1u);
  // Ranks cover every member, including the rejected duplicate, so photo 3 has rank 2 although it
  // is second among the candidates.
  EXPECT_EQ(d[2].group_rank, 2u);
}

TEST(DecideVerdicts, TheBestOfADuplicateSetStaysAndTheRestAreRejected) {
  const std::vector<VerdictInput> photos{photo("1", 40, 1), photo("2", 70, 2), photo("3", 70), photo("4", 10, 3)};
  // Photos 2 and 3 tie at 70, and the capture time decides for photo 2. A set with one member has
  // nothing to reject, so photo 4 is kept despite its score of 10.
  const Sets found{{0, 1, 2}, {3}};
  const auto d = decide(photos, {}, CullSettings{}, found);
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Reject, V::Keep, V::Reject, V::Keep}));
  EXPECT_EQ(d[0].reasons, std::vector<R>{R::ExactDuplicate});
  EXPECT_EQ(d[2].reasons, std::vector<R>{R::ExactDuplicate});
}

TEST(DecideVerdicts, ExactGroupsFlagAndRankButSelectNothing) {
  const std::vector<VerdictInput> photos{photo("1", 40, 1, findings({}, {R::Tilted})), photo("2", 70, 2),
                                         photo("3", 60, 3, findings({}, {R::Tilted}))};
  // No found sets are passed, so the rejections come from the exact group itself, which acts as a
  // duplicate set. The losers lose their Tilted reason and carry only ExactDuplicate.
  const auto on = decide(photos, {group({0, 1, 2}, GroupKind::Exact)});
  EXPECT_EQ(verdicts(on), (std::vector<V>{V::Reject, V::Keep, V::Reject}));
  EXPECT_EQ(on[0].reasons, std::vector<R>{R::ExactDuplicate});
  EXPECT_EQ(on[0].group_rank, 2u);
  EXPECT_EQ(on[1].group_rank, 0u);
  EXPECT_EQ(on[2].group_rank, 1u);

  // The photo an exact group keeps is judged alone: no group can save it.
  const std::vector<VerdictInput> blurred{photo("1", 40, 1), photo("2", 70, 2, findings({R::Blurry}, {R::Tilted}))};
  // Photo 1 stays rejected as a duplicate even though the photo it lost to is rejected too. In a
  // burst, photo 2 would have been rescued as Maybe, since it is not a hard reject.
  const auto alone = decide(blurred, {group({0, 1}, GroupKind::Exact)});
  EXPECT_EQ(verdicts(alone), (std::vector<V>{V::Reject, V::Reject}));
  EXPECT_EQ(alone[1].reasons, (std::vector<R>{R::Blurry, R::Tilted}));

  // Switched off: neither the found sets nor the (disabled) exact group count.
  CullSettings off;
  off.detect_exact_duplicates = false;
  // The found set {0, 1} is passed on purpose to show that the switch makes the decision ignore
  // it. The photos fall back to their own findings, yet keep their group and rank.
  const auto d = decide(photos, {group({0, 1, 2}, GroupKind::Exact, false)}, off, Sets{{0, 1}});
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Maybe, V::Keep, V::Maybe}));
  EXPECT_EQ(d[0].group_rank, 2u);
  EXPECT_EQ(d[0].group, std::optional<std::size_t>(0));
}

TEST(DecideVerdicts, DisabledGroupsJudgeTheirPhotosAloneButRankThem) {
  const std::vector<VerdictInput> photos{photo("1", 10, 1, findings({R::Blurry}, {R::Tilted})), photo("2", 90, 2),
                                         photo("3", 80, 3)};
  CullSettings s;
  s.group_similar = false;
  // In an enabled burst, 80 would be rejected for lying 10 below the kept 90. Here it is kept, and
  // the blurry photo reports both kinds of reason, just as outside a group.
  const auto d = decide(photos, {group({0, 1, 2}, GroupKind::Burst, false)}, s);
  EXPECT_EQ(verdicts(d), (std::vector<V>{V::Reject, V::Keep, V::Keep}));
  EXPECT_EQ(d[0].reasons, (std::vector<R>{R::Blurry, R::Tilted}));
  EXPECT_EQ(d[0].group_rank, 2u);
  EXPECT_EQ(d[2].group_rank, 1u);
}

// ---- Rounding ----

TEST(RoundScore, OneDecimalHalvesAwayFromZero) {
  struct Row {
    float in, out;
  };
  // 72.25, 0.25 and -0.25 are exact in binary, so they are true ties, and rounding halves to even
  // would give 72.2, 0.2 and -0.2 instead.
  const Row rows[] = {{72.25f, 72.3f},  {72.75f, 72.8f}, {72.24f, 72.2f}, {0.25f, 0.3f},   {-0.25f, -0.3f},
                      {100.0f, 100.0f}, {0.0f, 0.0f},    {0.04f, 0.0f},   {99.96f, 100.0f}};
  // The comparison is exact, so the result must be the very float that the one-decimal literal
  // produces, not merely a close one.
  for (const Row& r : rows) EXPECT_EQ(round_score(r.in), r.out) << r.in;
}

}  // namespace
}  // namespace marlun::cull
