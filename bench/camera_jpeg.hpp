#pragma once
// Writes the benchmarks' generated camera JPEGs row by row. The file is made
// under "<name>.part" and renamed when complete, so an interrupted run leaves
// no short file for the next one to reuse.

#include <jpeglib.h>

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

}  // namespace marlun::bench
