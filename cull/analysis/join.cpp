/*
 * Decides whether a photo may enter a shot group and records where it went. make_shot_tables works
 * out the per-photo values once, and place_shot then tries the candidate groups in the order
 * given. A group accepts a photo only if its total extent stays within limits and the photo
 * matches every member in time, faces, camera and content. The tables view the caller's photos
 * instead of copying them, so the photos must outlive the tables and stay unchanged.
 */
#include "cull/analysis/join.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/text_util.hpp"
#include "cull/analysis/hash.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull {
namespace {

constexpr std::int64_t kSpanLimitMs = 60000;
constexpr std::size_t kUntimedSpread = 25;  // refused at this distance or more
// Stands in for the time window when either photo lacks a capture time.
constexpr int kTimeOrHashBits = 16;
constexpr float kLoneFaceArea = 0.005f;
constexpr float kCentreShift = 0.8f;
constexpr float kSizeRatio = 1.3f;
constexpr float kYawDelta = 12, kPitchDelta = 12, kRollDelta = 15, kMouthDelta = 0.15f;
constexpr int kBodyBits = 20;
constexpr int kDhashBits = 14;
constexpr float kSureCosine = 0.965f;
constexpr int kPhashBits = 10;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  // Subtraction overflows upwards only when b is negative, so the sign of b picks the end to
  // saturate to.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// |a - b| without overflow; the largest difference saturates.
std::int64_t time_gap(std::int64_t a, std::int64_t b) { return a >= b ? saturating_sub(a, b) : saturating_sub(b, a); }

std::optional<std::string> key_part(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out(trim_unicode_white_space(*text));
  if (out.empty()) return std::nullopt;
  // Only ASCII letters are folded; other bytes stay as they are.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Unlike make and model, a serial keeps its letter case.
std::optional<std::string> serial(const ExifInfo& exif) {
  if (!exif.camera_serial) return std::nullopt;
  const std::string_view s = trim_unicode_white_space(*exif.camera_serial);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// NaN-skipping extremes: a NaN operand yields the other value.
float max_skip_nan(float a, float b) { return std::fmax(a, b); }
float min_skip_nan(float a, float b) { return std::fmin(a, b); }

// True when the difference is known to exceed the limit; NaN passes.
bool beyond(float a, float b, float limit) { return std::fabs(a - b) > limit; }

bool faces_match(const FaceObservation* fm, const FaceObservation* fd) {
  if (!fm && !fd) return true;
  if (!fm || !fd) {
    const FaceObservation& lone = fm ? *fm : *fd;
    // A face found in only one photo is tolerated if it is tiny, below 0.5% in area_ratio.
    return lone.area_ratio < kLoneFaceArea;
  }
  const float cxm = fm->bbox.x + fm->bbox.w / 2, cym = fm->bbox.y + fm->bbox.h / 2;
  const float cxd = fd->bbox.x + fd->bbox.w / 2, cyd = fd->bbox.y + fd->bbox.h / 2;
  const float dx = cxm - cxd, dy = cym - cyd;
  // Measures the movement of the centre in widths of the wider face; the floor prevents division
  // by zero. For widths 0.10 and 0.08, a shift of 0.07 gives 0.7 and passes, 0.09 gives 0.9 and is
  // refused.
  const float shift = std::sqrt(dx * dx + dy * dy) / max_skip_nan(max_skip_nan(fm->bbox.w, fd->bbox.w), 0.0001f);
  if (shift > kCentreShift) return false;
  // Roots turn areas into side lengths. Areas 0.04 and 0.0625 give 0.2 and 0.25, within the limit
  // of 0.26; 0.04 and 0.09 give 0.3 and are refused.
  const float a = std::sqrt(fm->area_ratio), b = std::sqrt(fd->area_ratio);
  if (max_skip_nan(a, b) > kSizeRatio * min_skip_nan(a, b)) return false;
  if (fm->pose && fd->pose) {
    const HeadPose& pm = *fm->pose;
    const HeadPose& pd = *fd->pose;
    if (beyond(pm.yaw, pd.yaw, kYawDelta) || beyond(pm.pitch, pd.pitch, kPitchDelta) ||
        beyond(pm.roll, pd.roll, kRollDelta) || beyond(pm.mouth_open, pd.mouth_open, kMouthDelta))
      return false;
  }
  if (fm->body_hash && fd->body_hash && hamming_distance(*fm->body_hash, *fd->body_hash) > kBodyBits) return false;
  return true;
}

bool cameras_match(const ShotTables& t, std::size_t m, std::size_t d) {
  // Two known serials settle the matter alone, keeping two bodies of one model apart. Otherwise
  // make and model must agree, and two photos with neither also count as agreeing.
  if (t.serials[m] && t.serials[d]) return *t.serials[m] == *t.serials[d];
  return t.camera_keys[m] == t.camera_keys[d];
}

bool content_matches(const ShotTables& t, std::size_t m, std::size_t d) {
  const auto& em = t.photos[m].embedding;
  const auto& ed = t.photos[d].embedding;
  const bool usable = em && ed && em->size() == ed->size() && !em->empty() && t.norms[m] > 0 && t.norms[d] > 0;
  // Without two comparable embeddings, the perceptual hash alone decides.
  if (!usable) return hamming_distance(t.phash[m], t.phash[d]) <= kPhashBits;
  float dot = 0;
  for (std::size_t i = 0; i < em->size(); ++i) dot += (*em)[i] * (*ed)[i];
  const float cos = dot / (t.norms[m] * t.norms[d]);
  if (!std::isfinite(cos)) return false;
  if (!(cos >= t.threshold)) return false;
  // Reaching the threshold is not enough by itself. With a threshold of 0.9, a cosine of 0.93 also
  // needs dhashes within 14 bits, while 0.97 passes alone. With a threshold of 0.98, each cosine
  // that gets here passes alone.
  return hamming_distance(t.dhash[m], t.dhash[d]) <= kDhashBits || cos >= std::max(t.threshold, kSureCosine);
}

bool member_matches(const ShotTables& t, std::size_t m, std::size_t d) {
  const ExifInfo& xm = t.photos[m].measures.exif;
  const ExifInfo& xd = t.photos[d].measures.exif;
  if (xm.captured_at_ms && xd.captured_at_ms) {
    if (time_gap(*xm.captured_at_ms, *xd.captured_at_ms) > t.window_ms) return false;
  } else if (hamming_distance(t.phash[m], t.phash[d]) > kTimeOrHashBits) {
    return false;
  }
  if (!faces_match(t.main_faces[m], t.main_faces[d])) return false;
  if (!cameras_match(t, m, d)) return false;
  // The embedding product is the costliest test, so it runs last.
  return content_matches(t, m, d);
}

bool group_accepts(const ShotTables& t, const std::vector<std::size_t>& group, std::size_t d) {
  std::optional<std::int64_t> lo, hi;
  std::optional<std::size_t> first, last;
  // Tracks the time range of timed photos and the position range of untimed ones; d is included
  // before either is checked.
  auto note = [&](std::size_t p) {
    if (const auto& at = t.photos[p].measures.exif.captured_at_ms) {
      lo = lo ? std::min(*lo, *at) : *at;
      hi = hi ? std::max(*hi, *at) : *at;
    } else {
      first = first ? std::min(*first, p) : p;
      last = last ? std::max(*last, p) : p;
    }
  };
  for (std::size_t m : group) note(m);
  note(d);
  // Each timed pair is also held to window_ms, so this limit matters only for windows longer than
  // 60 seconds.
  if (lo && saturating_sub(*hi, *lo) > kSpanLimitMs) return false;
  // Untimed positions 10 and 34 may share a group; 10 and 35 may not.
  if (first && *last - *first >= kUntimedSpread) return false;
  // Matching all members, not just the latest, stops a group from drifting through a chain of
  // small changes.
  for (std::size_t m : group) {
    if (!member_matches(t, m, d)) return false;
  }
  return true;
}

}  // namespace

std::optional<CameraKey> camera_key(const ExifInfo& exif) {
  CameraKey key{key_part(exif.camera_make), key_part(exif.camera_model)};
  if (!key.make && !key.model) return std::nullopt;
  return key;
}

std::int64_t join_window_ms(float group_window_s) {
  float seconds = std::isnan(group_window_s) ? 0.0f : std::max(group_window_s, 0.0f);
  // Computed in double because float cannot hold every whole millisecond above 16,777,216. The cap
  // also catches an infinite window.
  const double ms = std::min(static_cast<double>(seconds) * 1000.0, 1e15);
  return saturating_cast<std::int64_t>(ms);
}

ShotTables make_shot_tables(std::span<const CullPhoto> photos, const CullSettings& settings) {
  ShotTables t;
  t.photos = photos;
  t.window_ms = join_window_ms(settings.group_window_s);
  t.threshold = settings.similarity_threshold;
  const std::size_t n = photos.size();
  t.phash.reserve(n);
  t.dhash.reserve(n);
  t.norms.reserve(n);
  t.main_faces.reserve(n);
  t.serials.reserve(n);
  t.camera_keys.reserve(n);
  // Settled over the whole run first, since it affects which face main_face picks in each photo.
  const bool mesh = any_mesh(photos);
  for (const CullPhoto& p : photos) {
    t.phash.push_back(p.metrics().hashes.phash);
    t.dhash.push_back(p.metrics().hashes.dhash);
    // Stays 0 without an embedding, which content_matches treats as unusable.
    float sum = 0;
    if (p.embedding) {
      for (float v : *p.embedding) sum += v * v;
    }
    t.norms.push_back(std::sqrt(sum));
    t.main_faces.push_back(main_face(p.faces(), mesh));
    t.serials.push_back(serial(p.measures.exif));
    t.camera_keys.push_back(camera_key(p.measures.exif));
  }
  t.assignment.assign(n, std::nullopt);
  return t;
}

// The first group that accepts wins, even if a later one would fit better, so the order of
// candidates matters. Place each position once: a second call would overwrite the assignment but
// leave d listed in its old group. An assignment is set on each normal return, also with no
// candidates, and group_shots relies on that.
void place_shot(ShotTables& tables, std::size_t d, std::vector<std::size_t> candidates) {
  for (std::size_t g : candidates) {
    if (group_accepts(tables, tables.groups[g], d)) {
      tables.groups[g].push_back(d);
      tables.assignment[d] = g;
      return;
    }
  }
  tables.groups.push_back({d});
  tables.assignment[d] = tables.groups.size() - 1;
}

}  // namespace marlun::cull
