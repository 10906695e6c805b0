/*
 * Sorts a run's photos into takes of the same picture and returns the groups of two or more, best
 * member first. Exact duplicates are collapsed to one representative, the representatives are
 * placed one at a time through place_shot, and the duplicates then follow their representative.
 * Timed photos must be placed before untimed ones, because each placement is offered only groups
 * that already exist. ShotTables carries the state between placements, with photos known by their
 * position in the input. Scores are computed afterwards and decide the order inside a group, not
 * its membership.
 */
#include "cull/analysis/group.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/text/list_order.hpp"
#include "cull/analysis/hash.hpp"
#include "cull/analysis/join.hpp"
#include "cull/analysis/score_math.hpp"

namespace marlun::cull {
namespace {

constexpr std::size_t kTimedLookBack = 256;
// Counted in input positions, duplicates included, whereas the timed limit counts representatives
// only.
constexpr std::size_t kUntimedLookBack = 8;
constexpr std::int64_t kBurstGapMs = 2000;

const std::optional<std::int64_t>& time_of(const CullPhoto& p) { return p.measures.exif.captured_at_ms; }

// Timed before untimed, then the earlier time first; equal when both untimed.
int compare_times(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (a && b) return *a < *b ? -1 : (*a > *b ? 1 : 0);
  if (a) return -1;
  if (b) return 1;
  return 0;
}

// Strictly before in shot order: timed first, time ascending, id bytewise.
bool shot_before(const CullPhoto& a, const CullPhoto& b) {
  if (const int c = compare_times(time_of(a), time_of(b)); c != 0) return c < 0;
  return std::string_view(a.id) < std::string_view(b.id);
}

}  // namespace

std::vector<ShotGroup> group_shots(std::span<const CullPhoto> photos, const CullSettings& settings) {
  const std::size_t n = photos.size();
  if (n < 2) return {};

  ShotTables tables = make_shot_tables(photos, settings);

  // Exact duplicates: the first of each set in shot order stands for all of it.
  std::vector<DuplicateProbe> probes;
  probes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CullPhoto& p = photos[i];
    probes.push_back(DuplicateProbe{time_of(p), p.measures.exif.file_size, tables.phash[i], tables.dhash[i],
                                    p.metrics().sharpness.score, p.metrics().exposure.mean_luma});
  }
  std::vector<std::vector<std::size_t>> sets = find_exact_duplicates(probes);
  std::vector<std::size_t> representative(n);
  std::iota(representative.begin(), representative.end(), std::size_t{0});
  // Stays empty for a photo without duplicates, which the group kind below relies on.
  std::vector<std::optional<std::size_t>> set_of(n);
  for (std::size_t s = 0; s < sets.size(); ++s) {
    auto& set = sets[s];
    // Sorting by shot order makes the front the earliest timed photo, so a set with a timed member
    // is placed by time even if other members have none.
    std::stable_sort(set.begin(), set.end(),
                     [&](std::size_t a, std::size_t b) { return shot_before(photos[a], photos[b]); });
    for (std::size_t p : set) {
      representative[p] = set.front();
      set_of[p] = s;
    }
  }
  auto is_rep = [&](std::size_t p) { return representative[p] == p; };

