// Verdicts over a run: duplicate sets, then shot groups, then each photo's own findings.

#include "cull/analysis/score.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "cull/analysis/hash.hpp"
#include "cull/analysis/score_math.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull {

namespace {

// Caps only the count taken from keep_per_group; a count worked out from keep_ratio may exceed it.
constexpr std::uint8_t kMostKeptPerGroup = 5;
// A share that lands a hair above a whole number in single precision keeps that number.
constexpr float kKeepRatioAllowance = 0.0001f;
// A similar group keeps at least one photo in this many.
constexpr std::size_t kSimilarKeepShare = 5;

void append(std::vector<CullReason>& to, const std::vector<CullReason>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Positions ordered by keep_order; stable, so equal photos keep their given order.
std::vector<std::size_t> in_keep_order(std::vector<std::size_t> positions, std::span<const VerdictInput> photos) {
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return keep_order(photos[a], photos[b]); });
  return positions;
}

// keep_per_group clamped to 1..5, or the share keep_ratio of the group when it is usable.
std::size_t keep_count(const CullSettings& settings, std::size_t member_count, GroupKind kind) {
  // A setting of 0 becomes 1 and a setting of 9 becomes 5, so the fixed count is at least 1 before
  // the later steps.
  std::size_t k = std::clamp<std::uint8_t>(settings.keep_per_group, 1, kMostKeptPerGroup);
  // NaN fails the comparison with 0 and infinity fails isfinite, so an unusable ratio leaves the
  // fixed count in place.
  if (settings.keep_ratio && *settings.keep_ratio > 0 && std::isfinite(*settings.keep_ratio)) {
    const float share = std::min(*settings.keep_ratio, 1.0f);
    // Rounds up after taking off the allowance: 10 photos at 0.25 give 2.4999, so 3 are kept,
    // while 20 at 0.5 give 9.9999, so 10 are kept.
    const float wanted = std::ceil(static_cast<float>(member_count) * share - kKeepRatioAllowance);
    k = std::max<std::size_t>(1, saturating_cast<std::size_t>(wanted));
  }
  // Integer division rounding up. With keep_per_group 1, a similar group of 12 still keeps (12 +
  // 4) / 5 = 3.
  if (kind == GroupKind::Similar) k = std::max(k, (member_count + kSimilarKeepShare - 1) / kSimilarKeepShare);
  return k;
}

// Running state of one photo while the passes of decide_verdicts add to it.
struct Working {
  std::vector<CullReason> reasons;
  // Set once a duplicate set or a group has settled the photo; the last pass then leaves its
  // verdict alone and adds none of its own findings again.
  bool decided = false;
  CullVerdict verdict = CullVerdict::Keep;
  // Kept apart from decided because the group pass must pass over duplicates both as candidates
  // and as the shot to rescue.
  bool duplicate = false;
};

}  // namespace

std::string_view cull_reason_key(CullReason r) {
  switch (r) {
    case CullReason::Blurry:
      return "blurry";
    case CullReason::MotionBlur:
      return "motionBlur";
    case CullReason::SubjectOutOfFocus:
      return "subjectOutOfFocus";
    case CullReason::EyesClosed:
      return "eyesClosed";
    case CullReason::Underexposed:
      return "underexposed";
    case CullReason::Overexposed:
      return "overexposed";
    case CullReason::Tilted:
      return "tilted";
    case CullReason::Duplicate:
      return "duplicate";
    case CullReason::ExactDuplicate:
      return "exactDuplicate";
    case CullReason::LowAesthetic:
      return "lowAesthetic";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new reason lacks a key.
  return "";
}

std::string_view cull_verdict_key(CullVerdict v) {
  switch (v) {
    case CullVerdict::Keep:
      return "keep";
    case CullVerdict::Maybe:
      return "maybe";
    case CullVerdict::Reject:
      return "reject";
  }
  return "";
}

float round_score(float score) { return std::round(score * 10.0f) / 10.0f; }

bool keep_order(const VerdictInput& a, const VerdictInput& b) {
  // Integer keys give even NaN a fixed place, which a plain float comparison would not, and
  // sorting needs a consistent order. A positive NaN therefore ranks above every number.
  const std::int32_t ka = total_order_key(a.score);
  const std::int32_t kb = total_order_key(b.score);
  if (ka != kb) return ka > kb;
  if (a.captured_at_ms.has_value() != b.captured_at_ms.has_value()) return a.captured_at_ms.has_value();
  if (a.captured_at_ms && *a.captured_at_ms != *b.captured_at_ms) return *a.captured_at_ms < *b.captured_at_ms;
  // string_view compares through char_traits<char>, which orders bytes as unsigned.
  return a.id < b.id;
}

// Turns ids into photo positions, with earlier groups claiming photos first. A photo ends up in at
// most one resolved group, which decide_verdicts relies on when it writes one group and rank per
// photo. Groups switched off by the settings claim their photos too.
std::vector<ResolvedGroup> resolve_groups(std::span<const std::string_view> ids, std::span<const ShotGroup> groups,
                                          const CullSettings& settings) {
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) index.try_emplace(ids[i], i);  // a repeated id stays with the first

  std::vector<bool> assigned(ids.size(), false);
  std::vector<ResolvedGroup> resolved;
  for (const ShotGroup& g : groups) {
    ResolvedGroup r{.members = {},
                    .id = g.id,
                    .kind = g.kind,
                    .enabled = g.kind == GroupKind::Exact ? settings.detect_exact_duplicates : settings.group_similar};
    for (const std::string& id : g.item_ids) {
      const auto it = index.find(id);
      // Skips ids that are not in the run, ids repeated within the group and photos an earlier
      // group holds.
      if (it == index.end() || assigned[it->second]) continue;
      assigned[it->second] = true;
      r.members.push_back(it->second);
    }
    if (r.members.size() >= 2) {
      resolved.push_back(std::move(r));
    } else {
      // Releases the photo of a group that came out too small, so a later group can claim it.
      // After {a, b}, the group {b, c} is left with c alone and is dropped, yet {c, d} can still
      // form.
      for (std::size_t m : r.members) assigned[m] = false;
    }
  }
  return resolved;
}

