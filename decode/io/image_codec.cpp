/*
 * Recognises a still image by its leading bytes, opens the matching library decoder and returns an
 * upright 8-bit RGBA picture. A path is opened and passed to decode_codec_image, which shares
 * open_checked_decoder with read_codec_image_facts, so both refuse the same headers. The decoder
 * is opened on one CodecInput, whose first read failure sticks and stops later reads. Order
 * matters in a decode: header limits, then the memory estimate, then the pixel allocation, with
 * alpha and turning left until the decoder has been freed.
 */
#include "decode/io/image_codec.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "decode/io/codec_decoders.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/tiff_scan.hpp"

namespace marlun::decode {

namespace codec {

namespace {
// Both the refill size of the read buffer and the request size from which CodecInput::read goes
// past it.
constexpr std::size_t kInputBufferBytes = 64 * 1024;
}

// Leaves pos_ and the buffer alone, so a header can be peeked at without moving the sequential
// reader. A short count means the end of the file or a failure; callers tell them apart with
// failure().
std::size_t CodecInput::read_at(std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < out.size() && !failure_ && offset + done < size_) {
    auto n = file_.read_at(out.subspan(done), offset + done);
    if (!n) {
      // A signal interrupted the call: the same range is asked for again and failure_ stays clear.
      if (n.error().kind == IoError::Kind::Os && n.error().code == EINTR) continue;
      failure_ = n.error();
      break;
    }
    // The file ended before size_, for instance because it was cut meanwhile: a short read, not a
    // failure.
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// Serves what the buffer holds at pos_, else refills it there, until n bytes are copied. In a
// large file a first 100-byte read fetches 65536 bytes, and the next one needs no file access.
std::size_t CodecInput::read(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // buffer_at_ must match the buffer's content: this test alone decides whether bytes left from
    // an earlier refill still cover pos_, also after a direct read has moved it.
    if (pos_ >= buffer_at_ && pos_ < buffer_at_ + buffer_.size()) {
      const std::size_t off = pos_ - buffer_at_;
      const std::size_t take = std::min(n - done, buffer_.size() - off);
      std::memcpy(out + done, buffer_.data() + off, take);
      done += take;
      pos_ += take;
      continue;
    }
    if (pos_ >= size_ || failure_) break;
    // Large reads skip the buffer.
    if (n - done >= kInputBufferBytes) {
      const std::size_t got = read_at({out + done, n - done}, pos_);
      done += got;
      pos_ += got;
      break;
    }
    buffer_.resize(kInputBufferBytes);
    const std::size_t got = read_at(buffer_, pos_);
    // Shrunk to what arrived, because the range test goes by buffer_.size(): the unread tail would
    // otherwise be served as file content.
    buffer_.resize(got);
    buffer_at_ = pos_;
    if (got == 0) break;
  }
  return done;
}

// A library starved of bytes may report damaged data, so a recorded read failure takes precedence
// over its text.
ThumbError codec_failure(const CodecInput& in, std::string text) {
  if (in.failure()) return ThumbError::io(*in.failure());
  return ThumbError::decode(std::move(text));
}

// Eight bytes is the length of a TIFF header. A shorter or unreadable block, or one without the
// tag, counts as 1, upright. The value is not range-checked here; decode_codec_image does that for
// what a decoder reports.
std::uint16_t exif_block_orientation(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return 1;
  auto reader = SourceReader::from_bytes(std::vector<std::uint8_t>(tiff.begin(), tiff.end()));
  auto scan = read_tiff_scan(reader, 0);
  if (!scan) return 1;
  return scan->fields.orientation.value_or(1);
}

// The limit is tested before the allocation. A file that ends early gives the bytes it had; a read
// failure gives an io error instead of a partial buffer.
ThumbResult<PixelBuffer> read_whole(CodecInput& in, std::uint64_t max_bytes) {
  if (in.size() > max_bytes) return thumb_fail(ThumbError::decode("Memory limit exceeded"));
  PixelBuffer bytes(static_cast<std::size_t>(in.size()));
  const std::size_t got = in.read_at(bytes, 0);
  if (in.failure()) return thumb_fail(ThumbError::io(*in.failure()));
  bytes.resize(got);
  return bytes;
}

}  // namespace codec

std::optional<CodecFormat> sniff_codec_format(std::span<const std::uint8_t> h) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return h.size() >= at + magic.size() && std::memcmp(h.data() + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return CodecFormat::Png;
  if (starts("\xFF\xD8\xFF")) return CodecFormat::Jpeg;
  if (starts("GIF87a") || starts("GIF89a")) return CodecFormat::Gif;
  // The length is spelled out because a string_view made from the bare literal would stop at the
  // NUL and match on "MM" alone.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
      starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4)))
    return CodecFormat::Tiff;
  // RIFF also wraps other media such as WAV, so the form name at byte 8 decides.
  if (starts("RIFF") && starts("WEBP", 8)) return CodecFormat::Webp;
  if (starts("BM")) return CodecFormat::Bmp;
  return std::nullopt;
}

