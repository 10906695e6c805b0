/*
 * Produces the web copies of one picture file as encoded AVIF and JPEG, plus a placeholder and
 * notes on what was skipped or missed. make_web_variants runs the work on the caller's pool; the
 * inner function decodes towards the largest size asked, makes one colour-converted base picture,
 * and derives the other sizes from it before sharpening, watermarking and encoding. The size plan
 * and the list of images share their indexes from start to finish, and encode jobs refer to images
 * by that index. Cancellation is polled between the stages and before each encoding attempt.
 */
#include "decode/thumbs/web_variants.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/base/process_heap.hpp"
#include "decode/io/containers.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "decode/jpeg/jpeg_icc.hpp"
#include "decode/jpeg/jpeg_shrink.hpp"
#include "decode/jpeg/jpeg_strips.hpp"
#include "decode/thumbs/avif_encode.hpp"
#include "decode/thumbs/web_image_steps.hpp"

namespace marlun::decode {

namespace {

// Compared with the long side of the source. It lies below zoom's nominal 3072, so a source of
// 2600 still gets a zoom copy.
constexpr std::uint32_t kZoomMinSource = 2560;
// Below this the view copy is still made, and a note says the source was small.
constexpr std::uint32_t kViewMinSource = 2048;
constexpr int kAvifAlphaQuality = 80;
// A copy is sharpened when its long side is under this share of the decoded long side: for 4000
// px, under 3800.
constexpr double kSharpenBelow = 0.95;

// How one kind is encoded in one format. A pair without a row is not produced: zoom has no JPEG
// and dl1000 no AVIF.
struct EncodeRule {
  WebVariantKind kind;
  WebFormat format;
  std::uint8_t default_quality;
  // The lowest quality that retries may reach.
  std::uint8_t floor;
  // The wanted size limit in bytes. A copy still above it after the retries is delivered with a
  // note.
  std::uint64_t budget;
};
// In the order of the request's six qualities.
constexpr std::array<EncodeRule, 6> kEncodeRules{{
    {WebVariantKind::Grid, WebFormat::Avif, 55, 40, 40'000},
    {WebVariantKind::Grid, WebFormat::Jpeg, 78, 70, 60'000},
    {WebVariantKind::View, WebFormat::Avif, 62, 48, 400'000},
    {WebVariantKind::View, WebFormat::Jpeg, 82, 70, 650'000},
    {WebVariantKind::Zoom, WebFormat::Avif, 60, 45, 900'000},
    {WebVariantKind::Dl1000, WebFormat::Jpeg, 88, 70, 300'000},
}};

// The long side to decode for; the sizes really produced come from plan_web_variant_sizes.
std::uint32_t nominal_size(WebVariantKind kind) {
  switch (kind) {
    case WebVariantKind::Grid:
      return 800;
    case WebVariantKind::View:
      return 2048;
    case WebVariantKind::Zoom:
      return 3072;
    case WebVariantKind::Dl1000:
      return 1000;
  }
  return 800;
}

bool has_kind(const std::vector<WebVariantKind>& kinds, WebVariantKind k) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

// Relaxed order is enough, since the flag announces no other data.
bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

struct Decoded {
  Rgba8Image image;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  // The size of the file's own picture, which decides whether zoom is possible. The plan and the
  // sharpening test use the decoded size instead.
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  // The decoder's upright size: `image` may already be shrunk below it.
  std::uint32_t decoded_width = 0;
  std::uint32_t decoded_height = 0;
  bool adobe_rgb = false;
};

// The largest entry of the plan for a picture of this size.
PixelSize largest_planned(std::span<const WebVariantKind> kinds, PixelSize size) {
  // Starting from 0 × 0 with >= lets the last of equal areas win. make_web_variants_inner picks
  // its base by the same rule, so a picture shrunk to this size needs no second resample there;
  // change both together.
  PixelSize best{0, 0};
  for (const WebSizePlanEntry& e : plan_web_variant_sizes(kinds, size.first, size.second))
    if (std::uint64_t{e.width} * e.height >= std::uint64_t{best.first} * best.second) best = {e.width, e.height};
  return best;
}

// The size the file itself has: the container's, turned with the picture,
// unless the decode shows it to be wrong.
std::pair<std::uint32_t, std::uint32_t> source_size(std::optional<std::pair<std::uint32_t, std::uint32_t>> declared,
                                                    std::uint16_t orientation, const Rgba8Image& image) {
  if (!declared) return {image.width, image.height};
  auto [w, h] = *declared;
  // Orientations 5 to 8 turn the picture by a quarter, so a declared 6000 × 4000 becomes 4000 ×
  // 6000.
  if (orientation >= 5 && orientation <= 8) std::swap(w, h);
  // If the shape now disagrees with the decoded picture, the container's sides were in the other
  // order and are swapped back.
  if ((w >= h) != (image.width >= image.height)) std::swap(w, h);
  // A picture cannot decode larger than its source, so a smaller declared size is dismissed.
  if (w < image.width || h < image.height) return {image.width, image.height};
  return {w, h};
}

// Hands the file to the caller's export decoder. No other size is known on this path, so the
// returned picture's size stands for both source and decoded size.
ThumbResult<Decoded> decode_through_export(const std::filesystem::path& path, MediaKind kind, std::uint32_t target,
                                           bool adobe_rgb, const ExportServices& exports) {
  if (!exports.decode_for_export) return thumb_fail(ThumbError::unsupported("not available yet: export decoder"));
  auto got = exports.decode_for_export(path, kind, target, SizeMode::MaxLongEdge);
  if (!got) return thumb_fail(std::move(got.error()));
  Decoded out;
  out.source_width = out.decoded_width = got->image.width;
  out.source_height = out.decoded_height = got->image.height;
  out.image = std::move(got->image);
  out.icc_profile = std::move(got->icc_profile);
  out.adobe_rgb = adobe_rgb;
  return out;
}

// JPEG data is shrunk on load to the plan's largest entry for `kinds`, so
// that no encoder holds the whole decoded picture; what that pass cannot
// take is decoded whole under the large-decode gate.
ThumbResult<Decoded> decode_source(const std::filesystem::path& path, std::uint32_t target,
                                   std::span<const WebVariantKind> kinds, const WebCopyServices& services) {
  const MediaKind kind = media_kind_of_path(path.native());
  // Only raw files and JPEG have a route of their own here; other kinds go straight to the export
  // decoder.
  if (kind != MediaKind::Raw && kind != MediaKind::Jpeg)
    return decode_through_export(path, kind, target, false, services.exports);

  auto reader = open_source_file(path, services.decode);
  if (!reader) return thumb_fail(std::move(reader.error()));
  auto container = kind == MediaKind::Raw ? parse_raw_container(*reader) : parse_jpeg_container(*reader);
  if (!container) return thumb_fail(std::move(container.error()));
  // Read before the routes part, so the fallbacks through the export decoder carry the mark too.
  const bool adobe = exif_marks_adobe_rgb(container->exif);

  // These defaults cover a whole JPEG file; a raw file narrows them to its embedded preview.
  std::uint64_t offset = 0, length = reader->file_size();
  std::optional<std::pair<std::uint32_t, std::uint32_t>> declared;
  if (kind == MediaKind::Raw) {
    if (container->embedded.empty()) return decode_through_export(path, kind, target, adobe, services.exports);
    // The front entry is used as the largest preview, which relies on the order the container
    // parser gives.
    const EmbeddedJpeg& largest = container->embedded.front();
    offset = largest.offset;
    length = largest.length;
    declared.emplace(largest.width, largest.height);
  } else if (container->size) {
    declared = container->size;
  }
  auto bytes = read_embedded_jpeg(*reader, offset, length);
  if (!bytes) return thumb_fail(std::move(bytes.error()));

  // A zoom that a small source cannot give is dropped after the decode; the
  // picture is then kept at the decoder's size for the sizes left.
  const bool zoom_may_drop = std::find(kinds.begin(), kinds.end(), WebVariantKind::Zoom) != kinds.end() &&
                             (!declared || std::max(declared->first, declared->second) < kZoomMinSource);
  PixelSize decoded_size{0, 0};
  // A gate given by the caller takes precedence over the common one.
  LargeDecodeGate& gate = services.gate != nullptr ? *services.gate : large_decode_gate();
  std::optional<LargeDecodeSlot> result_slot;
  const JpegShrink how{target, ResampleFilter::Lanczos3, false, JpegCutShort::Keep,
                       std::numeric_limits<std::uint64_t>::max()};
  // The callback learns the upright size once the decoder knows it, stores it for the code below,
  // reserves room for the result at 4 bytes a pixel, and answers with the size to shrink to. When
  // zoom may drop, that answer is the full upright size, because the plan may change later.
  auto shrunk = decode_jpeg_shrunk(*bytes, container->orientation, how, [&](PixelSize upright) {
    decoded_size = upright;
    const PixelSize wanted = zoom_may_drop ? upright : largest_planned(kinds, upright);
    result_slot.emplace(std::uint64_t{wanted.first} * wanted.second * 4, gate);
    return wanted;
  });
  // Released here, so the fallback below does not ask the same gate for room while this slot is
  // still held.
  result_slot.reset();
  // Two layers are tested: an error and an empty result both lead on to the whole decode.
  if (shrunk && *shrunk) {
    Decoded d;
    d.image = std::move(**shrunk);
    d.icc_profile = extract_jpeg_icc_profile(*bytes);
    std::tie(d.decoded_width, d.decoded_height) = decoded_size;
    // The container's size, checked against the decoder's.
    Rgba8Image shape;
    // Only the sides are filled in, which is what source_size looks at.
    shape.width = decoded_size.first;
    shape.height = decoded_size.second;
    std::tie(d.source_width, d.source_height) = source_size(declared, container->orientation, shape);
    d.adobe_rgb = adobe;
    return d;
  }

  std::optional<Decoded> done;
  {
    // Four bytes a pixel, so 6000 × 4000 asks for 96 million bytes. An undeclared size asks for 0.
    const std::uint64_t need = declared ? std::uint64_t{declared->first} * 4 * declared->second : 0;
    // The slot lasts to the end of this block, so it is given back before the export decoder is
    // tried.
    LargeDecodeSlot slot(need, gate);
    auto image = decode_jpeg_parallel(*bytes, target, false, services.decode);
    if (!image) {
      // A broken preview ends the work for a raw file, while a JPEG that fails here gets another
      // try through the export decoder.
      if (kind == MediaKind::Raw) return thumb_fail(std::move(image.error()));
    } else {
      Decoded d;
      // The shrinking pass was given the orientation; this decoder was not, so the turn is made
      // here, before the sides are recorded.
      d.image = apply_exif_orientation(std::move(*image), container->orientation);
      d.icc_profile = extract_jpeg_icc_profile(*bytes);
      std::tie(d.source_width, d.source_height) = source_size(declared, container->orientation, d.image);
      d.decoded_width = d.image.width;
      d.decoded_height = d.image.height;
      d.adobe_rgb = adobe;
      done = std::move(d);
    }
  }
  if (done) return std::move(*done);
  return decode_through_export(path, kind, target, adobe, services.exports);
}

// Runs task(i) for i in 0..count-1 on the pool. The first error wins; tasks
// that start after it do nothing.
template <class Task>
std::optional<ThumbError> run_until_error(std::size_t count, Task&& task) {
  std::mutex mutex;
  std::optional<ThumbError> first;
  std::atomic<bool> stop{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      // Tasks already running are not interrupted; this only keeps later ones from starting.
      if (stop.load()) return;
      ThumbResult<void> done = task(i);
      if (!done) {
        std::lock_guard lock(mutex);
        // First means first to finish with an error, not lowest index. parallel_for returns after
        // its tasks have ended, so the final read needs no lock.
        if (!first) first = std::move(done.error());
        stop = true;
      }
    }
  });
  return first;
}

// The order of stages matters: colour is converted once on the base, sharpening comes after
// shrinking, and the watermark after sharpening, so the mark itself is not sharpened.
ThumbResult<WebVariants> make_web_variants_inner(const std::filesystem::path& path, const WebVariantsRequest& request,
                                                 const std::atomic<bool>& cancel, const WebCopyServices& services) {
  WebVariants result;
  // 1-3: the kinds.
  std::vector<WebVariantKind> kinds = request.kinds;
  // Sorting brings duplicates together, which std::unique needs. It works on a copy, so the
  // request keeps its own order.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  if (!request.avif && has_kind(kinds, WebVariantKind::Zoom)) {
    std::erase(kinds, WebVariantKind::Zoom);
    result.notes.emplace_back("zoom is AVIF only: skipped (avif = false)");
  }
  // Nothing left to make at this point is an error; losing zoom as the last kind after the decode
  // returns a result with its note instead.
  if (kinds.empty()) return thumb_fail(ThumbError::unsupported("web variants: no variant asked"));
  if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());

  // 5-7: decode toward the largest size asked.
  std::uint32_t target = 0;
  // Grid and dl1000 together decode towards 1000, grid and view towards 2048.
  for (auto k : kinds) target = std::max(target, nominal_size(k));
  auto decoded = decode_source(path, target, kinds, services);
  if (!decoded) return thumb_fail(std::move(decoded.error()));
  if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());
  Rgba8Image& picture = decoded->image;
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() < std::uint64_t{picture.width} * picture.height * 4)
    return thumb_fail(ThumbError::corrupt("web variants: empty picture"));
  const std::uint32_t decoded_w = decoded->decoded_width, decoded_h = decoded->decoded_height;

  // 8: sizes the source cannot give.
  const std::uint32_t source_long = std::max(decoded->source_width, decoded->source_height);
  // Uses the source size, not that of the picture in hand, which may have been shrunk on load.
  if (has_kind(kinds, WebVariantKind::Zoom) && source_long < kZoomMinSource) {
    std::erase(kinds, WebVariantKind::Zoom);
    result.notes.push_back(
        fmt::format("source smaller than zoom ({} px < {} px): no zoom", source_long, kZoomMinSource));
    if (kinds.empty()) return result;
  }
  const std::uint32_t decoded_long = std::max(decoded_w, decoded_h);
  if (has_kind(kinds, WebVariantKind::View) && decoded_long < kViewMinSource)
    result.notes.push_back(fmt::format("source smaller than view ({}x{})", decoded_w, decoded_h));

  // 9-10: one resample from the decoded picture, to the largest entry (done
  // while decoding when the picture came shrunk).
  const std::vector<WebSizePlanEntry> plan = plan_web_variant_sizes(kinds, decoded_w, decoded_h);
  std::size_t largest = 0;
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (std::uint64_t{plan[i].width} * plan[i].height >= std::uint64_t{plan[largest].width} * plan[largest].height)
      largest = i;
  const std::uint32_t base_w = plan[largest].width, base_h = plan[largest].height;
  // A picture shrunk on load to this very size is moved, which saves a resample and a second copy
  // in memory.
  auto base = picture.width == base_w && picture.height == base_h ? ThumbResult<Rgba8Image>(std::move(picture))
                                                                  : resize_rgba_exact(picture, base_w, base_h);
  if (!base) return thumb_fail(std::move(base.error()));
  // Frees the decoded pixels before the other sizes are allocated. `picture` refers to this object
  // and must not be read for pixels from here on.
  decoded->image = Rgba8Image{};
  if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());