// Works in passes whose order matters: duplicates are marked first so they cannot take a place in
// a group, groups then choose among the rest, and photos still undecided are judged by their own
// findings. Positions in the groups and sets index photos directly, without a bounds check.
std::vector<Decision> decide_verdicts(std::span<const VerdictInput> photos, std::span<const ResolvedGroup> groups,
                                      std::span<const std::vector<std::size_t>> found_duplicates,
                                      const CullSettings& settings, const SensitivityThresholds& thresholds) {
  const std::size_t n = photos.size();
  std::vector<Working> work(n);
  std::vector<Decision> out(n);

  // Marks all but the preferred photo of a set. Marks are never cleared, so with overlapping sets
  // {a, b} and {b, c} and preference a, b, c, both b and c are marked although b leads the second
  // set.
  auto flag_set = [&](const std::vector<std::size_t>& set) {
    if (set.size() < 2) return;
    const std::vector<std::size_t> ordered = in_keep_order(set, photos);
    for (std::size_t i = 1; i < ordered.size(); ++i) work[ordered[i]].duplicate = true;
  };
  if (settings.detect_exact_duplicates) {
    for (const std::vector<std::size_t>& set : found_duplicates) flag_set(set);
    for (const ResolvedGroup& group : groups) {
      if (group.kind == GroupKind::Exact && group.enabled) flag_set(group.members);
    }
  }
  // Runs after all sets are marked, so a photo found in several sets gets the reason once. Its own
  // reject reasons are added, its maybe reasons are not.
  for (std::size_t i = 0; i < n; ++i) {
    if (!work[i].duplicate) continue;
    work[i].verdict = CullVerdict::Reject;
    work[i].reasons.push_back(CullReason::ExactDuplicate);
    append(work[i].reasons, photos[i].findings.reject_reasons);
    work[i].decided = true;
  }

  for (std::size_t g = 0; g < groups.size(); ++g) {
    const ResolvedGroup& group = groups[g];
    const std::vector<std::size_t> ordered = in_keep_order(group.members, photos);
    for (std::size_t k = 0; k < ordered.size(); ++k) {
      // Group and rank are recorded before the checks below, so duplicates and members of disabled
      // groups have them too. Rank 0 is the preferred photo.
      out[ordered[k]].group = g;
      out[ordered[k]].group_rank = static_cast<std::uint32_t>(k);
    }
    // Exact groups have already had their effect through flag_set; their unmarked photos, like
    // those of a disabled group, fall to the last pass.
    if (!group.enabled || group.kind == GroupKind::Exact) continue;

    std::vector<std::size_t> candidates;
    // Walking the ordered members keeps candidates in preference order, which the selection below
    // depends on.
    for (std::size_t m : ordered) {
      if (work[m].duplicate) continue;
      const RuleFindings& f = photos[m].findings;
      if (f.reject_reasons.empty()) {
        candidates.push_back(m);
        continue;
      }
      work[m].verdict = CullVerdict::Reject;
      append(work[m].reasons, f.reject_reasons);
      work[m].decided = true;
    }
    if (candidates.empty()) {
      // Keep the least bad shot of the group within reach, unless every one is beyond saving.
      for (std::size_t m : ordered) {
        // Only the verdict is softened; the reject reasons gathered above stay. If all members are
        // duplicates or hard rejects, nothing changes.
        if (work[m].duplicate || photos[m].findings.hard_reject) continue;
        work[m].verdict = CullVerdict::Maybe;
        break;
      }
      continue;
    }

    // The count comes from the whole group, duplicates and rejects included, then is limited to
    // the candidates: 10 members at a ratio of 0.5 ask for 5, but 3 candidates give 3. It is at
    // least 1 here, so keep - 1 is a valid index.
    const std::size_t keep = std::min(keep_count(settings, group.members.size(), group.kind), candidates.size());
    const float reference = photos[candidates[keep - 1]].score;
    for (std::size_t p = 0; p < candidates.size(); ++p) {
      const std::size_t m = candidates[p];
      const RuleFindings& f = photos[m].findings;
      work[m].decided = true;
      append(work[m].reasons, f.maybe_reasons);
      if (p < keep) {
        // A photo with maybe reasons still uses up one of the kept places.
        work[m].verdict = f.maybe_reasons.empty() ? CullVerdict::Keep : CullVerdict::Maybe;
        continue;
      }
      work[m].reasons.push_back(CullReason::Duplicate);
      // Measured against the weakest kept photo, and strictly: with a reference of 70 and a margin
      // of 10, a burst shot at 60 stays Maybe and one at 59.9 is rejected. Similar groups never
      // reject for this.
      const bool far_behind = group.kind == GroupKind::Burst && photos[m].score < reference - thresholds.score_margin;
      work[m].verdict = far_behind ? CullVerdict::Reject : CullVerdict::Maybe;
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    Working& w = work[i];
    if (!w.decided) {
      const RuleFindings& f = photos[i].findings;
      append(w.reasons, f.reject_reasons);
      append(w.reasons, f.maybe_reasons);
      if (!f.reject_reasons.empty()) {
        w.verdict = CullVerdict::Reject;
      } else {
        w.verdict = f.maybe_reasons.empty() ? CullVerdict::Keep : CullVerdict::Maybe;
      }
    }
    // std::unique removes only neighbouring repeats, so the sort must come first: Tilted, Blurry,
    // Tilted becomes Blurry, Tilted.
    std::stable_sort(w.reasons.begin(), w.reasons.end());
    w.reasons.erase(std::unique(w.reasons.begin(), w.reasons.end()), w.reasons.end());
    out[i].reasons = std::move(w.reasons);
    out[i].verdict = w.verdict;
  }
  return out;
}

// Gathers facts and references over the whole run before scoring any photo, then hands the scores
// to decide_verdicts. All the per-photo vectors share the positions of photos, so each must get
// exactly one entry per photo, in order.
std::vector<PhotoScore> score_photos(std::span<const CullPhoto> photos, std::span<const ShotGroup> groups,
                                     const CullSettings& settings) {
  if (photos.empty()) return {};
  const std::size_t n = photos.size();
  const SensitivityThresholds& thresholds = sensitivity_thresholds(settings.sensitivity);

  const bool mesh = any_mesh(photos);
  std::vector<PhotoFacts> facts;
  facts.reserve(n);
  for (const CullPhoto& p : photos) facts.push_back(photo_facts(p, mesh));
  // Needs the facts of every photo, which is why scoring waits for a second loop.
  const CullReferences refs = cull_references(facts);

  std::vector<std::string_view> ids;
  ids.reserve(n);
  // These are views, not copies, and they are used again in the verdict inputs, so the id strings
  // must stay in place until the decisions are made.
  for (const CullPhoto& p : photos) ids.emplace_back(p.id);
  const std::vector<ResolvedGroup> resolved = resolve_groups(ids, groups, settings);

  // A group in force shares the uniqueness of its members; any other photo stands alone.
  std::vector<std::size_t> group_size(n, 1);
  for (const ResolvedGroup& g : resolved) {
    if (!g.enabled) continue;
    for (std::size_t m : g.members) group_size[m] = g.members.size();
  }

  std::vector<ScoreBreakdown> breakdowns;
  std::vector<VerdictInput> inputs;
  breakdowns.reserve(n);
  inputs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    breakdowns.push_back(score_breakdown(facts[i], refs, settings, group_size[i]));
    inputs.push_back(VerdictInput{.id = ids[i],
                                  .captured_at_ms = facts[i].captured_at_ms,
                                  .score = breakdowns[i].score,
                                  .findings = photo_rules(facts[i], refs, settings, thresholds)});
  }

  // Stays empty when detection is off. Probes are added in photo order because decide_verdicts
  // uses the positions in these sets as photo positions.
  std::vector<std::vector<std::size_t>> found;
  if (settings.detect_exact_duplicates) {
    std::vector<DuplicateProbe> probes;
    probes.reserve(n);
    for (const CullPhoto& p : photos) {
      const TechnicalMetrics& m = p.measures.metrics;
      probes.push_back(DuplicateProbe{.captured_at_ms = p.measures.exif.captured_at_ms,
                                      .file_size = p.measures.exif.file_size,
                                      .phash = m.hashes.phash,
                                      .dhash = m.hashes.dhash,
                                      .sharpness_score = m.sharpness.score,
                                      .mean_luma = m.exposure.mean_luma});
    }
    found = find_exact_duplicates(probes);
  }

  std::vector<Decision> decisions = decide_verdicts(inputs, resolved, found, settings, thresholds);
  std::vector<PhotoScore> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Decision& d = decisions[i];
    // The decision holds an index into resolved, translated here to the group's own id. A photo
    // without a group also has rank 0, so group_id is what tells it from a group's first photo.
    out.push_back(PhotoScore{.reasons = std::move(d.reasons),
                             .group_id = d.group ? std::optional(resolved[*d.group].id) : std::nullopt,
                             .breakdown = breakdowns[i],
                             .score = round_score(breakdowns[i].score),
                             .group_rank = d.group_rank,
                             .verdict = d.verdict});
  }
  return out;
}

}  // namespace marlun::cull
