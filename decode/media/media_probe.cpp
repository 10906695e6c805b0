/*
 * Collects duration, camera name, size and frame count by the route a file's kind calls for. Still
 * images reuse read_media_meta, videos are answered from their container's facts, and sound and
 * fonts get the fixed size of their cards once the file has proved readable. A fact that a file
 * does not give is left empty, while a file that cannot be read ends in the error of the step that
 * failed.
 */
#include "decode/media/media_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/fonts/font_info.hpp"
#include "decode/io/camera_names.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/media/audio_source.hpp"
#include "decode/media/media_kind.hpp"
#include "decode/media/media_meta.hpp"
#include "decode/media/video_facts.hpp"

namespace marlun::decode {

namespace {

ThumbResult<MediaProbe> gif_probe(const std::filesystem::path& path, const DecodeEnv& env) {
  auto meta = read_media_meta(path, env);
  if (!meta) return thumb_fail(meta.error());
  MediaProbe p;
  p.width = meta->width;
  p.height = meta->height;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  FileReadAt file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Counting needs the whole file in memory, so larger files skip it. They still succeed, with the
  // size set and frame_count empty.
  if (size <= kGifProbeMaxBytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (auto read = read_exact_at(file, bytes, 0); !read) return thumb_fail(ThumbError::io(read.error()));
    p.frame_count = count_gif_frames(bytes);
  }
  return p;
}

ThumbResult<MediaProbe> video_probe(const std::filesystem::path& path, const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  const auto facts = read_video_facts(*reader);
  // A failed read explains a missing container better than the container does.
  if (auto healthy = take_source_failure(*reader); !healthy) return thumb_fail(healthy.error());
  if (!facts) return thumb_fail(ThumbError::unsupported("video container not readable"));
  MediaProbe p;
  p.duration_ms = facts->duration_ms;
  p.width = facts->width;
  p.height = facts->height;
  p.frame_count = facts->frame_count;
  std::optional<std::string_view> make, model;
  if (facts->make) make = *facts->make;
  if (facts->model) model = *facts->model;
  p.camera = camera_display_name(make, model);
  return p;
}

ThumbResult<MediaProbe> audio_probe(const std::filesystem::path& path, const DecodeEnv& env) {
  auto source = open_audio_source(path, env);
  if (!source) return thumb_fail(source.error());
  MediaProbe p;
  // Empty when the source gives no rate or no frames; the probe succeeds all the same.
  p.duration_ms = audio_duration_ms((*source)->sample_rate(), (*source)->total_frames());
  p.width = kAudioCardWidth;
  p.height = kAudioCardHeight;
  return p;
}

ThumbResult<MediaProbe> font_probe(const std::filesystem::path& path) {
  auto bytes = read_font_file(path);
  if (!bytes) return thumb_fail(bytes.error());
  auto sfnt = font_sfnt_bytes(std::move(*bytes));
  if (!sfnt) return thumb_fail(sfnt.error());
  // The parsed face is not kept. Parsing only makes sure that the file holds a usable font, so
  // that a broken one gives an error and not a card size.
  if (auto face = FontFace::parse(*sfnt); !face) return thumb_fail(face.error());
  MediaProbe p;
  p.width = kFontCardSide;
  p.height = kFontCardSide;
  return p;
}

}  // namespace

std::optional<std::int64_t> audio_duration_ms(double rate, std::uint64_t frames) {
  // Written as a negated comparison so that a NaN rate is caught too; `rate <= 0` would let it
  // through.
  if (!(rate > 0) || frames == 0) return std::nullopt;
  // 66,150 frames at 44,100 Hz give 1500 ms.
  const double ms = std::round(static_cast<double>(frames) * 1000.0 / rate);
  if (std::isnan(ms)) return 0;
  // 2^63 is the first double above the largest signed 64-bit value.
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

// Walks the block structure without decoding pixels. Every read is preceded by a check against n,
// because the skips may carry p past the end. Data that stop or turn unreadable after at least one
// image still give the count so far.
std::optional<std::uint32_t> count_gif_frames(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < 13 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0))
    return std::nullopt;
  // Six signature bytes and the seven-byte screen descriptor.
  std::size_t p = 13;
  // The top bit says that a colour table follows; the low three bits give its size. A value of 7
  // means 3 << 8 = 768 bytes, or 256 colours of three bytes, so p becomes 781.
  if (b[10] & 0x80) p += 3u << ((b[10] & 7) + 1);
  std::uint32_t frames = 0;
  // Sub-blocks from p; false when the data run out first.
  auto skip_sub_blocks = [&]() {
    while (p < n) {
      const std::size_t size = b[p++];
      if (size == 0) return true;
      p += size;
    }
    return false;
  };
  while (p < n) {
    const std::uint8_t byte = b[p];
    if (byte == 0x21) {
      // Passes the extension's introducer and its label; the rest is sub-blocks.
      p += 2;
      if (p >= n || !skip_sub_blocks()) break;
    } else if (byte == 0x2C) {
      // The image descriptor takes ten bytes with its marker, and the last of them holds the flags
      // for a local colour table.
      if (p + 9 >= n) break;
      const std::uint8_t f = b[p + 9];
      p += 10;
      if (f & 0x80) p += 3u << ((f & 7) + 1);
      // Counted before its data are skipped, so an image cut off in the middle still counts.
      ++frames;
      // Passes the LZW minimum code size, the single byte before the image's sub-blocks.
      p += 1;
      if (p >= n || !skip_sub_blocks()) break;
    } else if (byte == 0x3B) {
      return frames;
    } else {
      break;
    }
  }
  if (frames > 0) return frames;
  return std::nullopt;
}

ThumbResult<MediaProbe> probe_media_info(const std::filesystem::path& path, const DecodeEnv& env) {
  const MediaKind kind = media_kind_of_path(path.native());
  switch (kind) {
    case MediaKind::Raw:
    case MediaKind::Jpeg:
    case MediaKind::Heif:
    case MediaKind::Png:
    case MediaKind::Tiff:
    case MediaKind::Webp:
    case MediaKind::Bmp:
    case MediaKind::Psd:
    case MediaKind::Exr:
    case MediaKind::Hdr: {
      auto meta = read_media_meta(path, env);
      if (!meta) return thumb_fail(meta.error());
      MediaProbe p;
      // These views point into the strings of `meta`, which must stay alive until the display name
      // is made.
      std::optional<std::string_view> make, model;
      if (meta->make) make = *meta->make;
      if (meta->model) model = *meta->model;
      p.camera = camera_display_name(make, model);
      // The metadata writes an unknown side as 0; here it becomes an empty value.
      if (meta->width != 0) p.width = meta->width;
      if (meta->height != 0) p.height = meta->height;
      return p;
    }
    case MediaKind::Gif:
      return gif_probe(path, env);
    case MediaKind::Pdf:
      return thumb_fail(ThumbError::unsupported("PDF needs macOS for now"));
    case MediaKind::Video:
      return video_probe(path, env);
    case MediaKind::Audio:
      return audio_probe(path, env);
    case MediaKind::Font:
      return font_probe(path);
    case MediaKind::Other:
      break;
  }
  return thumb_fail(ThumbError::unsupported("unknown file type"));
}

}  // namespace marlun::decode