  // Timed representatives in shot order, each offered the groups of the
  // photos shortly before it.
  std::vector<std::size_t> timed;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_rep(i) && time_of(photos[i])) timed.push_back(i);
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [&](std::size_t a, std::size_t b) { return shot_before(photos[a], photos[b]); });
  std::vector<std::size_t> candidates;
  // offered[g] == d + 1 once group g is in d's candidate list: no list scans.
  std::vector<std::size_t> offered;
  auto offer = [&](std::size_t g, std::size_t d) {
    // Groups are opened between placements, so the stamps are grown on demand. Stamping with d + 1
    // leaves 0 for "not offered yet" and needs no clearing, as each position is placed once.
    if (offered.size() <= g) offered.resize(tables.groups.size(), 0);
    if (offered[g] == d + 1) return;
    offered[g] = d + 1;
    candidates.push_back(g);
  };
  for (std::size_t p = 0; p < timed.size(); ++p) {
    const std::int64_t own = *time_of(photos[timed[p]]);
    candidates.clear();
    const std::size_t stop = p > kTimedLookBack ? p - kTimedLookBack : 0;
    // Walks backwards from p - 1, so the nearest shot's group is offered first and wins if it
    // accepts. With p = 300, stop is 44 and q runs from 299 down to 44.
    for (std::size_t q = p; q-- > stop;) {
      const std::int64_t earlier = *time_of(photos[timed[q]]);
      std::int64_t gap = 0;
      if (__builtin_sub_overflow(own, earlier, &gap)) gap = std::numeric_limits<std::int64_t>::max();
      // Times ascend in this list, so everything further back is outside the window too.
      if (gap > tables.window_ms) break;
      // The assignment is set: every earlier entry of the list was placed in its own turn.
      offer(*tables.assignment[timed[q]], timed[p]);
    }
    place_shot(tables, timed[p], candidates);
  }

  // Untimed representatives, offered the groups of the positions just before them.
  for (std::size_t t = 0; t < n; ++t) {
    if (!is_rep(t) || time_of(photos[t])) continue;
    candidates.clear();
    const std::size_t stop = t > kUntimedLookBack ? t - kUntimedLookBack : 0;
    for (std::size_t q = t; q-- > stop;) {
      // A neighbour that is a duplicate lends its representative's group. That representative can
      // sit at a later position and still be unplaced, hence the test.
      if (const auto& g = tables.assignment[representative[q]]) offer(*g, t);
    }
    place_shot(tables, t, candidates);
  }

  std::vector<std::vector<std::size_t>> members(tables.groups.size());
  // By now every representative has a group, so both lookups succeed. Going through positions in
  // ascending order keeps each member list ascending.
  for (std::size_t i = 0; i < n; ++i) members[*tables.assignment[representative[i]]].push_back(i);

  // Photo scores, used only to rank members.
  const bool mesh = any_mesh(photos);
  std::vector<PhotoFacts> facts;
  facts.reserve(n);
  for (const CullPhoto& p : photos) facts.push_back(photo_facts(p, mesh));
  const CullReferences refs = cull_references(facts);
  // Each photo is scored with a group size of 1, so the size of its group does not enter the
  // ranking. Integer keys keep the comparison below a consistent order.
  std::vector<std::int32_t> score_key(n);
  for (std::size_t i = 0; i < n; ++i)
    score_key[i] = total_order_key(score_breakdown(facts[i], refs, settings, 1).score);

  auto rank_before = [&](std::size_t a, std::size_t b) {
    if (score_key[a] != score_key[b]) return score_key[a] > score_key[b];
    return shot_before(photos[a], photos[b]);
  };

  struct Formed {
    std::vector<std::size_t> ranked;
    std::optional<std::int64_t> earliest;
    std::size_t first_position = 0;
    GroupKind kind = GroupKind::Similar;
  };
  std::vector<Formed> formed;
  std::vector<std::int64_t> times;
  for (auto& group : members) {
    if (group.size() < 2) continue;
    Formed f;
    f.first_position = group.front();  // members are in position order
    const auto& first_set = set_of[group.front()];
    // True only if all members come from one duplicate set; a single photo from outside it, or
    // from a second set, makes this false.
    const bool one_set =
        first_set && std::all_of(group.begin(), group.end(), [&](std::size_t p) { return set_of[p] == first_set; });
    times.clear();
    for (std::size_t p : group) {
      if (const auto& at = time_of(photos[p])) times.push_back(*at);
    }
    sort_ids_unstable(times);
    if (!times.empty()) f.earliest = times.front();
    // The setting changes only the label. Duplicates are collapsed either way, and with it off
    // such a group is judged as burst or similar.
    if (settings.detect_exact_duplicates && one_set) {
      f.kind = GroupKind::Exact;
    } else {
      // One member without a time rules out a burst. Otherwise neighbouring times decide: 0, 1500,
      // 3500 is a burst with gaps of 1500 and 2000, while 0, 1500, 3501 is not.
      bool burst = times.size() == group.size();
      for (std::size_t i = 1; burst && i < times.size(); ++i) {
        std::int64_t gap = 0;
        burst = !__builtin_sub_overflow(times[i], times[i - 1], &gap) && gap <= kBurstGapMs;
      }
      f.kind = burst ? GroupKind::Burst : GroupKind::Similar;
    }
    // The member list is given away here, so everything read from it in position order has to come
    // earlier.
    f.ranked = std::move(group);
    std::stable_sort(f.ranked.begin(), f.ranked.end(), rank_before);
    formed.push_back(std::move(f));
  }

  // Groups without any time come last. First positions differ between groups, so the order, and
  // with it the numbering, is fully determined.
  std::stable_sort(formed.begin(), formed.end(), [](const Formed& a, const Formed& b) {
    if (const int c = compare_times(a.earliest, b.earliest); c != 0) return c < 0;
    return a.first_position < b.first_position;
  });

  std::vector<ShotGroup> out;
  out.reserve(formed.size());
  for (std::size_t g = 0; g < formed.size(); ++g) {
    ShotGroup group;
    group.id = static_cast<std::uint32_t>(g + 1);
    group.kind = formed[g].kind;
    group.item_ids.reserve(formed[g].ranked.size());
    for (std::size_t p : formed[g].ranked) group.item_ids.push_back(photos[p].id);
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace marlun::cull
