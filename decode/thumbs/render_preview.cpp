#include "decode/thumbs/render_preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "decode/hdr/hdr_image.hpp"
#include "decode/io/heif_image.hpp"
#include "decode/io/image_codec.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/resample.hpp"
#include "decode/io/resize_fit.hpp"
#include "decode/io/source_stream.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "decode/jpeg/jpeg_shrink.hpp"
#include "decode/jpeg/jpeg_strips.hpp"
#include "decode/media/os_media.hpp"
#include "decode/psd/psd_composite.hpp"
#include "decode/raw/dng_raw.hpp"
#include "decode/raw/raw_mosaic.hpp"
#include "decode/thumbs/media_cards.hpp"

namespace marlun::decode {

namespace {

constexpr int kThumbnailQuality = 80;
// A general codec's decode: the RGBA picture, and the library's own picture
// of the same size beside it (WebP's lossless decoder) or the turned copy.
constexpr std::uint64_t kCodecDecodeBytesPerPixel = 8;
constexpr int kPreviewQuality = 85;
// A thread keeps its buffer for embedded JPEGs up to this size between calls:
// fresh memory for every 24-megapixel file costs more in page faults than
// its Huffman decoding.
constexpr std::size_t kKeptScratchBytes = 64 * 1024 * 1024;

// Every file local, every band on the caller.
const DecodeEnv& default_env() {
  static const DecodeEnv env;
  return env;
}

void debug_event(std::string_view message, const std::filesystem::path& path, std::string_view fields) {
  diag::emit(diag::Level::Debug, fmt::format("{} path={} {}", message, path.native(), fields));
}

std::uint32_t long_side(std::uint32_t w, std::uint32_t h) { return std::max(w, h); }

// A preview is one picture someone waits for: its resize takes several
// threads, as its encoding does. Thumbnails and analysis run many files at
// once and keep to one thread each.
ThumbResult<Rgba8Image> fit_for_mode(Rgba8Image image, std::uint32_t max_side, RenderMode mode, const DecodeEnv& env) {
  if (mode == RenderMode::Preview) return resize_rgba_to_fit(std::move(image), max_side, env);
  return resize_rgba_to_fit(std::move(image), max_side);
}

ThumbResult<RenderedImage> shrink_and_finish(ThumbResult<Rgba8Image> image, std::uint32_t max_side, RenderMode mode,
                                             const DecodeEnv& env) {
  if (!image) return thumb_fail(image.error());
  auto fitted = fit_for_mode(std::move(*image), max_side, mode, env);
  if (!fitted) return thumb_fail(fitted.error());
  return finish_rendered_image(std::move(*fitted), mode, env);
}

// Memory for the embedded JPEGs a thread decodes, kept between calls; never
// zeroed (every byte used is read from the file first).
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { release(); }

  std::span<std::uint8_t> get(std::size_t len) {
    if (len > capacity_) {
      release();
      // At least the huge-page size class, with room to grow, so that a run of
      // camera files of slightly different sizes keeps one buffer.
      const std::size_t want = std::max(len + len / 4, kHugeBufferBytes);
      data_ = PixelAllocator<std::uint8_t>().allocate(want);
      capacity_ = want;
    }
    return {data_, len};
  }
  // Big buffers are not worth keeping for the rare file that needs them.
  void trim() {
    if (capacity_ > kKeptScratchBytes) release();
  }

