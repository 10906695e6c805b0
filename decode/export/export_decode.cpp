/*
 * Decodes a source file into an 8-bit RGBA picture, then crops and resizes it for an export.
 * decode_for_export picks a route by media kind; the JPEG routes, for files and raw previews
 * alike, use export_decode_hint to learn how small they may decode, while decode_shrunk_for_export
 * is a shortcut straight to the final size. fit_dimensions gives the output size to the hint, the
 * shortcut and resize_for_export, so they agree. A slot taken for a large decode travels in the
 * picture's hold, and crop_rgba and resize_for_export hand it on through pass_slot.
 */
#include "decode/export/export_decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "decode/hdr/hdr_image.hpp"
#include "decode/io/containers.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_shrink.hpp"
#include "decode/jpeg/jpeg_strips.hpp"
#include "decode/psd/psd_composite.hpp"
#include "decode/raw/dng_raw.hpp"
#include "decode/thumbs/render_preview.hpp"

namespace marlun::decode {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

ThumbError needs_os_decoder() { return ThumbError::unsupported("export: this format needs the OS decoder"); }

// The 64-bit parameters widen 32-bit sides before the product: 40000 x 30000 pixels take
// 4,800,000,000 bytes, more than 32 bits can hold.
std::uint64_t rgba_bytes(std::uint64_t w, std::uint64_t h) { return w * h * 4; }

// A JPEG decode holds its data, the picture, and the picture turned beside it.
std::uint64_t jpeg_decode_bytes(std::uint64_t w, std::uint64_t h, std::uint16_t orientation, std::uint64_t data) {
  // Orientation 1, or a value outside 2 to 8, counts one picture. A 6000x4000 JPEG with
  // orientation 6 counts 96,000,000 bytes twice, plus its data.
  return rgba_bytes(w, h) * (orientation >= 2 && orientation <= 8 ? 2 : 1) + data;
}

// The decode's slot goes with its picture, counting the picture from now
// on; a picture decoded small lets it go.
void keep_slot(DecodedPicture& picture, LargeDecodeSlot slot) {
  // Judged by the decoded pixels, not by the estimate the slot was taken with: a 6000x4000 file
  // scaled down to 1500x1000 holds 6,000,000 bytes, not 96,000,000.
  if (picture.image.pixels.size() <= kLargeDecodeBytes) return;
  slot.recount(picture.image.pixels.size());
  picture.image.hold = DecodeHold(std::move(slot));
}

// A picture made from `from`, which goes now, stands for the decode's: it
// keeps the decode's slot, counting itself, when it is large.
void pass_slot(Rgba8Image from, Rgba8Image& to) {
  // The hold is taken out first because the next line empties the source. The source's pixels go
  // before the recount, so the count falls to the new picture only once the old one is gone.
  DecodeHold hold = std::move(from.hold);
  from = Rgba8Image{};
  if (!hold.holds_slot() || to.pixels.size() <= kLargeDecodeBytes) return;
  hold.recount(to.pixels.size());
  to.hold = std::move(hold);
}

// The general codecs' picture keeps its slot (decode_with_codecs).
ThumbResult<DecodedPicture> from_codecs(const std::filesystem::path& source) {
  auto codec = decode_with_codecs(source);
  if (!codec) return thumb_fail(codec.error());
  return DecodedPicture{std::move(codec->image), std::move(codec->icc), std::nullopt};
}

// What the platform's decoder cannot read keeps this subsystem's own text.
ThumbResult<DecodedPicture> from_os_decoder(const std::filesystem::path& source, MediaKind kind, const DecodeEnv& env) {
  auto os = os_decode_picture(source, kind, env);
  if (os) return DecodedPicture{std::move(os->image), std::move(os->icc), std::nullopt};
  // A read failure is not a matter of format, so it passes through unchanged.
  if (os.error().is(ThumbError::Kind::Io)) return thumb_fail(os.error());
  return thumb_fail(needs_os_decoder());
}

// Tries the first embedded preview, then the DNG raw data, then the OS decoder. A preview that is
// listed but cannot be read or decoded ends the call with its error; the later routes serve only
// containers without a preview.
ThumbResult<DecodedPicture> decode_raw(const std::filesystem::path& source, std::uint32_t px,
                                       std::optional<records::SizeMode> mode, const DecodeEnv& env,
                                       JpegCutShort cut_short) {
  auto reader = open_source_file(source, env);
  if (!reader) return thumb_fail(reader.error());
  auto container = parse_raw_container(*reader);
  if (!container) return thumb_fail(container.error());
  if (!container->embedded.empty()) {
    const EmbeddedJpeg& preview = container->embedded.front();
    auto bytes = read_embedded_jpeg(*reader, preview.offset, preview.length);
    if (!bytes) return thumb_fail(bytes.error());
    // Taken once the data's size is known and before any pixels are decoded. It counts the full
    // preview even if the hint shrinks the decode; keep_slot corrects that afterwards.
    LargeDecodeSlot slot(jpeg_decode_bytes(preview.width, preview.height, container->orientation, bytes->size()));
    const DecodeHint hint =
        export_decode_hint(px, mode, PixelSize{preview.width, preview.height}, container->orientation);
    auto picture = decode_jpeg_bytes_oriented(std::move(*bytes), container->orientation, hint, env, cut_short);
    if (picture) keep_slot(*picture, std::move(slot));
    return picture;
  }
  // A failed DNG decode has three outcomes: an I/O error is returned as it is, an unsupported file
  // goes on to the OS decoder, and any other error ends here with the OS decoder text.
  if (container->dng_candidate) {
    auto image = decode_dng_raw(*reader, env);
    if (image) return DecodedPicture{std::move(*image), std::nullopt, std::nullopt};
    if (image.error().is(ThumbError::Kind::Io)) return thumb_fail(image.error());
    if (!image.error().is(ThumbError::Kind::Unsupported)) return thumb_fail(needs_os_decoder());
  }
  return from_os_decoder(source, MediaKind::Raw, env);
}

ThumbResult<DecodedPicture> decode_jpeg_file(const std::filesystem::path& source, std::uint32_t px,
                                             std::optional<records::SizeMode> mode, const DecodeEnv& env,
                                             JpegCutShort cut_short) {
  auto reader = open_source_file(source, env);
  if (!reader) return thumb_fail(reader.error());
  auto container = parse_jpeg_container(*reader);
  if (!container) return thumb_fail(container.error());
  auto bytes = read_embedded_jpeg(*reader, 0, reader->file_size());
  if (!bytes) return thumb_fail(bytes.error());
  // Stays empty when the container gives no size, since there is then nothing to count.
  std::optional<LargeDecodeSlot> slot;
  if (container->size)
    slot.emplace(
        jpeg_decode_bytes(container->size->first, container->size->second, container->orientation, bytes->size()));
  const DecodeHint hint = export_decode_hint(px, mode, container->size, container->orientation);
  auto picture = decode_jpeg_bytes_oriented(std::move(*bytes), container->orientation, hint, env, cut_short);
  if (picture) {
    if (slot) keep_slot(*picture, std::move(*slot));
    return picture;
  }
  // Given back before the general codecs run: their decode has a slot of its own, and a thread
  // that holds one must not wait for another.
  slot.reset();
  // The codecs would read the same cut stream and keep its grey rest.
  if (is_jpeg_cut_short(picture.error())) return thumb_fail(picture.error());
  auto fallback = from_codecs(source);
  if (fallback) return fallback;
  // When both decoders fail, the first one's error is reported and the codecs' error is dropped.
  return thumb_fail(picture.error());
}

}  // namespace

