/*
 * Reads a file's metadata by the route its kind calls for and brings every successful result into
 * one form. The readers supply EXIF fields, a pixel size, or both, and build_media_meta does the
 * shared work: exposure texts, choice of date, orientation and display size. Video and PDF go
 * through probe_media_info, which itself calls read_media_meta for still images. The two must not
 * send the same kind to each other, or the calls would never end.
 */
#include "decode/media/media_meta.hpp"

#include <array>
#include <cmath>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text/text_util.hpp"
#include "decode/io/containers.hpp"
#include "decode/io/image_headers.hpp"
#include "decode/media/media_kind.hpp"
#include "decode/media/media_probe.hpp"
#include "decode/media/video_facts.hpp"
#include "decode/psd/psd_header.hpp"

namespace marlun::decode {

namespace {

// In seconds. Shorter times are written as a fraction, so 1/4 gives "1/4", while 3/10 is not below
// the limit and gives "0.3s".
constexpr double kShutterFractionLimit = 0.3;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes the exposure time as numerator and denominator in seconds, and gives nothing unless both
// are positive. 10/2500 is 0.004 s, and 2500/10 rounds to 250, so the text is "1/250". 13/10 gives
// "1.3s".
std::optional<std::string> format_shutter(const std::pair<std::int64_t, std::int64_t>& q) {
  const auto [n, d] = q;
  if (n <= 0 || d <= 0) return std::nullopt;
  const double t = static_cast<double>(n) / static_cast<double>(d);
  if (t < kShutterFractionLimit) {
    const double denominator = std::round(static_cast<double>(d) / static_cast<double>(n));
    // Converting a double of 2^63 or more to a signed 64-bit integer is undefined. A denominator
    // of INT64_MAX over 1 rounds up to exactly that value, so it is capped first.
    const std::int64_t v = denominator >= 9.223372036854775807e18 ? INT64_MAX : static_cast<std::int64_t>(denominator);
    return fmt::format("1/{}", v);
  }
  std::string text = fmt::format("{:.1f}", t);
  // Whole seconds lose the decimal: "15.0" becomes "15", then "15s".
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + "s";
}

std::optional<float> one_decimal(std::optional<double> v) {
  if (!v) return std::nullopt;
  return static_cast<float>(std::round(*v * 10.0)) / 10.0f;
}

// The digits are a decimal fraction of a second, not a count of milliseconds, so they are padded
// on the right: "5" is 500 ms, "07" is 70 ms, and "123456" is cut to 123 ms. Text that does not
// start with a digit after trimming gives nothing.
std::optional<std::uint16_t> sub_sec_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = trim_unicode_white_space(*text);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  std::string digits;
  for (char c : s) {
    if (!is_digit(c) || digits.size() == 3) break;
    digits.push_back(c);
  }
  if (digits.empty()) return std::nullopt;
  digits.resize(3, '0');
  // One to three digits were kept and padded to three, so stoi cannot throw and the value is at
  // most 999, which fits 16 bits.
  return static_cast<std::uint16_t>(std::stoi(digits));
}

// Needs only the fixed-size header. No EXIF is read, so the result holds the size and the default
// orientation 1.
ThumbResult<MediaMeta> psd_meta(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  FileReadAt file(fd);
  std::array<std::uint8_t, kPsdHeaderBytes> header{};
  if (!read_exact_at(file, header, 0)) return thumb_fail(ThumbError::corrupt("PSD: header truncated"));
  auto psd = parse_psd_header(header);
  if (!psd) return thumb_fail(psd.error());
  return build_media_meta({}, PixelSize{psd->width, psd->height}, std::nullopt);
}

ThumbResult<MediaMeta> heif_meta(const std::filesystem::path& path, const DecodeEnv& env) {
  struct stat st {};
  // Asked first so that a missing or unreachable file is reported as io. Below, a failure to get
  // EXIF is always answered with the same corrupt error.
  if (::stat(path.c_str(), &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  auto exif = read_container_exif(path, env);
  if (!exif) return thumb_fail(ThumbError::corrupt("HEIF: no EXIF and no readable image header"));
  std::optional<PixelSize> size;
  // Both sides are needed. With one missing, the size stays unknown and the result has width and
  // height 0, yet the call succeeds.
  if (exif->pixel_x && exif->pixel_y) size = PixelSize{*exif->pixel_x, *exif->pixel_y};
  return build_media_meta(*exif, size, std::nullopt);
}

ThumbResult<MediaMeta> tiff_meta(const std::filesystem::path& path, const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  // A JPEG saved under a TIFF name is read as the JPEG it is, as under the
  // names of the other formats.
  const auto head = reader->head();
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
    auto info = parse_jpeg_container(*reader);
    if (!info) return thumb_fail(info.error());
    return build_media_meta(info->exif, info->size, std::nullopt);
  }
  auto scan = read_tiff_scan(*reader, 0);
  // Must come before the check of the scan: a failed read can also leave the scan empty, and the
  // caller would then be told "bad TIFF" instead of the real error.
  if (auto healthy = take_source_failure(*reader); !healthy) return thumb_fail(healthy.error());
  if (!scan) return thumb_fail(ThumbError::corrupt("bad TIFF"));
  return build_media_meta(scan->fields, scan->ifd0_size, std::nullopt);
}

ThumbResult<MediaMeta> container_meta(const std::filesystem::path& path, const DecodeEnv& env, bool raw) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  auto info = raw ? parse_raw_container(*reader) : parse_jpeg_container(*reader);
  if (!info) return thumb_fail(info.error());
  // For raw files the orientation found by the container reader replaces the EXIF one; for JPEG
  // the EXIF value is used.
  return build_media_meta(info->exif, info->size, raw ? std::optional(info->orientation) : std::nullopt);
}

// The probe's size; the maker and model texts as the container stores them.
ThumbResult<MediaMeta> video_meta(const std::filesystem::path& path, const DecodeEnv& env) {
  auto probe = probe_media_info(path, env);
  if (!probe) return thumb_fail(probe.error());
  // The file is opened again because the probe keeps only a joined camera name, while the metadata
  // wants maker and model apart.
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  ExifFields camera;
  // Missing facts are no error here; the camera fields just stay empty.
  if (const auto facts = read_video_facts(*reader)) {
    camera.make = facts->make;
    camera.model = facts->model;
  }
  std::optional<PixelSize> size;
  if (probe->width && probe->height) size = PixelSize{*probe->width, *probe->height};
  // A movie without a picture size still says which camera made it.
  if (!size && !camera.make) return thumb_fail(ThumbError::unsupported("no size in this file's header"));
  return build_media_meta(camera, size, std::nullopt);
}

}  // namespace

