#pragma once
// Writes the benchmarks' generated camera JPEGs row by row. The file is made
// under "<name>.part" and renamed when complete, so an interrupted run leaves
// no short file for the next one to reuse.

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/threads.hpp"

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

// A scene of its own for each seed: a tilted gradient, a grid of tinted
// blocks, a few soft discs and grain, so the compressed size is that of a
// camera photo and no two files share their data. `grain_bits` sets the
// grain's strength (5 is a high-ISO sensor's); `disc_count` at most 4.
inline void write_scene(CameraJpegWriter& jpeg, std::uint32_t seed, std::uint32_t width, std::uint32_t height,
                        int grain_bits = 5, int disc_count = 4) {
  std::uint32_t rng = seed * 2654435761u + 12345u;
  auto next = [&rng] {
    rng = rng * 1103515245u + 12345u;
    return rng >> 8;
  };
  const int gx = int(next() % 160) - 80, gy = int(next() % 160) - 80;
  const int block_w = 150 + int(next() % 400), block_h = 120 + int(next() % 300);
  const int tint[3] = {int(next() % 60), int(next() % 60), int(next() % 60)};
  struct Disc {
    int x, y, r, c;
  } discs[4]{};
  disc_count = std::clamp(disc_count, 0, 4);
  for (int i = 0; i < disc_count; ++i)
    discs[i] = {int(next() % width), int(next() % height), 200 + int(next() % 900), int(next() % 120)};

  std::vector<std::uint8_t> row(std::size_t(width) * 3);
  std::uint32_t grain = seed | 1;
  const int grain_shift = 32 - grain_bits, grain_mid = 1 << (grain_bits - 1);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      int base = 110 + (int(x) * gx + int(y) * gy) / 3000;
      const bool odd = ((int(x) / block_w + int(y) / block_h) & 1) != 0;
      for (int i = 0; i < disc_count; ++i) {
        const Disc& d = discs[i];
        const int dx = int(x) - d.x, dy = int(y) - d.y;
        if (dx * dx + dy * dy < d.r * d.r) base += d.c / 3;
      }
      for (int ch = 0; ch < 3; ++ch) {
        grain ^= grain << 13;
        grain ^= grain >> 17;
        grain ^= grain << 5;
        const int g = int(grain >> grain_shift) - grain_mid;
        const int v = base + (odd ? tint[ch] : -tint[ch] / 2) + g + ch * 10;
        row[std::size_t(x) * 3 + ch] = std::uint8_t(std::clamp(v, 0, 255));
      }
    }
    jpeg.row(row.data());
  }
  jpeg.finish();
}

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

// The size of a camera's preview in the benchmarks' JPEGs that carry one:
// about what many cameras store (1616 × 1080, 1620 × 1080, 1920 × 1280).
inline constexpr std::uint32_t kCameraPreviewWidth = 1620;
inline constexpr std::uint32_t kCameraPreviewHeight = 1080;

// The APP2 segment of an MPF index as cameras write it: the primary image of
// `primary_bytes` (this segment included) and one large preview of
// `preview_bytes` stored right after it. `segment_at` is where the segment
// starts in the file; the preview's offset counts from the MP header.
inline std::string mpf_segment(std::size_t segment_at, std::uint32_t primary_bytes, std::uint32_t preview_bytes) {
  constexpr std::uint32_t kEntriesAt = 8 + 2 + 3 * 12 + 4;        // after the TIFF header and the one IFD
  const std::uint32_t header_at = std::uint32_t(segment_at) + 8;  // marker, length, "MPF\0"
  std::string tiff = std::string("II*\0\x08\0\0\0", 8);
  const auto u16 = [&tiff](unsigned v) {
    tiff.push_back(char(v & 0xFF));
    tiff.push_back(char(v >> 8));
  };
  const auto u32 = [&tiff](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) tiff.push_back(char(v >> (8 * i)));
  };
  u16(3);
  u16(0xB000), u16(7), u32(4), tiff += "0100";    // MPFVersion
  u16(0xB001), u16(4), u32(1), u32(2);            // NumberOfImages
  u16(0xB002), u16(7), u32(32), u32(kEntriesAt);  // MPEntry
  u32(0);
  u32(0x20030000), u32(primary_bytes), u32(0), u32(0);                          // the primary image
  u32(0x00010002), u32(preview_bytes), u32(primary_bytes - header_at), u32(0);  // a large thumbnail
  std::string out = "\xFF\xE2";
  const std::size_t length = 2 + 4 + tiff.size();
  out.push_back(char(length >> 8));
  out.push_back(char(length & 0xFF));
  out += std::string("MPF\0", 4);
  out += tiff;
  return out;
}
inline constexpr std::size_t kMpfSegmentBytes = 4 + 4 + 50 + 32;

// `head` (SOI and the camera's APP1) and the rest of a JPEG's primary image,
// then its preview, with the MPF index that names the preview between them.
inline std::string with_camera_preview(const std::string& head, const std::string& rest, const std::string& preview) {
  const std::size_t primary = head.size() + kMpfSegmentBytes + rest.size();
  std::string out = head;
  out += mpf_segment(head.size(), std::uint32_t(primary), std::uint32_t(preview.size()));
  out += rest;
  out += preview;
  return out;
}

// Writes each file that does not exist yet with `write(path, seed)`, the
// seed being its place in the list plus one, on `threads` threads.
template <class Write>
void generate_missing(const std::vector<std::filesystem::path>& files, unsigned threads, Write write) {
  std::atomic<std::size_t> next{0};
  Threads pool;
  WorkerGroup group(pool);
  for (unsigned t = 0; t < threads; ++t)
    group.start("generate", [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        if (!std::filesystem::exists(files[i])) write(files[i], std::uint32_t(i + 1));
    });
  group.wait();
}

}  // namespace marlun::bench