std::optional<CodecFormat> codec_format_of_kind(MediaKind kind) {
  switch (kind) {
    case MediaKind::Png:
      return CodecFormat::Png;
    case MediaKind::Jpeg:
      return CodecFormat::Jpeg;
    case MediaKind::Tiff:
      return CodecFormat::Tiff;
    case MediaKind::Webp:
      return CodecFormat::Webp;
    case MediaKind::Gif:
      return CodecFormat::Gif;
    case MediaKind::Bmp:
      return CodecFormat::Bmp;
    default:
      return std::nullopt;
  }
}

// A turned 4000x3000 picture of three bytes a pixel: 36,000,000 x 2 + 48,000,000 = 120,000,000.
// Saturating keeps a huge sum from wrapping to a small one that would pass max_estimate.
std::uint64_t codec_decode_estimate(std::uint64_t native_bytes, bool turned, std::uint32_t width,
                                    std::uint32_t height) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::uint64_t total = native_bytes;
  if (turned && __builtin_mul_overflow(total, std::uint64_t{2}, &total)) total = kMax;
  const std::uint64_t rgba = std::uint64_t{width} * height * 4;  // cannot overflow: both below 2^32
  if (__builtin_add_overflow(total, rgba, &total)) total = kMax;
  return total;
}

void composite_over_white(std::span<std::uint8_t> rgba) {
  std::uint8_t* p = rgba.data();
  const std::size_t n = rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    if (a == 255) continue;
    // For c = 0 and a = 128 this is 127 x 255 + 127 = 32512, and 32512 / 255 gives 127. With c =
    // 255 the sum is 65152 for each alpha, which still divides to 255, so no clamp is needed.
    const unsigned white = (255 - a) * 255 + 127;
    p[0] = std::uint8_t((p[0] * a + white) / 255);
    p[1] = std::uint8_t((p[1] * a + white) / 255);
    p[2] = std::uint8_t((p[2] * a + white) / 255);
  }
}

namespace {

void unpremultiply(std::span<std::uint8_t> rgba) {
  std::uint8_t* p = rgba.data();
  const std::size_t n = rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    // Opaque pixels would not change, and alpha 0 would divide by zero.
    if (a == 255 || a == 0) continue;
    // Half of alpha is added to round: 64 at alpha 128 becomes (16320 + 64) / 128 = 128. The clamp
    // catches colour larger than its alpha, which would come out above 255.
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
  }
}

// Colour already multiplied by alpha: only the white behind is added.
void composite_premultiplied_over_white(std::span<std::uint8_t> rgba) {
  std::uint8_t* p = rgba.data();
  const std::size_t n = rgba.size() / 4;
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // Colour 64 at alpha 128 becomes 64 + 127 = 191; multiplying by alpha again would darken it.
    const unsigned back = 255u - p[3];
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, p[c] + back));
  }
}

codec::DecoderResult open_decoder(CodecFormat format, codec::CodecInput& in, const CodecLimits& limits) {
  switch (format) {
    case CodecFormat::Png:
      return codec::open_png_decoder(in, limits);
    case CodecFormat::Jpeg:
      return codec::open_jpeg_decoder(in, limits);
    case CodecFormat::Tiff:
      return codec::open_tiff_decoder(in, limits);
    case CodecFormat::Webp:
      return codec::open_webp_decoder(in, limits);
    case CodecFormat::Gif:
      return codec::open_gif_decoder(in, limits);
    case CodecFormat::Bmp:
      return codec::open_bmp_decoder(in, limits);
  }
  return thumb_fail(ThumbError::decode("The image format could not be determined"));
}

}  // namespace