 private:
  void release() {
    if (data_ != nullptr) PixelAllocator<std::uint8_t>().deallocate(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// The bytes of a candidate that will be decoded, in the thread's own buffer.
ThumbResult<std::span<const std::uint8_t>> read_for_decode(SourceReader& reader, const EmbeddedJpeg& e,
                                                           Scratch& scratch) {
  if (e.length > kMaxEmbeddedJpegBytes) {
    // Let the reader refuse it with its own error, before any buffer is sized.
    auto refused = read_embedded_jpeg(reader, e.offset, e.length);
    if (!refused) return thumb_fail(refused.error());
  }
  const auto buffer = scratch.get(static_cast<std::size_t>(e.length));
  if (auto ok = read_embedded_jpeg_into(reader, e.offset, buffer); !ok) return thumb_fail(ok.error());
  return std::span<const std::uint8_t>(buffer);
}

// A thumbnail decoded, resized and encoded a band of rows at a time, so no
// picture is held whole: for a camera file that is tens of megabytes of
// fresh memory less per thumbnail, and rows that stay in the cache between
// the steps. A turned one is turned once it is small. The same bytes as
// decoding whole; nothing when any step fails, and the whole decode then
// answers as it would have.
std::optional<RenderedImage> stream_jpeg_thumbnail(std::span<const std::uint8_t> bytes, std::uint32_t max_side,
                                                   std::uint16_t orientation) {
  constexpr std::uint32_t kBandRows = 16;
  auto reader = JpegRowReader::open(bytes, max_side, true);
  if (!reader) return std::nullopt;
  const std::uint32_t sw = reader->width(), sh = reader->height();
  const auto [dw, dh] = fit_size(sw, sh, max_side);
  const bool resize = dw != sw || dh != sh;
  thread_local RowResampler resampler;
  if (resize && !resampler.start(sw, sh, dw, dh, ResampleFilter::Hamming)) return std::nullopt;
  const bool upright = orientation < 2;
  std::optional<JpegRowWriter> writer;
  Rgba8Image small;
  if (upright) {
    auto started = JpegRowWriter::start(dw, dh, kThumbnailQuality);
    if (!started) return std::nullopt;
    writer.emplace(std::move(*started));
  } else {
    small = Rgba8Image::unfilled(dw, dh);
  }
  std::uint32_t made = 0;
  const auto put = [&](const std::uint8_t* const* rows, std::uint32_t count) {
    if (count > dh - made) return false;
    if (writer && !writer->write(rows, count)) return false;
    if (!writer)
      for (std::uint32_t i = 0; i < count; ++i)
        std::copy_n(rows[i], small.stride(), small.pixels.data() + std::size_t{made + i} * small.stride());
    made += count;
    return true;
  };
  thread_local std::vector<std::uint8_t> band;
  band.resize(std::size_t{kBandRows} * sw * 4);
  std::uint8_t* rows[kBandRows];
  for (std::uint32_t i = 0; i < kBandRows; ++i) rows[i] = band.data() + std::size_t{i} * sw * 4;
  for (std::uint32_t done = 0; done < sh;) {
    auto got = reader->read(rows, kBandRows);
    if (!got || *got == 0) return std::nullopt;
    done += *got;
    if (!resize) {
      if (!put(rows, *got)) return std::nullopt;
      continue;
    }
    for (std::uint32_t i = 0; i < *got; ++i) {
      if (!resampler.push(rows[i])) return std::nullopt;
      while (const std::uint8_t* out = resampler.take())
        if (!put(&out, 1)) return std::nullopt;
    }
  }
  if (made != dh) return std::nullopt;
  RenderedImage out;
  if (upright) {
    auto jpeg = writer->finish();
    if (!jpeg) return std::nullopt;
    out.jpeg = std::move(*jpeg);
    out.width = dw;
    out.height = dh;
    return out;
  }
  const Rgba8Image turned = apply_exif_orientation(std::move(small), orientation);
  auto jpeg = encode_jpeg_rgba(turned, kThumbnailQuality);
  if (!jpeg) return std::nullopt;
  out.jpeg = std::move(*jpeg);
  out.width = turned.width;
  out.height = turned.height;
  return out;
}

// Thumbnails stream unless the strip decoder would share the file's decode
// among threads.
bool streams_thumbnail(std::span<const std::uint8_t> bytes, RenderMode mode, const DecodeEnv& env) {
  if (mode != RenderMode::Thumbnail) return false;
  return bytes.size() < kStripDecodeMinBytes || parallel_workers(env) < 2 || !parse_strip_header(bytes);
}

// On one thread a preview is shrunk to its shown size while it decodes: the
// same work without the whole decoded picture. With band threads the whole
// decode stays, as its resize is then spread over them (faster for one
// picture someone waits for than a resize in the decoder's thread). The same
// filter either way.
std::optional<ThumbResult<RenderedImage>> shrink_preview(std::span<const std::uint8_t> bytes, std::uint16_t orientation,
                                                         std::uint32_t max_side, const DecodeEnv& env) {
  if (parallel_workers(env) >= 2) return std::nullopt;
  const JpegShrink how{max_side, ResampleFilter::Hamming, false, JpegCutShort::Keep,
                       std::numeric_limits<std::uint64_t>::max()};
  auto image = decode_jpeg_shrunk(bytes, orientation, how, [&](PixelSize upright) {
    const auto [w, h] = fit_size(upright.first, upright.second, max_side);
    return PixelSize{w, h};
  });
  if (!image || !*image) return std::nullopt;
  return finish_rendered_image(std::move(**image), RenderMode::Preview, env);
}

ThumbResult<RenderedImage> decode_candidate(std::span<const std::uint8_t> bytes, const ContainerInfo& container,
                                            std::uint32_t max_side, RenderMode mode, const DecodeEnv& env) {
  if (streams_thumbnail(bytes, mode, env))
    if (auto streamed = stream_jpeg_thumbnail(bytes, max_side, container.orientation)) return std::move(*streamed);
  if (mode == RenderMode::Preview)
    if (auto shrunk = shrink_preview(bytes, container.orientation, max_side, env)) return std::move(*shrunk);
  auto image = decode_jpeg_parallel(bytes, max_side, mode == RenderMode::Thumbnail, env);
  if (!image) return thumb_fail(image.error());
  if (mode != RenderMode::Pixels) {
    auto fitted = fit_for_mode(std::move(*image), max_side, mode, env);
    if (!fitted) return thumb_fail(fitted.error());
    image = std::move(fitted);
  }
  return finish_rendered_image(apply_exif_orientation(std::move(*image), container.orientation), mode, env);
}

// DNGVersion in IFD0: the file says that it is a DNG.
bool declares_dng(SourceReader& reader) {
  constexpr std::uint16_t kDngVersion = 50706;
  const auto header = read_tiff_header(reader, 0);
  const auto ifd0 = header ? read_ifd(*header, header->first_ifd) : std::nullopt;
  for (std::uint32_t i = 0; ifd0 && i < ifd0->entry_count; ++i)
    if (auto e = ifd_entry(*ifd0, i); e && e->tag == kDngVersion) return true;
  return false;
}

// The file as libraw reads it: the camera's preview where libraw finds one
// (rendered by the embedded-JPEG rules), else the sensor mosaic.
ThumbResult<RenderedImage> render_via_libraw(const std::filesystem::path& path, SourceReader& reader,
                                             std::uint32_t max_side, RenderMode mode, const DecodeEnv& env) {
  auto bytes = read_embedded_jpeg(reader, 0, reader.file_size());
  if (!bytes) return thumb_fail(bytes.error());
  if (auto place = find_raw_preview(*bytes)) {
    ContainerInfo found;
    found.embedded = collect_embedded_jpegs(reader, {{place->offset, place->length}});
    found.orientation = place->orientation;
    if (!found.embedded.empty()) {
      auto shown = render_from_embedded_jpegs(path, reader, found, max_side, mode, env);
      if (shown || shown.error().is(ThumbError::Kind::Io)) return shown;
    }
  }
  return shrink_and_finish(decode_raw_mosaic_bytes(*bytes, env), max_side, mode, env);
}

ThumbResult<RenderedImage> render_raw(const std::filesystem::path& path, std::uint32_t max_side, RenderMode mode,
                                      const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  auto container = parse_raw_container(*reader);
  if (!container) {
    if (container.error().is(ThumbError::Kind::Io)) return thumb_fail(container.error());
    // A container none of ours walks (Canon's CRW heap): libraw's picture of
    // it, else our reader's reason.
    auto other = render_via_libraw(path, *reader, max_side, mode, env);
    if (other || other.error().is(ThumbError::Kind::Io)) return other;
    debug_event("OS decoder declined the raw file", path, "e=" + other.error().display());
    return thumb_fail(container.error());
  }
  if (!container->embedded.empty()) return render_from_embedded_jpegs(path, *reader, *container, max_side, mode, env);
  if (container->dng_candidate) {
    auto dng = decode_dng_raw(*reader, env);
    if (dng) return shrink_and_finish(std::move(dng), max_side, mode, env);
    if (dng.error().is(ThumbError::Kind::Io)) return thumb_fail(dng.error());
    debug_event("DNG fast path declined", path, "e=" + dng.error().display());
    // A DNG that contradicts itself is no better in another reader. Other
    // makers' files (a Kodak KDC) only look like one to the fast path.
    if (!dng.error().is(ThumbError::Kind::Unsupported) && declares_dng(*reader))
      return thumb_fail(ThumbError::no_embedded_preview());
  }
  // A raw with nothing to show on its own: only a picture of the platform's
  // decoder replaces "no embedded preview".
  auto os = render_via_libraw(path, *reader, max_side, mode, env);
  if (os || os.error().is(ThumbError::Kind::Io)) return os;
  debug_event("OS decoder declined the raw file", path, "e=" + os.error().display());
  return thumb_fail(ThumbError::no_embedded_preview());
}

ThumbResult<RenderedImage> render_jpeg(const std::filesystem::path& path, std::uint32_t max_side, RenderMode mode,
                                       const DecodeEnv& env) {
  ThumbResult<RenderedImage> embedded = thumb_fail(ThumbError::no_embedded_preview());
  std::optional<PixelSize> size;
  {
    auto reader = open_source_file(path, env);
    if (!reader) return thumb_fail(reader.error());
    auto container = parse_jpeg_container(*reader);
    if (!container) return thumb_fail(container.error());
    size = container->size;
    embedded = render_from_embedded_jpegs(path, *reader, *container, max_side, mode, env);
  }
  if (embedded || embedded.error().is(ThumbError::Kind::Io)) return embedded;
  // A frame this large would be decoded whole: a damaged giant is not worth it.
  if (size && std::uint64_t{size->first} * size->second >= kCodecFallbackMaxJpegPixels) return embedded;
  auto fallback = render_via_image_codec(path, max_side, mode, env);
  if (fallback) return fallback;
  return embedded;
}

ThumbResult<RenderedImage> render_psd(const std::filesystem::path& path, std::uint32_t max_side, RenderMode mode,
                                      const DecodeEnv& env) {
  auto psd = decode_psd_composite(path, max_side, env);
  if (psd) return shrink_and_finish(std::move(psd), max_side, mode, env);
  if (psd.error().is(ThumbError::Kind::Io)) return thumb_fail(psd.error());
  debug_event("PSD composite reader declined, using the OS decoder", path, "e=" + psd.error().display());
  auto os = os_decode_image(path, MediaKind::Psd, env);
  if (!os && os.error().is(ThumbError::Kind::Unsupported)) return thumb_fail(psd.error());
  return shrink_and_finish(std::move(os), max_side, mode, env);
}

}  // namespace

ThumbResult<RenderedImage> render_preview_image(const std::filesystem::path& path, std::uint32_t max_side,
                                                RenderMode mode) {
  return render_preview_image(path, max_side, mode, default_env());
}

ThumbResult<RenderedImage> render_preview_image(const std::filesystem::path& path, std::uint32_t max_side,
                                                RenderMode mode, const DecodeEnv& env) {
  if (max_side == 0) return thumb_fail(ThumbError::decode("max_side must be > 0"));
  const MediaKind kind = media_kind_of_path(path.native());
  switch (kind) {
    case MediaKind::Raw:
      return render_raw(path, max_side, mode, env);
    case MediaKind::Jpeg:
      return render_jpeg(path, max_side, mode, env);
    case MediaKind::Heif: {
      auto heif = decode_heif_file(path, env, max_side);
      if (!heif) return thumb_fail(heif.error());
      return shrink_and_finish(std::move(heif->image), max_side, mode, env);
    }
    case MediaKind::Png:
    case MediaKind::Tiff:
    case MediaKind::Webp:
    case MediaKind::Gif:
    case MediaKind::Bmp:
      return render_via_image_codec(path, max_side, mode, env);
    case MediaKind::Psd:
      return render_psd(path, max_side, mode, env);
    case MediaKind::Exr:
    case MediaKind::Hdr:
      return shrink_and_finish(decode_hdr_image(path, env), max_side, mode, env);
    case MediaKind::Pdf:
      return thumb_fail(ThumbError::unsupported("PDF needs macOS for now"));
    case MediaKind::Video:
      return shrink_and_finish(decode_video_poster(path, env), max_side, mode, env);
    case MediaKind::Audio: {
      auto card = render_audio_waveform_card(path, max_side, env);
      if (!card) return thumb_fail(card.error());
      return finish_rendered_image(std::move(*card), mode, env);
    }
    case MediaKind::Font: {
      auto card = render_font_sample_card(path, max_side);
      if (!card) return thumb_fail(card.error());
      return finish_rendered_image(std::move(*card), mode, env);
    }
    case MediaKind::Other:
      break;
  }
  return thumb_fail(ThumbError::unsupported("unknown file type"));
}

ThumbResult<Rgb8Image> decode_rgb_for_analysis(const std::filesystem::path& path, std::uint32_t max_side) {
  return decode_rgb_for_analysis(path, max_side, default_env());
}

ThumbResult<Rgb8Image> decode_rgb_for_analysis(const std::filesystem::path& path, std::uint32_t max_side,
                                               const DecodeEnv& env) {
  auto rendered = render_preview_image(path, max_side, RenderMode::Pixels, env);
  if (!rendered) return thumb_fail(rendered.error());
  if (!rendered->pixels) return thumb_fail(ThumbError::decode("no pixels"));
  const Rgba8Image& rgba = *rendered->pixels;
  const std::size_t count = std::size_t(rgba.width) * rgba.height;
  Rgb8Image out{rgba.width, rgba.height, {}};
  const std::size_t have = std::min(count, rgba.pixels.size() / 4);
  out.pixels.resize(have * 3);
  const std::uint8_t* src = rgba.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  for (std::size_t i = 0; i < have; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
  if (out.pixels.size() < count * 3) return thumb_fail(ThumbError::decode("pixel buffer size"));
  return out;
}

ThumbResult<RenderedImage> finish_rendered_image(Rgba8Image image, RenderMode mode) {
  return finish_rendered_image(std::move(image), mode, default_env());
}

ThumbResult<RenderedImage> finish_rendered_image(Rgba8Image image, RenderMode mode, const DecodeEnv& env) {
  RenderedImage out;
  out.width = image.width;
  out.height = image.height;
  switch (mode) {
    case RenderMode::Thumbnail:
    case RenderMode::Preview: {
      auto jpeg = mode == RenderMode::Thumbnail ? encode_jpeg_rgba(image, kThumbnailQuality)
                                                : encode_jpeg_parallel(image, kPreviewQuality, env);
      if (!jpeg) return thumb_fail(jpeg.error());
      out.jpeg = std::move(*jpeg);
      break;
    }
    case RenderMode::Pixels:
      out.pixels = std::move(image);
      break;
  }
  return out;
}

ThumbResult<RenderedImage> render_from_embedded_jpegs(const std::filesystem::path& path, SourceReader& reader,
                                                      const ContainerInfo& container, std::uint32_t max_side,
                                                      RenderMode mode, const DecodeEnv& env) {
  const auto& list = container.embedded;
  std::vector<const EmbeddedJpeg*> order;
  order.reserve(list.size());
  if (mode == RenderMode::Preview) {
    for (const auto& e : list) order.push_back(&e);
  } else {
    // The smallest that is still large enough first, then the rest largest first.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (long_side(it->width, it->height) >= max_side) order.push_back(&*it);
    for (const auto& e : list)
      if (long_side(e.width, e.height) < max_side) order.push_back(&e);
  }

  thread_local Scratch scratch;
  struct ScratchTrim {
    ~ScratchTrim() { scratch.trim(); }
  } trim;

  ThumbError remembered = ThumbError::no_embedded_preview();
  const std::uint64_t file_size = reader.file_size();
  for (const EmbeddedJpeg* e : order) {
    const bool whole_file = e->offset == 0;
    const bool pass_through =
        long_side(e->width, e->height) <= max_side && container.orientation < 2 && mode != RenderMode::Pixels;
    if (pass_through) {
      auto bytes = read_embedded_jpeg(reader, e->offset, e->length);
      if (!bytes) {
        if (bytes.error().is(ThumbError::Kind::Io)) return thumb_fail(bytes.error());
        remembered = bytes.error();
        continue;
      }
      RenderedImage out;
      out.is_source_file = whole_file && bytes->size() == file_size;
      out.jpeg = std::move(*bytes);
      out.width = e->width;
      out.height = e->height;
      return out;
    }
    auto bytes = read_for_decode(reader, *e, scratch);
    if (!bytes) {
      if (bytes.error().is(ThumbError::Kind::Io)) return thumb_fail(bytes.error());
      remembered = bytes.error();
      continue;
    }
    auto rendered = decode_candidate(*bytes, container, max_side, mode, env);
    if (rendered) {
      rendered->is_source_file = whole_file && rendered->jpeg.size() == file_size;
      return rendered;
    }
    debug_event("embedded jpeg failed, trying next", path,
                fmt::format("offset={} err={}", e->offset, rendered.error().display()));
    remembered = rendered.error();
  }
  return thumb_fail(std::move(remembered));
}

ThumbResult<RenderedImage> render_via_image_codec(const std::filesystem::path& path, std::uint32_t max_side,
                                                  RenderMode mode, const DecodeEnv& env) {
  auto decoded = decode_with_codecs(path);
  if (!decoded) return thumb_fail(decoded.error());
  return shrink_and_finish(std::move(decoded->image), max_side, mode, env);
}

ThumbResult<CodecImage> decode_with_codecs(const std::filesystem::path& path) {
  // The slot is taken by the header's size before any pixel memory is, and
  // kept by the picture. Where the header cannot be read, the decode says why.
  std::optional<LargeDecodeSlot> slot;
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    FileReadAt file(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0)
      if (auto facts =
              read_codec_image_facts(file, static_cast<std::uint64_t>(st.st_size), media_kind_of_path(path.native())))
        slot.emplace(std::uint64_t{facts->width} * facts->height * kCodecDecodeBytesPerPixel);
  }
  auto picture = decode_codec_file(path);
  if (!picture) return thumb_fail(picture.error());
  CodecImage out{std::move(picture->image), std::move(picture->icc)};
  if (slot && slot->holds_slot() && out.image.pixels.size() > kLargeDecodeBytes) {
    slot->recount(out.image.pixels.size());
    out.image.hold = DecodeHold(std::move(*slot));
  }
  return out;
}

ThumbResult<Rgba8Image> os_decode_image(const std::filesystem::path& path, MediaKind kind) {
  return os_decode_image(path, kind, default_env());
}

ThumbResult<Rgba8Image> os_decode_image(const std::filesystem::path& path, MediaKind kind, const DecodeEnv& env) {
  auto picture = os_decode_picture(path, kind, env);
  if (!picture) return thumb_fail(picture.error());
  return std::move(picture->image);
}

ThumbResult<CodecImage> os_decode_picture(const std::filesystem::path& path, MediaKind kind, const DecodeEnv& env) {
  switch (kind) {
    case MediaKind::Heif: {
      auto heif = decode_heif_file(path, env);
      if (!heif) return thumb_fail(heif.error());
      return CodecImage{std::move(heif->image), std::move(heif->icc)};
    }
    case MediaKind::Raw: {
      auto raw = decode_raw_mosaic_file(path, env);
      if (!raw) return thumb_fail(raw.error());
      return CodecImage{std::move(*raw), std::nullopt};
    }
    default:
      return thumb_fail(ThumbError::unsupported(fmt::format("{} needs the OS decoder", media_kind_name(kind))));
  }
}

}  // namespace marlun::decode
