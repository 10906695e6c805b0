/*
 * Builds a JPEG in memory and can write it to disk. CameraFacts holds the capture facts, exif_tiff
 * turns them into a TIFF block, and camera_jpeg encodes the pixels and splices that block in as an
 * APP1 segment. A test changes just the facts it cares about and keeps the defaults for the rest.
 */
#pragma once
// Camera-like JPEG files for the culling tests: real compressed pixels with
// an EXIF block of the usual capture facts.

#include <optional>
#include <string>

#include "cull/model_results.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun::cull::testing {

// Pairs are numerator and denominator, so f_number 28/10 means 2.8. An optional set to nullopt
// leaves its tag out of the file altogether.
struct CameraFacts {
  std::string make = "FUJIFILM";
  std::string model = "X-T5";
  std::string serial = "5CA12345";
  std::string lens = "XF23mmF1.4 R LM WR";
  std::string date = "2024:06:01 14:03:09";
  std::optional<std::string> offset = "+02:00";
  std::optional<std::string> sub_sec = "25";
  std::pair<std::uint32_t, std::uint32_t> exposure{1, 250};
  std::pair<std::uint32_t, std::uint32_t> f_number{28, 10};
  std::pair<std::uint32_t, std::uint32_t> focal{23, 1};
  std::uint32_t iso = 400;
  std::uint32_t orientation = 1;
  std::optional<std::uint32_t> rating = 3;
};

inline marlun::testing::Bytes exif_tiff(const CameraFacts& f) {
  using marlun::testing::TiffEntry;
  marlun::testing::TiffWriter w;
  // TIFF wants the entries of a directory in ascending tag order, so the pushes here and below
  // follow the tag numbers, and an optional tag keeps its place between its neighbours.
  std::vector<TiffEntry> ifd0{w.ascii(271, f.make), w.ascii(272, f.model), w.shorts(274, {f.orientation})};
  if (f.rating) ifd0.push_back(w.shorts(18246, {*f.rating}));
  // The 1 refers to the second directory added, counting from 0, so the Exif directory must be
  // added right after this one.
  ifd0.push_back(w.ifd_pointer(34665, 1));
  w.add_ifd({ifd0});
  std::vector<TiffEntry> exif{w.rationals(33434, {f.exposure}), w.rationals(33437, {f.f_number}),
                              w.shorts(34855, {f.iso}), w.ascii(36867, f.date)};
  if (f.offset) exif.push_back(w.ascii(36881, *f.offset));
  exif.push_back(w.rationals(37386, {f.focal}));
  if (f.sub_sec) exif.push_back(w.ascii(37521, *f.sub_sec));
  exif.push_back(w.ascii(42033, f.serial));
  exif.push_back(w.ascii(42036, f.lens));
  w.add_ifd({exif});
  return w.build();
}

// The encoded picture with its EXIF block right after the start marker.
inline marlun::testing::Bytes camera_jpeg(const Rgb8Image& pixels, const CameraFacts& facts, int quality = 90) {
  marlun::testing::JpegEncodeSpec spec;
  spec.width = pixels.width;
  spec.height = pixels.height;
  spec.quality = quality;
  const auto encoded = marlun::testing::encode_jpeg(spec, &pixels.pixels);
  // The explicit length 6 keeps the two zero bytes; without it the view would end after "Exif".
  marlun::testing::Bytes app1 = marlun::testing::bytes_of(std::string_view("Exif\0\0", 6));
  marlun::testing::append(app1, exif_tiff(facts));
  marlun::testing::Bytes out{0xFF, 0xD8, 0xFF, 0xE1};
  // A JPEG segment length counts its own two bytes but not the marker, hence the + 2. It is a
  // 16-bit field, so the facts must stay below 64 KiB.
  marlun::testing::put_u16(out, static_cast<std::uint32_t>(app1.size() + 2), false);
  marlun::testing::append(out, app1);
  // Skips the encoder's own start marker, since out already begins with FF D8.
  out.insert(out.end(), encoded.begin() + 2, encoded.end());
  return out;
}

// Building the string from a range keeps zero bytes, which a C string would cut at.
inline void write_bytes(const std::filesystem::path& p, const marlun::testing::Bytes& b) {
  marlun::testing::write_file(p, std::string(b.begin(), b.end()));
}

}  // namespace marlun::cull::testing