  // 11: colour, once, on the base.
  convert_to_srgb(*base, decoded->icc_profile, decoded->adobe_rgb, result.notes);
  if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());

  // 12: the other sizes from the base.
  std::size_t base_index = 0;
  while (plan[base_index].width != base_w || plan[base_index].height != base_h) ++base_index;
  // Each task writes only its own slot, so no lock is needed.
  std::vector<std::optional<Rgba8Image>> made(plan.size());
  if (auto failed = run_until_error(plan.size(), [&](std::size_t i) -> ThumbResult<void> {
        // The base is skipped because the other tasks are still reading it; it moves into its slot
        // after they end. Another entry of the same size gets a copy.
        if (i == base_index) return {};
        auto image = resize_rgba_exact(*base, plan[i].width, plan[i].height);
        if (!image) return thumb_fail(std::move(image.error()));
        made[i] = std::move(*image);
        return {};
      }))
    return thumb_fail(std::move(*failed));
  made[base_index] = std::move(*base);
  std::vector<Rgba8Image> images;
  images.reserve(plan.size());
  for (auto& m : made)
    if (m) images.push_back(std::move(*m));
  if (images.size() != plan.size()) return thumb_fail(ThumbError::decode("web variants: resize failed"));
  if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());

  // 13: sharpen what was shrunk.
  if (request.sharpen) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      Rgba8Image& image = images[i];
      // Measured against the decoded picture, not the base, so a base that was itself shrunk is
      // sharpened as well.
      if (std::max(image.width, image.height) >= kSharpenBelow * decoded_long) continue;
      if (plan[i].kind == WebVariantKind::Grid)
        sharpen_web_variant(image, 0.5f, 0.5f);
      else
        sharpen_web_variant(image, 0.6f, 0.35f);
    }
    if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());
  }

  // 14: the watermark.
  if (request.watermark) {
    const ExportServices& exports = services.exports;
    if (auto failed = run_until_error(plan.size(), [&](std::size_t i) -> ThumbResult<void> {
          if (plan[i].kind == WebVariantKind::Grid && !request.watermark_grid) return {};
          // Checked after the grid exemption, so a missing watermark service is an error only when
          // some copy needs the mark.
          if (!exports.apply_watermark) return thumb_fail(ThumbError::unsupported("not available yet: watermark"));
          return exports.apply_watermark(images[i], *request.watermark);
        }))
      return thumb_fail(std::move(*failed));
    if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());
  }

  // 15: the placeholder, from the grid copy.
  for (std::size_t i = 0; i < plan.size(); ++i)
    if (plan[i].kind == WebVariantKind::Grid) {
      // Made after the watermark, so a marked grid copy shows its mark here too. A failure costs
      // only the placeholder, and without a grid copy there is none.
      result.placeholder = make_thumbhash_placeholder(images[i]);
      if (!result.placeholder) result.notes.emplace_back("thumbhash failed");
    }

  // 16: AVIF, then JPEG.
  for (const WebFormat format : {WebFormat::Avif, WebFormat::Jpeg}) {
    if (format == WebFormat::Avif && !request.avif) continue;
    // The formats run one after the other, so AVIF and JPEG encoders of this call do not overlap.
    const std::vector<WebEncodeJob> jobs = build_web_encode_jobs(plan, format, request.qualities);
    std::vector<std::optional<ThumbResult<EncodedWebVariant>>> encoded(jobs.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, jobs.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t j = r.begin(); j != r.end(); ++j)
                          encoded[j] = encode_web_variant(jobs[j], images, format, request, cancel);
                      });
    // Every result is checked before the first is moved out. Unlike run_until_error, this reports
    // the error of the lowest job index.
    for (auto& e : encoded)
      if (!*e) return thumb_fail(std::move(e->error()));
    for (auto& e : encoded) {
      if ((*e)->note) result.notes.push_back(std::move(*(*e)->note));
      result.variants.push_back(std::move((*e)->variant));
    }
  }

  // 17: by kind, AVIF before JPEG.
  std::stable_sort(result.variants.begin(), result.variants.end(), [](const WebVariant& a, const WebVariant& b) {
    // Relies on the enumerators' order for both kind and format.
    return std::pair(a.kind, a.format) < std::pair(b.kind, b.format);
  });
  return result;
}

}  // namespace