// The size target reaches only the JPEG, raw and PSD routes, and cut_short only JPEG and raw. The
// other routes ignore both, so their pictures still need resize_for_export to meet the target.
ThumbResult<DecodedPicture> decode_for_export(const std::filesystem::path& source, MediaKind kind, std::uint32_t px,
                                              std::optional<records::SizeMode> mode, const DecodeEnv& env,
                                              JpegCutShort cut_short) {
  switch (kind) {
    case MediaKind::Raw:
      return decode_raw(source, px, mode, env, cut_short);
    case MediaKind::Jpeg:
      return decode_jpeg_file(source, px, mode, env, cut_short);
    case MediaKind::Heif:
      return from_os_decoder(source, kind, env);
    case MediaKind::Png:
    case MediaKind::Tiff:
    case MediaKind::Webp:
    case MediaKind::Gif:
    case MediaKind::Bmp:
      return from_codecs(source);
    case MediaKind::Psd: {
      // Only a long-edge target bounds the decode directly. The other modes, and no mode at all,
      // pass the largest value as the bound.
      const std::uint32_t bound = mode == records::SizeMode::maxLongEdge ? px : kU32Max;
      auto image = decode_psd_composite(source, bound, env);
      if (!image) {
        if (image.error().is(ThumbError::Kind::Io)) return thumb_fail(image.error());
        return thumb_fail(needs_os_decoder());
      }
      return DecodedPicture{std::move(*image), std::nullopt, std::nullopt};
    }
    case MediaKind::Exr:
    case MediaKind::Hdr: {
      auto image = decode_hdr_image(source, env);
      if (!image) return thumb_fail(image.error());
      return DecodedPicture{std::move(*image), std::nullopt, std::nullopt};
    }
    case MediaKind::Pdf:
    case MediaKind::Video:
    case MediaKind::Audio:
    case MediaKind::Font:
    case MediaKind::Other:
      break;
  }
  // The dereference relies on export_kind_refusal having an answer for each kind that breaks out
  // of the switch. A kind added to that group must be added there too.
  return thumb_fail(*export_kind_refusal(kind));
}

