/*
 * Reduces a picture to a few colours with their shares. Pixels are sampled on a grid, median cut
 * turns the samples into starting centroids, a few nearest-centroid rounds settle them, and
 * colours that ended up close are merged. Alpha is ignored and means are truncated to whole
 * channel values. Ties go to the earlier item and the sorts are stable, so equal input gives an
 * equal list in equal order.
 */
#include "decode/thumbs/palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "decode/jpeg/jpeg_decode.hpp"

namespace marlun::decode {

namespace {

using Rgb = std::array<std::uint8_t, 3>;
using Box = std::vector<Rgb>;

// A colour and the number of samples it stands for. Refining and merging keep the sum of the
// counts equal to the number of samples, which the final shares rely on.
struct Entry {
  Rgb rgb{};
  std::uint64_t count = 0;
};

constexpr int kRefinePasses = 4;
// Colours closer than this (squared, 10 in RGB distance) are one colour.
constexpr std::uint32_t kMergeDistanceSq = 100;

// At most 3 × 255² = 195075, well within 32 bits.
std::uint32_t distance_sq(const Rgb& a, const Rgb& b) {
  std::uint32_t d = 0;
  for (int c = 0; c < 3; ++c) {
    const int diff = int(a[c]) - int(b[c]);
    d += static_cast<std::uint32_t>(diff * diff);
  }
  return d;
}

std::uint64_t isqrt(std::uint64_t n) {
  // The floating-point root may be off after rounding; the two loops correct it to the exact
  // floor, so 10 gives 3.
  auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n) --r;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

std::vector<Rgb> take_samples(const Rgba8Image& image) {
  const std::size_t w = image.width, h = image.height;
  // Up to a longer side of 127 every pixel is taken. A 200 × 100 picture gets step 3, hence 67 ×
  // 34 samples.
  const std::size_t step = std::max<std::size_t>(std::max(w, h) / 64, 1);
  // Counts only rows the buffer really holds in full, so a short buffer is not read past its end.
  // The width must not be 0.
  const std::size_t whole_rows = std::min(h, image.pixels.size() / (w * 4));
  std::vector<Rgb> out;
  out.reserve(((whole_rows + step - 1) / step) * ((w + step - 1) / step));
  for (std::size_t y = 0; y < whole_rows; y += step) {
    const std::uint8_t* row = image.pixels.data() + y * w * 4;
    for (std::size_t x = 0; x < w; x += step) out.push_back({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
  }
  return out;
}

// Splits the box and channel of widest spread, weighted by the box's size,
// until there are k boxes or nothing left to split.
std::vector<Box> median_cut(std::vector<Rgb> samples, std::size_t k) {
  std::vector<Box> boxes;
  boxes.push_back(std::move(samples));
  while (boxes.size() < k) {
    std::uint64_t best_score = 0;
    std::size_t best_box = 0;
    int best_channel = -1;
    for (std::size_t b = 0; b < boxes.size(); ++b) {
      const Box& box = boxes[b];
      if (box.size() < 2) continue;
      // The root tempers the size: 100 samples with a spread of 20 score 200 and beat 4 samples
      // with a spread of 90, which score 180.
      const std::uint64_t weight = isqrt(box.size());
      for (int c = 0; c < 3; ++c) {
        const auto [lo, hi] = std::ranges::minmax_element(box, [c](const Rgb& p, const Rgb& q) { return p[c] < q[c]; });
        const std::uint64_t range = (*hi)[c] - (*lo)[c];
        if (range == 0) continue;
        // Strictly greater: on ties the earlier box and channel win.
        if (const std::uint64_t score = weight * range; best_channel < 0 || score > best_score) {
          best_score = score;
          best_box = b;
          best_channel = c;
        }
      }
    }
    // Each box left is a single sample or one uniform colour, so there may be fewer than k boxes.
    if (best_channel < 0) break;

    Box chosen = std::move(boxes[best_box]);
    // The last box fills the gap. The check avoids moving a box onto itself when the chosen one is
    // already last.
    if (best_box + 1 != boxes.size()) boxes[best_box] = std::move(boxes.back());
    boxes.pop_back();
    std::ranges::stable_sort(chosen, {}, [c = best_channel](const Rgb& p) { return p[c]; });
    // Splits by count, not by value. A chosen box has at least two samples, so neither half is
    // empty, but equal colours can land in both.
    const std::size_t half = chosen.size() / 2;
    boxes.emplace_back(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(half));
    boxes.emplace_back(chosen.begin() + static_cast<std::ptrdiff_t>(half), chosen.end());
  }
  return boxes;
}

Rgb mean_of(const std::array<std::uint64_t, 3>& sum, std::uint64_t n) {
  return {static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
          static_cast<std::uint8_t>(sum[2] / n)};
}

// A few rounds of nearest-centroid assignment; the counts are the last round's.
std::vector<Entry> refine(const std::vector<Rgb>& samples, std::vector<Rgb> centroids) {
  std::vector<std::uint64_t> counts;
  for (int pass = 0; pass < kRefinePasses; ++pass) {
    std::vector<std::array<std::uint64_t, 3>> sums(centroids.size(), {0, 0, 0});
    counts.assign(centroids.size(), 0);
    for (const Rgb& s : samples) {
      // Needs at least one centroid. Of two equal centroids the earlier takes all the samples, so
      // the later one ends with count 0 and is dropped below.
      std::size_t nearest = 0;
      std::uint32_t nearest_d = distance_sq(s, centroids[0]);
      for (std::size_t i = 1; i < centroids.size(); ++i)
        if (const std::uint32_t d = distance_sq(s, centroids[i]); d < nearest_d) nearest = i, nearest_d = d;
      for (int c = 0; c < 3; ++c) sums[nearest][c] += s[c];
      ++counts[nearest];
    }
    for (std::size_t i = 0; i < centroids.size(); ++i)
      if (counts[i] > 0) centroids[i] = mean_of(sums[i], counts[i]);
  }
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < centroids.size(); ++i)
    if (counts[i] > 0) entries.push_back({centroids[i], counts[i]});
  return entries;
}

void sort_by_count(std::vector<Entry>& entries) {
  std::ranges::stable_sort(entries, std::ranges::greater{}, &Entry::count);
}

// Expects the most frequent first, so that a rare colour joins a common one. An entry joins the
// first kept colour that is near enough, and later entries are compared with the merged value.
std::vector<Entry> merge_near(const std::vector<Entry>& entries) {
  std::vector<Entry> kept;
  for (const Entry& e : entries) {
    const auto near =
        std::ranges::find_if(kept, [&](const Entry& k) { return distance_sq(k.rgb, e.rgb) < kMergeDistanceSq; });
    if (near == kept.end()) {
      kept.push_back(e);
      continue;
    }
    // The mean is weighted by count: 30 samples of (100, 100, 100) and 10 of (105, 105, 105), at
    // squared distance 75, become 40 of (101, 101, 101).
    const std::uint64_t total = near->count + e.count;
    for (int c = 0; c < 3; ++c)
      near->rgb[c] = static_cast<std::uint8_t>((near->rgb[c] * near->count + e.rgb[c] * e.count) / total);
    near->count = total;
  }
  return kept;
}

}  // namespace

namespace detail {

ThumbResult<std::vector<PaletteColor>> palette_of_image(const Rgba8Image& image, std::uint32_t max_colors) {
  if (max_colors == 0) return std::vector<PaletteColor>{};
  if (image.width == 0 || image.height == 0) return thumb_fail(ThumbError::decode("palette: empty image"));
  const std::size_t k = std::min(max_colors, kPaletteMaxColors);

  std::vector<Rgb> samples = take_samples(image);
  // Happens when the buffer holds less than one full row.
  if (samples.empty()) return std::vector<PaletteColor>{};

  std::vector<Rgb> centroids;
  for (const Box& box : median_cut(samples, k)) {
    if (box.empty()) continue;
    std::array<std::uint64_t, 3> sum{};
    for (const Rgb& s : box)
      for (int c = 0; c < 3; ++c) sum[c] += s[c];
    centroids.push_back(mean_of(sum, box.size()));
  }

  std::vector<Entry> entries = refine(samples, std::move(centroids));
  sort_by_count(entries);
  std::vector<Entry> kept = merge_near(entries);
  // Merging can change the order: of counts 40, 35 and 10, the last joining the second makes 45,
  // which now comes first.
  sort_by_count(kept);

  const auto n = static_cast<float>(samples.size());
  std::vector<PaletteColor> out;
  out.reserve(kept.size());
  for (const Entry& e : kept) out.push_back(PaletteColor{e.rgb, static_cast<float>(e.count) / n});
  return out;
}

}  // namespace detail

ThumbResult<std::vector<PaletteColor>> extract_palette(std::span<const std::uint8_t> jpeg, std::uint32_t max_colors) {
  if (max_colors == 0) return std::vector<PaletteColor>{};
  auto image = decode_jpeg_scaled(jpeg, 64, std::nullopt, true, true);
  if (!image) return thumb_fail(image.error());
  return detail::palette_of_image(*image, max_colors);
}

}  // namespace marlun::decode