std::string_view web_variant_kind_name(WebVariantKind kind) {
  switch (kind) {
    case WebVariantKind::Grid:
      return "grid";
    case WebVariantKind::View:
      return "view";
    case WebVariantKind::Zoom:
      return "zoom";
    case WebVariantKind::Dl1000:
      return "dl1000";
  }
  return "grid";
}

std::string_view web_format_name(WebFormat format) { return format == WebFormat::Avif ? "avif" : "jpeg"; }

std::vector<WebSizePlanEntry> plan_web_variant_sizes(std::span<const WebVariantKind> kinds, std::uint32_t width,
                                                     std::uint32_t height) {
  // The size classes of the JPEG decoder's table are these kinds' values.
  std::vector<std::uint8_t> classes;
  classes.reserve(kinds.size());
  // Kinds and size classes are converted by plain casts here and back below, so renumbering the
  // enum would silently change the sizes.
  for (auto k : kinds) classes.push_back(static_cast<std::uint8_t>(k));
  std::vector<WebSizePlanEntry> plan;
  plan.reserve(kinds.size());
  for (const WebVariantSize& s : web_variant_sizes(classes, width, height))
    plan.push_back({static_cast<WebVariantKind>(s.size_class), s.width, s.height});
  return plan;
}

// Pairs each plan entry with the rules for its kind in this format. A request's quality is picked
// by the rule's position, so reordering kEncodeRules would give qualities to the wrong copies.
std::vector<WebEncodeJob> build_web_encode_jobs(std::span<const WebSizePlanEntry> plan, WebFormat format,
                                                const std::optional<std::array<std::uint8_t, 6>>& qualities) {
  std::vector<WebEncodeJob> jobs;
  for (std::size_t i = 0; i < plan.size(); ++i)
    for (std::size_t r = 0; r < kEncodeRules.size(); ++r) {
      const EncodeRule& rule = kEncodeRules[r];
      if (rule.kind != plan[i].kind || rule.format != format) continue;
      const auto start =
          static_cast<std::uint8_t>(std::clamp<int>(qualities ? (*qualities)[r] : rule.default_quality, 1, 100));
      // The floor never exceeds the start: a requested 35 for the grid AVIF lowers its floor from
      // 40 to 35, so a retry cannot raise the quality.
      jobs.push_back({i, rule.kind, rule.budget, start, std::min(rule.floor, start)});
    }
  return jobs;
}

