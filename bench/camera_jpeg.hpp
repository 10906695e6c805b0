#pragma once
// Writes the benchmarks' generated camera JPEGs row by row. The file is made
// under "<name>.part" and renamed when complete, so an interrupted run leaves
// no short file for the next one to reuse.

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace marlun::bench {

class CameraJpegWriter {
 public:
  CameraJpegWriter(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, int quality = 92)
      : path_(path), partial_(path.string() + ".part") {
    out_ = std::fopen(partial_.c_str(), "wb");
    if (out_ == nullptr) return;
    c_.err = jpeg_std_error(&err_);
    jpeg_create_compress(&c_);
    jpeg_stdio_dest(&c_, out_);
    c_.image_width = width;
    c_.image_height = height;
    c_.input_components = 3;
    c_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c_);
    jpeg_set_quality(&c_, quality, TRUE);
    jpeg_start_compress(&c_, TRUE);
  }
  CameraJpegWriter(const CameraJpegWriter&) = delete;
  CameraJpegWriter& operator=(const CameraJpegWriter&) = delete;
  ~CameraJpegWriter() {
    if (out_ == nullptr) return;
    jpeg_destroy_compress(&c_);
    std::fclose(out_);
    std::error_code ec;
    std::filesystem::remove(partial_, ec);
  }

  bool ok() const { return out_ != nullptr; }
  // Markers go before the first row.
  void app1(const std::vector<std::uint8_t>& exif) {
    jpeg_write_marker(&c_, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  }
  void icc(const std::vector<std::uint8_t>& profile) {
    jpeg_write_icc_profile(&c_, profile.data(), unsigned(profile.size()));
  }
  // One row of width × 3 RGB bytes.
  void row(std::uint8_t* rgb) {
    JSAMPROW r = rgb;
    jpeg_write_scanlines(&c_, &r, 1);
  }
  void finish() {
    jpeg_finish_compress(&c_);
    jpeg_destroy_compress(&c_);
    std::fclose(out_);
    out_ = nullptr;
    std::filesystem::rename(partial_, path_);
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path partial_;
  std::FILE* out_ = nullptr;
  jpeg_compress_struct c_{};
  jpeg_error_mgr err_{};
};

// A photo of gradients under a fine grain, which JPEG cannot squeeze away:
// about as large as a camera's. False when it cannot be written.
inline bool write_grain_photo(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  CameraJpegWriter jpeg(path, w, h);
  if (!jpeg.ok()) return false;
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  std::uint32_t grain = seed | 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        grain ^= grain << 13;
        grain ^= grain >> 17;
        grain ^= grain << 5;
        const int base = 60 + int((x + seed * 131) % 512) / 4 + int(y % 256) / 4 + ch * 20;
        row[std::size_t(x) * 3 + ch] = std::uint8_t(std::min(255, base + int(grain & 15)));
      }
    jpeg.row(row.data());
  }
  jpeg.finish();
  return true;
}

}  // namespace marlun::bench