std::optional<std::string> format_exif_date_time(std::string_view s, std::optional<std::string_view> z) {
  if (s.size() < 19) return std::nullopt;
  // The indexes left out, 4, 7, 10, 13 and 16, are the separators. A date filled with blanks fails
  // here.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!is_digit(s[static_cast<std::size_t>(i)])) return std::nullopt;
  // Year 0000 stands for a date that was never set. "2024:05:17 09:30:00" passes and becomes
  // "2024-05-17T09:30:00".
  if (s.starts_with("0000")) return std::nullopt;
  std::string out = fmt::format("{}-{}-{}T{}:{}:{}", s.substr(0, 4), s.substr(5, 2), s.substr(8, 2), s.substr(11, 2),
                                s.substr(14, 2), s.substr(17, 2));
  // An offset in another form, such as "Z", is dropped and the date is kept without it.
  if (z && z->size() == 6 && ((*z)[0] == '+' || (*z)[0] == '-') && (*z)[3] == ':') out += *z;
  return out;
}

// Expects the size as stored, before any turning, because the swap for display is made here.
// Fields that are absent stay absent.
MediaMeta build_media_meta(const ExifFields& exif, std::optional<PixelSize> size,
                           std::optional<std::uint16_t> orientation_override) {
  MediaMeta m;
  m.make = exif.make;
  m.model = exif.model;
  m.lens = exif.lens_model;
  m.body_serial = exif.body_serial;
  m.iso = exif.iso;
  m.rating = exif.rating;
  if (exif.exposure_time) m.shutter = format_shutter(*exif.exposure_time);
  m.aperture = one_decimal(exif.f_number);
  m.focal_length = one_decimal(exif.focal_length);
  if (exif.capture_date_time) {
    std::optional<std::string_view> offset;
    if (exif.capture_offset_time) offset = *exif.capture_offset_time;
    m.date_taken = format_exif_date_time(*exif.capture_date_time, offset);
  }
  // Reached when the capture date is missing and also when it could not be formatted. The offset
  // belongs to the capture time, so it is not attached to this other date.
  if (!m.date_taken && exif.date_time) m.date_taken = format_exif_date_time(*exif.date_time, std::nullopt);
  m.sub_sec_ms = sub_sec_ms(exif.capture_sub_sec_time);
  // The override wins over EXIF, and no value at all means 1. Values outside 1 to 8, such as 0 or
  // 9, also become 1, which keeps the range the struct promises.
  const std::uint16_t o = orientation_override ? *orientation_override : exif.orientation.value_or(1);
  m.orientation = (o >= 1 && o <= 8) ? o : 1;
  if (size) {
    // Orientations 5 to 8 include a quarter turn: 6000x4000 with orientation 6 is shown as
    // 4000x6000.
    const bool turned = m.orientation >= 5;
    m.width = turned ? size->second : size->first;
    m.height = turned ? size->first : size->second;
  }
  return m;
}