// Encodes up to three times, lowering the quality by 6 while the result is over budget. A grid
// AVIF starting at 55 tries 55, 49 and 43, then keeps the last one with a note.
ThumbResult<EncodedWebVariant> encode_web_variant(const WebEncodeJob& job, std::span<const Rgba8Image> images,
                                                  WebFormat format, const WebVariantsRequest& request,
                                                  const std::atomic<bool>& cancel) {
  if (job.plan_index >= images.size()) return thumb_fail(ThumbError::decode("web variants: resize failed"));
  const Rgba8Image& image = images[job.plan_index];
  const int default_speed = job.kind == WebVariantKind::Grid ? 8 : 9;
  // Matters for AVIF only; the JPEG encoder takes no speed.
  const int speed = std::clamp<int>(request.avif_speed.value_or(default_speed), 1, 10);
  int q = job.start_quality;
  for (int attempt = 0;; ++attempt) {
    if (cancelled(cancel)) return thumb_fail(ThumbError::cancelled());
    const int quality = std::clamp(q, 1, 100);
    auto bytes = format == WebFormat::Jpeg ? encode_jpeg_progressive(image, quality)
                                           : encode_avif_rgba(image, quality, speed, kAvifAlphaQuality);
    // The AVIF encoder frees tens of megabytes on whichever pool thread ran it.
    if (format == WebFormat::Avif) release_freed_memory();
    if (!bytes) return thumb_fail(std::move(bytes.error()));
    const std::uint64_t size = bytes->size();
    // The step stops at the floor: from 42 with floor 40 the next try is 40, and after that next
    // equals q, which ends the loop.
    const int next = std::max(std::max(q - 6, 0), int{job.floor_quality});
    if (size > job.budget && attempt < 2 && next < q) {
      q = next;
      continue;
    }
    EncodedWebVariant out{{job.kind, format, image.width, image.height, std::move(*bytes)}, std::nullopt};
    if (size > job.budget)
      out.note = fmt::format("{} {} over budget: {} B > {} B at quality {}", web_variant_kind_name(job.kind),
                             web_format_name(format), size, job.budget, q);
    return out;
  }
}