std::optional<ThumbError> export_kind_refusal(MediaKind kind) {
  if (kind == MediaKind::Pdf) return ThumbError::unsupported("PDF needs macOS for now");
  if (kind == MediaKind::Video || kind == MediaKind::Audio || kind == MediaKind::Font || kind == MediaKind::Other)
    return ThumbError::unsupported(fmt::format("export: {} can only be exported as Original", media_kind_name(kind)));
  return std::nullopt;
}

// An empty result means "take the usual route". Failing to open, parse or read the source
// therefore gives nothing here, and decode_for_export meets the same problem and reports it.
std::optional<ThumbResult<DecodedPicture>> decode_shrunk_for_export(const std::filesystem::path& source, MediaKind kind,
                                                                    std::uint32_t px,
                                                                    std::optional<records::SizeMode> mode,
                                                                    const DecodeEnv& env) {
  if (kind != MediaKind::Jpeg && kind != MediaKind::Raw) return std::nullopt;
  auto reader = open_source_file(source, env);
  if (!reader) return std::nullopt;
  auto container = kind == MediaKind::Jpeg ? parse_jpeg_container(*reader) : parse_raw_container(*reader);
  if (!container) return std::nullopt;
  std::uint64_t offset = 0, length = reader->file_size();
  std::optional<PixelSize> known = container->size;
  if (kind == MediaKind::Raw) {
    if (container->embedded.empty()) return std::nullopt;
    const EmbeddedJpeg& preview = container->embedded.front();
    offset = preview.offset, length = preview.length;
    known = PixelSize{preview.width, preview.height};
  }
  const DecodeHint hint = export_decode_hint(px, mode, known, container->orientation);
  if (!hint.use || hint.long_edge == 0) return std::nullopt;
  auto bytes = read_embedded_jpeg(*reader, offset, length);
  if (!bytes) return std::nullopt;
  const JpegShrink how{hint.long_edge, ResampleFilter::Lanczos3, false, JpegCutShort::Fail};
  // The exact size is worked out from the upright size handed in. The hint alone would not do, as
  // it can be two pixels larger than the target.
  auto image = decode_jpeg_shrunk(*bytes, container->orientation, how, [&](PixelSize upright) {
    return fit_dimensions(upright.first, upright.second, px, mode);
  });
  // There are two layers: an empty optional or an ordinary error sends the caller to the usual
  // route, while a stream cut short is final, because that route would read the same bytes.
  if (!image) return std::nullopt;
  if (!*image) {
    if (is_jpeg_cut_short(image->error())) return thumb_fail(image->error());
    return std::nullopt;
  }
  DecodedPicture picture;
  picture.image = std::move(**image);
  // The profile is read from the bytes before the next line moves them away.
  picture.icc = extract_jpeg_icc_profile(*bytes);
  picture.jpeg = std::move(*bytes);
  return picture;
}