namespace {

// The decoder of the file's format (by its first bytes, else its name's kind),
// its header within the limits.
codec::DecoderResult open_checked_decoder(codec::CodecInput& in, MediaKind kind_from_name, const CodecLimits& limits) {
  std::uint8_t head[16] = {};
  // A positioned read, so sequential reading still starts at byte 0. Files under 16 bytes give a
  // shorter head.
  const std::size_t got = in.read_at(head, 0);
  if (in.failure()) return thumb_fail(ThumbError::io(*in.failure()));
  auto format = sniff_codec_format({head, got});
  // Content wins over the name: PNG data in a file named as JPEG is opened as PNG.
  if (!format) format = codec_format_of_kind(kind_from_name);
  if (!format) return thumb_fail(ThumbError::decode("The image format could not be determined"));

  auto decoder = open_decoder(*format, in, limits);
  if (!decoder) return thumb_fail(decoder.error());
  const codec::CodecHeader h = (*decoder)->header();
  if (h.width == 0 || h.height == 0) return thumb_fail(ThumbError::decode("image has no pixels"));
  if (h.width > limits.max_width || h.height > limits.max_height)
    return thumb_fail(ThumbError::decode("Image size exceeds limit"));
  // Widened before multiplying: 100000x100000 passes both default side limits, but its
  // 10,000,000,000 pixels do not fit in 32 bits.
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  if (pixels > limits.max_pixels)
    return thumb_fail(
        ThumbError::decode(fmt::format("image: {}x{} is larger than {} pixels", h.width, h.height, limits.max_pixels)));
  return decoder;
}

}  // namespace

// Success here does not promise a decode: max_estimate is tested only in decode_codec_image.
ThumbResult<CodecImageFacts> read_codec_image_facts(ReadAt& file, std::uint64_t file_size, MediaKind kind_from_name,
                                                    const CodecLimits& limits) {
  codec::CodecInput in(file, file_size);
  auto decoder = open_checked_decoder(in, kind_from_name, limits);
  if (!decoder) return thumb_fail(decoder.error());
  const codec::CodecHeader h = (*decoder)->header();
  return CodecImageFacts{h.width, h.height, h.has_alpha && limits.keep_alpha};
}

ThumbResult<CodecPicture> decode_codec_image(ReadAt& file, std::uint64_t file_size, MediaKind kind_from_name,
                                             const CodecLimits& limits) {
  // Declared before the decoder opened on it, so it is destroyed after it.
  codec::CodecInput in(file, file_size);
  auto decoder = open_checked_decoder(in, kind_from_name, limits);
  if (!decoder) return thumb_fail(decoder.error());
  const codec::CodecHeader h = (*decoder)->header();

  auto icc = (*decoder)->icc();
  std::uint16_t orientation = (*decoder)->orientation();
  if (orientation < 1 || orientation > 8) orientation = 1;
  const std::uint64_t estimate = codec_decode_estimate(h.native_bytes, orientation != 1, h.width, h.height);
  if (estimate > limits.max_estimate)
    return thumb_fail(ThumbError::decode(
        fmt::format("image: {}x{} needs ~{} MB to decode", h.width, h.height, estimate / (1024 * 1024))));

  CodecPicture out;
  out.image = Rgba8Image::unfilled(h.width, h.height);
  if (auto ok = (*decoder)->decode(out.image.pixels); !ok) return thumb_fail(ok.error());
  // Frees the decoder before the picture is turned, which may need a second buffer. From here on
  // only the values already taken from it, h, icc and orientation, may be used.
  decoder->reset();
  if (h.has_alpha && limits.keep_alpha) {
    if (h.premultiplied) unpremultiply(out.image.pixels);
  } else if (h.has_alpha) {
    if (h.premultiplied)
      composite_premultiplied_over_white(out.image.pixels);
    else
      composite_over_white(out.image.pixels);
  }
  out.image = apply_exif_orientation(std::move(out.image), orientation);
  out.icc = std::move(icc);
  out.orientation = orientation;
  out.alpha = h.has_alpha && limits.keep_alpha;
  return out;
}

ThumbResult<CodecPicture> decode_codec_file(const std::filesystem::path& path, const CodecLimits& limits) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  FileReadAt file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  return decode_codec_image(file, static_cast<std::uint64_t>(st.st_size), media_kind_of_path(path.native()), limits);
}

}  // namespace marlun::decode