// Two marks count, and either is enough: interoperability index R03 or colour space 2. Another
// index does not rule out the colour space.
bool exif_marks_adobe_rgb(const ExifFields& exif) {
  if (exif.interop_index) {
    std::string_view index = *exif.interop_index;
    while (!index.empty() && index.back() == '\0') index.remove_suffix(1);
    // Padding is stripped from both ends before the comparison, so R03 followed by a NUL or a
    // space still matches. An index of blanks alone becomes empty.
    const auto first = index.find_first_not_of(" \t\r\n\f\v");
    index = first == std::string_view::npos ? std::string_view() : index.substr(first);
    const auto last = index.find_last_not_of(" \t\r\n\f\v");
    index = last == std::string_view::npos ? std::string_view() : index.substr(0, last + 1);
    if (index == "R03") return true;
  }
  return exif.color_space == 2u;
}

ThumbResult<WebVariants> make_web_variants(const std::filesystem::path& path, const WebVariantsRequest& request,
                                           const std::atomic<bool>& cancel, const WebCopyServices& services) {
  // The AVIF encoder's frame buffers, freed on every thread the copies ran
  // on, would stay in each thread's heap: several encoders at once kept
  // gigabytes that way. They go back to the system once the call is done.
  struct GiveBack {
    // As a destructor it runs on each way out, including early errors and the catch below.
    ~GiveBack() { release_freed_memory(); }
  } give_back;
  try {
    // Stays empty if the caller's pool returns without running the body, which is reported below
    // as an error.
    std::optional<ThumbResult<WebVariants>> made;
    const std::function<void()> body = [&] { made.emplace(make_web_variants_inner(path, request, cancel, services)); };
    // Without a pool function the body runs directly on the calling thread.
    if (services.parallel)
      services.parallel(parallel_workers(services.decode), body);
    else
      body();
    if (!made) return thumb_fail(ThumbError::decode("web variants: the pool did not run"));
    return std::move(*made);
  } catch (...) {
    // Exceptions from the stages, those passed on by parallel_for included, become an ordinary
    // error for the caller.
    return thumb_fail(ThumbError::decode("web variants: internal error (caught panic)"));
  }
}

}  // namespace marlun::decode