DecodeHint export_decode_hint(std::uint32_t px, std::optional<records::SizeMode> mode, std::optional<PixelSize> known,
                              std::uint16_t orientation) {
  if (!mode) return {};
  switch (*mode) {
    case records::SizeMode::maxLongEdge:
      // Turning a picture does not change its longer side, so px serves without knowing the size
      // or orientation.
      return {true, px};
    case records::SizeMode::minWidth:
    case records::SizeMode::minHeight:
      // These modes only keep or enlarge a picture, so a reduced decode would lose detail.
      return {};
    case records::SizeMode::maxWidth:
    case records::SizeMode::maxHeight:
    case records::SizeMode::maxShortEdge:
      break;
  }
  if (!known || known->first == 0 || known->second == 0) return {};
  auto [w, h] = *known;
  // The target applies to the upright picture. Stored 6000x4000 with orientation 6 and maxWidth
  // 1000 is 4000x6000 upright, giving 1000x1500 and a hint of 1502; unswapped, the hint would be
  // 1002, too small for the 1500 side.
  if (orientation >= 5 && orientation <= 8) std::swap(w, h);
  const auto [tw, th] = fit_dimensions(w, h, px, mode);
  // Added in 64 bits and then capped, so a side near the 32-bit limit cannot wrap round to a tiny
  // hint.
  const std::uint64_t hint = std::uint64_t{std::max(tw, th)} + 2;
  return {true, static_cast<std::uint32_t>(std::min<std::uint64_t>(hint, kU32Max))};
}

ThumbResult<DecodedPicture> decode_jpeg_bytes_oriented(ByteVec jpeg, std::uint16_t orientation, DecodeHint hint,
                                                       const DecodeEnv& env, JpegCutShort cut_short) {
  // A long edge of 0 counts as no hint and decodes at full size.
  const std::uint32_t target = hint.use && hint.long_edge != 0 ? hint.long_edge : kJpegFullSize;
  auto image = decode_jpeg_parallel(jpeg, target, false, env, cut_short);
  if (!image) return thumb_fail(image.error());
  DecodedPicture picture;
  picture.image = apply_exif_orientation(std::move(*image), orientation);
  picture.icc = extract_jpeg_icc_profile(jpeg);
  picture.jpeg = std::move(jpeg);
  return picture;
}

ThumbResult<Rgba8Image> crop_rgba(Rgba8Image image, const std::array<float, 4>& rect) {
  const auto [x, y, w, h] = rect;
  // Written as !(w > 0) so that zero and negative sizes are refused alike. x and y need only be
  // finite, since they are clamped below.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !(w > 0.0f) || !std::isfinite(h) || !(h > 0.0f))
    return thumb_fail(ThumbError::unsupported("export: bad crop rectangle"));
  const std::uint32_t W = image.width, H = image.height;
  // Also keeps W - 1 and H - 1 below from wrapping.
  if (W == 0 || H == 0) return image;
  auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  auto edge = [](float fraction, std::uint32_t side) {
    return static_cast<std::uint32_t>(std::round(fraction * static_cast<float>(side)));
  };
  // Capped at the last column so that one remains to cut: x = 1 on a picture 100 wide gives left
  // 99.
  std::uint32_t left = std::min(edge(clamp01(x), W), W - 1);
  std::uint32_t top = std::min(edge(clamp01(y), H), H - 1);
  // Rounded from x + w rather than from w alone, so neighbouring crops share an edge: at width
  // 101, a crop ending at 0.5 and one starting at 0.5 both use column 51.
  const std::uint32_t right = edge(clamp01(x + w), W);
  const std::uint32_t bottom = edge(clamp01(y + h), H);
  // A sliver that rounds to nothing still yields one pixel: left 50 and right 50 give a width of
  // 1.
  const std::uint32_t cut_w = right <= left ? 1 : right - left;
  const std::uint32_t cut_h = bottom <= top ? 1 : bottom - top;
  if (left == 0 && top == 0 && cut_w == W && cut_h == H) return image;
  Rgba8Image out = Rgba8Image::unfilled(cut_w, cut_h);
  for (std::uint32_t row = 0; row < cut_h; ++row) {
    const auto* from = image.pixels.data() + (std::size_t(top) + row) * image.stride() + std::size_t(left) * 4;
    std::copy_n(from, std::size_t(cut_w) * 4, out.pixels.data() + std::size_t(row) * out.stride());
  }
  // Must follow the copy, because it frees the source's pixels.
  pass_slot(std::move(image), out);
  return out;
}

