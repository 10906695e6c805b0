#pragma once
// Source files for the export tests, made by the test: pictures whose
// orientation and channels show, EXIF blocks with every kind of directory
// (thumbnail, maker note, GPS, interoperability, an over-long comment, a
// repeated tag), ICC profiles from lcms2, and JPEG files carrying them.

#include <lcms2.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "decode/io/decode_env.hpp"
#include "tests/support/exiftool.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {

// The export tests decode with two workers; every file counts as local.
inline const decode::DecodeEnv kEnv{nullptr, 2};

// An asymmetric smooth picture: red grows to the right, green downwards, and
// a blue blob sits in the top-left quarter, so a turned, mirrored or
// channel-swapped copy is far from the original.
inline Bytes scene_rgb(std::uint32_t w, std::uint32_t h) {
  Bytes rgb(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double fx = double(x) / w, fy = double(y) / h;
      const double d = std::hypot(fx - 0.25, fy - 0.25);
      auto* p = &rgb[(std::size_t(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(20 + 215 * fx);
      p[1] = static_cast<std::uint8_t>(20 + 215 * fy);
      p[2] = static_cast<std::uint8_t>(d < 0.2 ? 230 : 30);
    }
  return rgb;
}

inline Bytes jpeg_of_rgb(const Bytes& rgb, std::uint32_t w, std::uint32_t h, int quality = 95) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    JSAMPROW r = const_cast<JSAMPROW>(&rgb[std::size_t(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

// An sRGB profile from lcms2; `padding` bytes of copyright text make it as
// long as a test needs (it stays a valid profile).
inline Bytes icc_profile(std::size_t padding = 0) {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  if (padding > 0) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    const std::string text(padding, 'c');
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(profile, cmsSigCopyrightTag, mlu);
    cmsMLUfree(mlu);
  }
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

struct SourceExifSpec {
  bool little_endian = true;
  std::uint16_t orientation = 1;
  bool gps = true;
  bool maker_note = true;
  bool thumbnail = true;
  bool long_comment = true;
  bool repeated_iso = true;
};

// ISO 200 comes first; the repeat says 400.
inline Bytes source_exif(const SourceExifSpec& s) {
  TiffWriter t(s.little_endian);
  TiffIfd ifd0;
  ifd0.entries = {t.longs(0x0100, {4000}),
                  t.longs(0x0101, {3000}),
                  t.ascii(0x010E, "A test scene"),
                  t.ascii(0x010F, "Marlun"),
                  t.ascii(0x0110, "Bench One"),
                  t.shorts(0x0112, {s.orientation}),
                  t.rationals(0x011A, {{300, 1}}),
                  t.rationals(0x011B, {{300, 1}}),
                  t.shorts(0x0128, {2}),
                  t.ascii(0x0131, "fixture 1.0"),
                  t.ascii(0x0132, "2024:05:06 07:08:09"),
                  t.ascii(0x013B, "Lan Nguyen"),
                  t.ascii(0x8298, "(c) test"),
                  t.ifd_pointer(0x8769, 2)};
  if (s.gps) ifd0.entries.push_back(t.ifd_pointer(0x8825, 3));
  if (s.thumbnail) ifd0.next = 1;
  t.add_ifd(ifd0);
  const std::size_t thumb = t.add_blob(flat_jpeg(16, 16, {200, 10, 10, 0}));
  t.add_ifd({{t.shorts(0x0103, {6}), t.blob_offset(0x0201, thumb), t.blob_length(0x0202, thumb)}});
  TiffIfd exif;
  exif.entries = {t.rationals(0x829A, {{1, 250}}), t.rationals(0x829D, {{28, 10}}), t.shorts(0x8827, {200})};
  if (s.repeated_iso) exif.entries.push_back(t.shorts(0x8827, {400}));
  exif.entries.push_back(t.undefined(0x9000, bytes_of("0232")));
  exif.entries.push_back(t.ascii(0x9003, "2024:05:06 07:08:09"));
  if (s.long_comment) {
    Bytes comment = bytes_of(std::string("ASCII\0\0\0", 8));
    comment.resize(5000, 'u');
    exif.entries.push_back(t.undefined(0x9286, comment));
  }
  if (s.maker_note) {
    Bytes note = bytes_of("MAKERNOTE");
    note.resize(64, 0x5A);
    exif.entries.push_back(t.undefined(0x927C, note));
  }
  exif.entries.push_back(t.longs(0xA002, {4000}));
  exif.entries.push_back(t.longs(0xA003, {3000}));
  exif.entries.push_back(t.ifd_pointer(0xA005, 4));
  exif.entries.push_back(t.ascii(0xA434, "Zoom 24-70"));
  t.add_ifd(exif);
  TiffEntry version{0x0000, 1, 4, Bytes{2, 3, 0, 0}};
  t.add_ifd({{version, t.ascii(0x0001, "N"), t.rationals(0x0002, {{21, 1}, {1, 1}, {3000, 100}}), t.ascii(0x0003, "E"),
              t.rationals(0x0004, {{105, 1}, {51, 1}, {0, 1}})}});
  t.add_ifd({{t.ascii(0x0001, "R98")}});
  return t.build();
}

// A JPEG stream with an "Exif" APP1 and the profile cut into APP2 chunks
// (stored in the order given, numbered from 1) right after its SOI.
inline Bytes jpeg_with_metadata(const Bytes& jpeg, const std::optional<Bytes>& exif, const std::optional<Bytes>& icc,
                                std::size_t icc_chunks = 1, std::vector<std::size_t> order = {}) {
  Bytes segments;
  auto segment = [&](std::uint8_t marker, const Bytes& payload) {
    segments.push_back(0xFF);
    segments.push_back(marker);
    put_u16(segments, static_cast<std::uint32_t>(payload.size() + 2), false);
    append(segments, payload);
  };
  if (exif) {
    Bytes payload = bytes_of(std::string("Exif\0\0", 6));
    append(payload, *exif);
    segment(0xE1, payload);
  }
  if (icc) {
    const std::size_t per = (icc->size() + icc_chunks - 1) / icc_chunks;
    if (order.empty())
      for (std::size_t i = 0; i < icc_chunks; ++i) order.push_back(i);
    for (std::size_t i : order) {
      Bytes payload = bytes_of(std::string("ICC_PROFILE\0", 12));
      payload.push_back(static_cast<std::uint8_t>(i + 1));
      payload.push_back(static_cast<std::uint8_t>(icc_chunks));
      const std::size_t from = i * per, to = std::min(icc->size(), from + per);
      payload.insert(payload.end(), icc->begin() + from, icc->begin() + to);
      segment(0xE2, payload);
    }
  }
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  append(out, segments);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// Turns an upright picture into the stored form that EXIF orientation `o`
// turns back upright (the inverse of the display transform).
inline Bytes stored_for_orientation(const Bytes& upright, std::uint32_t w, std::uint32_t h, int o, std::uint32_t& sw,
                                    std::uint32_t& sh) {
  const bool swap = o >= 5;
  sw = swap ? h : w;
  sh = swap ? w : h;
  Bytes out(upright.size());
  for (std::uint32_t y = 0; y < sh; ++y)
    for (std::uint32_t x = 0; x < sw; ++x) {
      // Where stored (x, y) lands when displayed.
      std::uint32_t dx = x, dy = y;
      switch (o) {
        case 2:
          dx = sw - 1 - x, dy = y;
          break;
        case 3:
          dx = sw - 1 - x, dy = sh - 1 - y;
          break;
        case 4:
          dx = x, dy = sh - 1 - y;
          break;
        case 5:
          dx = y, dy = x;
          break;
        case 6:
          dx = sh - 1 - y, dy = x;
          break;
        case 7:
          dx = sh - 1 - y, dy = sw - 1 - x;
          break;
        case 8:
          dx = y, dy = sw - 1 - x;
          break;
        default:
          break;
      }
      const auto* from = &upright[(std::size_t(dy) * w + dx) * 3];
      auto* to = &out[(std::size_t(y) * sw + x) * 3];
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
    }
  return out;
}

// exiftool's JSON of one file, with group names and numbers; none without exiftool.
inline std::optional<nlohmann::json> exiftool_json(const std::filesystem::path& file,
                                                   std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"-j", "-G1", "-n", "-a"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(file.string());
  auto out = run_exiftool(args);
  if (!out) return std::nullopt;
  auto parsed = nlohmann::json::parse(*out, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return std::nullopt;
  return parsed[0];
}

// The profile exiftool extracts from a file, or empty.
inline Bytes exiftool_icc(const std::filesystem::path& file) {
  auto out = run_exiftool({"-b", "-ICC_Profile", file.string()});
  if (!out) return {};
  return Bytes(out->begin(), out->end());
}

inline bool have_vips() { return ::access("/usr/bin/vips", X_OK) == 0; }

// Runs a program with arguments, no shell; true when it exits with 0. One
// that runs past its time is killed, and fails the test.
inline bool run_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ended = run_child({.argv = std::move(argv), .what = program});
  if (!ended) {
    ADD_FAILURE() << ended.error();
    return false;
  }
  return ended->exited_with(0);
}

struct RgbPicture {
  std::uint32_t width = 0, height = 0;
  Bytes rgb;
};

inline std::optional<RgbPicture> read_png_rgb(const std::filesystem::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  RgbPicture out{image.width, image.height, Bytes(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

inline double psnr(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace marlun::testing