ThumbResult<MediaMeta> read_media_meta(const std::filesystem::path& path, const DecodeEnv& env) {
  const MediaKind kind = media_kind_of_path(path.native());
  switch (kind) {
    case MediaKind::Raw:
      return container_meta(path, env, true);
    case MediaKind::Jpeg:
      return container_meta(path, env, false);
    case MediaKind::Heif:
      return heif_meta(path, env);
    case MediaKind::Png:
    case MediaKind::Webp: {
      auto size = read_image_header_size(path, kind, env);
      if (!size) return thumb_fail(size.error());
      // PNG and WebP files often carry no EXIF, so its absence gives empty fields. Only an
      // unreadable size makes the call fail.
      return build_media_meta(read_container_exif(path, env).value_or(ExifFields{}), *size, std::nullopt);
    }
    case MediaKind::Gif:
    case MediaKind::Bmp:
    case MediaKind::Exr:
    case MediaKind::Hdr: {
      auto size = read_image_header_size(path, kind, env);
      if (!size) return thumb_fail(size.error());
      return build_media_meta({}, *size, std::nullopt);
    }
    case MediaKind::Tiff:
      return tiff_meta(path, env);
    case MediaKind::Psd:
      return psd_meta(path);
    case MediaKind::Pdf: {
      // The probe answers for PDF, always with its error.
      auto probe = probe_media_info(path, env);
      if (!probe) return thumb_fail(probe.error());
      std::optional<PixelSize> size;
      if (probe->width && probe->height) size = PixelSize{*probe->width, *probe->height};
      if (!size) return thumb_fail(ThumbError::unsupported("no size in this file's header"));
      return build_media_meta({}, size, std::nullopt);
    }
    case MediaKind::Video:
      return video_meta(path, env);
    case MediaKind::Audio:
      return thumb_fail(ThumbError::unsupported("audio has no image metadata"));
    case MediaKind::Font:
      return thumb_fail(ThumbError::unsupported("font has no image metadata"));
    case MediaKind::Other:
      break;
  }
  return thumb_fail(ThumbError::unsupported("unknown file type"));
}

}  // namespace marlun::decode