PixelSize fit_dimensions(std::uint32_t width, std::uint32_t height, std::uint32_t px,
                         std::optional<records::SizeMode> mode) {
  const PixelSize same{width, height};
  if (!mode || px == 0 || width == 0 || height == 0) return same;
  const double W = width, H = height, P = px;
  double reference = 0;
  bool applies = false;
  // The max modes apply only above the target and the min modes only below it, so a picture
  // already at px is left alone.
  switch (*mode) {
    case records::SizeMode::maxWidth:
      reference = W, applies = W > P;
      break;
    case records::SizeMode::maxHeight:
      reference = H, applies = H > P;
      break;
    case records::SizeMode::maxLongEdge:
      reference = std::max(W, H), applies = reference > P;
      break;
    case records::SizeMode::maxShortEdge:
      reference = std::min(W, H), applies = reference > P;
      break;
    case records::SizeMode::minWidth:
      reference = W, applies = W < P;
      break;
    case records::SizeMode::minHeight:
      reference = H, applies = H < P;
      break;
  }
  if (!applies) return same;
  double s = P / reference;
  if (s > 1) {
    // Limits enlarging by longest side and by area. For 1000x3000 with minWidth 10000 the scale 10
    // falls to min(20000 / 3000, sqrt(50)) = 6.67, giving 6667x20000.
    const double cap = std::min(kEnlargeMaxSide / std::max(W, H), std::sqrt(kEnlargeMaxPixels / (W * H)));
    s = std::min(s, cap);
    // A picture already at or past a limit is kept as it is; the cap must not shrink it.
    if (s <= 1) return same;
  }
  auto side = [](double v) {
    // Keeps a thin side at one pixel or more: 10000x1 with maxWidth 100 gives 100x1, not 100x0.
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0, static_cast<double>(kU32Max)));
  };
  PixelSize out{side(W * s), side(H * s)};
  const bool near = std::abs(P - W * s) < 1 || std::abs(P - H * s) < 1;
  if (near && (*mode == records::SizeMode::maxWidth || *mode == records::SizeMode::minWidth)) out.first = px;
  if (near && (*mode == records::SizeMode::maxHeight || *mode == records::SizeMode::minHeight)) out.second = px;
  return out;
}

ThumbResult<Rgba8Image> resize_for_export(Rgba8Image image, std::uint32_t px, std::optional<records::SizeMode> mode,
                                          AlphaMode alpha) {
  const auto [tw, th] = fit_dimensions(image.width, image.height, px, mode);
  if (tw == image.width && th == image.height) return image;
  // The resampler goes by width and height, so the buffer has to match them first.
  if (image.pixels.size() != rgba_bytes(image.width, image.height))
    return thumb_fail(ThumbError::decode("resize: pixel buffer does not match the image size"));
  // The resized picture stands for the decode's from now on: it keeps the
  // decode's slot, counting itself, when it is large. An enlarged one is
  // counted beside its source while both live: the decode's slot grows by it
  // (a thread that holds a slot never waits for another), or one is taken
  // when the picture holds none.
  DecodeHold hold = image.hold;
  if (std::uint64_t{tw} * th > std::uint64_t{image.width} * image.height) {
    if (hold.holds_slot())
      hold.recount(image.pixels.size() + rgba_bytes(tw, th));
    else
      hold = DecodeHold(LargeDecodeSlot(rgba_bytes(tw, th)));
  }
  Rgba8Image out = Rgba8Image::blank(tw, th);
  auto done = thread_resampler().resample(image.pixels, image.width, image.height, out.pixels, tw, th,
                                          ResampleFilter::Lanczos3, alpha);
  if (!done) return thumb_fail(ThumbError::decode("resize: " + done.error()));
  // Puts the hold, perhaps a new one, back on the source for pass_slot to carry over. Enlarging
  // 4000x3000 to 8000x6000 counts 48,000,000 + 192,000,000 bytes while both live, then 192,000,000
  // if that is large enough to keep a slot.
  image.hold = std::move(hold);
  pass_slot(std::move(image), out);
  return out;
}

}  // namespace marlun::decode
