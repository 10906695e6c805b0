/*
 * Fills a MediaProbe for one file, choosing the route by the kind that its path gives. Still
 * images take size and camera from read_media_meta. A GIF takes its size there too, then has its
 * images counted by walking the block structure without decoding pixels. PDF, video, audio, font
 * and unknown kinds come back as unsupported errors.
 */
#include "decode/media_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "decode/camera_names.hpp"
#include "decode/media_kind.hpp"
#include "decode/media_meta.hpp"
#include "decode/source_reader.hpp"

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
  // The count needs the whole file in memory, so above 64 MiB it is left empty and the probe still
  // succeeds with the size alone.
  if (size <= kGifProbeMaxBytes) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (auto read = read_exact_at(file, bytes, 0); !read) return thumb_fail(ThumbError::io(read.error()));
    p.frame_count = count_gif_frames(bytes);
  }
  return p;
}

}  // namespace

std::optional<std::uint32_t> count_gif_frames(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n < 13 || (std::memcmp(b.data(), "GIF87a", 6) != 0 && std::memcmp(b.data(), "GIF89a", 6) != 0))
    return std::nullopt;
  std::size_t p = 13;
  // Byte 10 holds the flags: the top bit announces a global colour table of 3 << (low bits + 1)
  // bytes. Low bits of 7 give 768, so the first block starts at 781.
  if (b[10] & 0x80) p += 3u << ((b[10] & 7) + 1);
  std::uint32_t frames = 0;
  // Sub-blocks from p; false when the data run out first.
  auto skip_sub_blocks = [&]() {
    while (p < n) {
      const std::size_t size = b[p++];
      if (size == 0) return true;
      // This may step past the end; the loop test then reports the data as run out.
      p += size;
    }
    return false;
  };
  while (p < n) {
    const std::uint8_t byte = b[p];
    if (byte == 0x21) {
      p += 2;
      if (p >= n || !skip_sub_blocks()) break;
    } else if (byte == 0x2C) {
      if (p + 9 >= n) break;
      const std::uint8_t f = b[p + 9];
      p += 10;
      if (f & 0x80) p += 3u << ((f & 7) + 1);
      // Counted before its data are walked, so an image cut short at the end of the file still
      // counts.
      ++frames;
      // Steps over the LZW minimum code size, one byte ahead of the sub-blocks.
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
      // These are views into meta's strings, so meta has to outlive the name call.
      std::optional<std::string_view> make, model;
      if (meta->make) make = *meta->make;
      if (meta->model) model = *meta->model;
      p.camera = camera_display_name(make, model);
      if (meta->width != 0) p.width = meta->width;
      if (meta->height != 0) p.height = meta->height;
      return p;
    }
    case MediaKind::Gif:
      return gif_probe(path, env);
    case MediaKind::Pdf:
      return thumb_fail(ThumbError::unsupported("PDF needs macOS for now"));
    // Video, audio and font facts come with their own readers.
    case MediaKind::Video:
      return thumb_fail(ThumbError::unsupported("not available yet: video facts"));
    case MediaKind::Audio:
      return thumb_fail(ThumbError::unsupported("not available yet: audio facts"));
    case MediaKind::Font:
      return thumb_fail(ThumbError::unsupported("not available yet: font facts"));
    case MediaKind::Other:
      break;
  }
  return thumb_fail(ThumbError::unsupported("unknown file type"));
}

}  // namespace marlun::decode
