// bench-decode: our own decoders against the reference tools a user would
// run, on generated 24-megapixel files (6000 × 4000), in one run on the same
// cores:
//   - DNG to a half-size preview (decode_dng_raw) against LibRaw's
//     `dcraw_emu -h`, for 16-bit uncompressed strips and lossless-JPEG tiles;
//   - a restart-marked JPEG (quality 90, 4:2:0, a marker after every MCU row)
//     decoded in parallel strips against single-threaded `djpeg`;
//   - the same JPEG scaled to 256 px against `djpeg -scale 1/8`.
//
//   bench-decode [--rounds 5] [--dcraw-emu PATH] [--djpeg PATH] [--cjpeg PATH]
//
// Files are written once into a temporary folder and read warm (one untimed
// run first); times are wall-clock medians over the rounds. The last line is
// the ratio of the DNG with lossless-JPEG tiles.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/processes.hpp"
#include "core/base/threads.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_strips.hpp"
#include "decode/raw/dng_raw.hpp"
#include "platform/os/processors.hpp"
#include "tests/support/raw_writers.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// A scene a camera might see: smooth shading, edges and sensor noise, 14 bits
// above a black level of 512.
std::vector<std::uint16_t> raw_scene() {
  std::vector<std::uint16_t> v(std::size_t{kWidth} * kHeight);
  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.0f, 24.0f);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float gradient =
          2000.0f + 6000.0f * static_cast<float>(x) / kWidth + 3000.0f * static_cast<float>(y) / kHeight;
      const float block = ((x / 400 + y / 300) % 2 == 0) ? 1500.0f : 0.0f;
      const float colour = (x % 2 == 0 && y % 2 == 0) ? 0.7f : ((x % 2 == 1 && y % 2 == 1) ? 0.55f : 1.0f);
      const float value = 512.0f + (gradient + block) * colour + noise(rng);
      v[std::size_t{y} * kWidth + x] = static_cast<std::uint16_t>(std::clamp(value, 0.0f, 16383.0f));
    }
  return v;
}

// A photo-like picture for cjpeg: gradients, edges and grain, so the
// compressed size is that of a real photo rather than of a flat image.
void write_ppm(const fs::path& path) {
  std::vector<std::uint8_t> row(std::size_t(kWidth) * 3);
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::uint32_t grain = 12345;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      grain = grain * 1103515245u + 12345u;
      const int g = int(grain >> 28) - 8;
      const int edge = ((x / 300 + y / 200) % 2) * 40;
      row[x * 3 + 0] = std::uint8_t(std::clamp(int(x * 200 / kWidth) + edge + g, 0, 255));
      row[x * 3 + 1] = std::uint8_t(std::clamp(int(y * 180 / kHeight) + 30 + g, 0, 255));
      row[x * 3 + 2] = std::uint8_t(std::clamp(int((x + y) % 256) / 2 + edge + g, 0, 255));
    }
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
  }
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
  std::string name;
  std::function<bool()> ours;          // one decode; false when it fails
  std::vector<std::string> reference;  // the reference command
  std::string target;                  // what the ratio should reach
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string dcraw_emu = "/usr/bin/dcraw_emu", djpeg = "/usr/bin/djpeg", cjpeg = "/usr/bin/cjpeg";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--dcraw-emu")
      dcraw_emu = argv[i + 1];
    else if (a == "--djpeg")
      djpeg = argv[i + 1];
    else if (a == "--cjpeg")
      cjpeg = argv[i + 1];
  }
  const fs::path dir = fs::temp_directory_path() / fmt::format("bench-decode-{}", ::getpid());
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  testing::DngSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.samples = raw_scene();
  spec.black_level = {512};
  spec.white_level = 16383;
  spec.color_matrix1 = {{0.6722, -0.0635, -0.0963, -0.4287, 1.246, 0.2028, -0.0908, 0.2162, 0.5668}};
  spec.calibration_illuminant1 = 21;
  spec.as_shot_neutral = {{0.48, 1.0, 0.62}};
  spec.rows_per_strip = 256;
  const fs::path plain = dir / "plain16.dng", tiled = dir / "ljpeg-tiles.dng";
  write_bytes(plain, testing::make_dng(spec).build());
  spec.compression = 7;
  spec.jpeg_precision = 14;
  spec.bits_per_sample = 14;
  spec.tile_width = spec.tile_height = 256;
  write_bytes(tiled, testing::make_dng(spec).build());
  spec.samples.clear();
  // The reference must read both files; -T writes a TIFF beside each.
  for (const auto& f : {plain, tiled})
    if (!bench::run_quietly({dcraw_emu, "-h", "-T", f.string()})) {
      std::fprintf(stderr, "bench-decode: %s -h -T %s failed\n", dcraw_emu.c_str(), f.c_str());
      return 1;
    }

  const fs::path ppm = dir / "photo.ppm", jpg = dir / "photo.jpg";
  write_ppm(ppm);
  if (!bench::run_quietly(
          {cjpeg, "-quality", "90", "-sample", "2x2", "-restart", "1", "-outfile", jpg.string(), ppm.string()})) {
    std::fprintf(stderr, "bench-decode: %s failed\n", cjpeg.c_str());
    return 1;
  }
  fs::remove(ppm);
  const std::vector<std::uint8_t> photo = read_file(jpg);

  Threads band_threads;
  const decode::DecodeEnv env{nullptr, platform::usable_processors(), nullptr, &band_threads};
  const unsigned threads = decode::parallel_workers(env);
  auto dng = [&env](fs::path file) {
    return [&env, file] {
      auto reader = decode::open_source_file(file, env);
      if (!reader) return false;
      auto image = decode::decode_dng_raw(*reader, env);
      return image.has_value() && image->width == kWidth / 2;
    };
  };
  auto jpeg = [&](std::uint32_t target) {
    return [&photo, &env, target] { return decode::decode_jpeg_parallel(photo, target, false, env).has_value(); };
  };
  const std::string strip_target = fmt::format("<= {:.3f} (0.7 x {} threads faster)", 1 / (0.7 * threads), threads);
  const std::vector<Case> cases{
      {"DNG, 16-bit uncompressed strips", dng(plain), {dcraw_emu, "-h", plain.string()}, "<= 0.5"},
      {"DNG, lossless JPEG tiles 256x256", dng(tiled), {dcraw_emu, "-h", tiled.string()}, "<= 0.5"},
      {"JPEG, restart strips, full size",
       jpeg(decode::kJpegFullSize),
       {djpeg, "-outfile", "/dev/null", jpg.string()},
       strip_target},
      {"JPEG, scaled to 256 px", jpeg(256), {djpeg, "-scale", "1/8", "-outfile", "/dev/null", jpg.string()}, "<= 1"},
  };

  fmt::print("{} usable processors, {} decode threads; 6000x4000 files; median of {} rounds, warm\n", env.processors,
             threads, rounds);
  fmt::print("{:<36} {:>9} {:>14} {:>8}  {}\n", "case", "ours ms", "reference ms", "ratio", "target");
  std::vector<double> ratios;
  for (const auto& c : cases) {
    const double ours = bench::time_median(rounds, c.ours);
    const double theirs = bench::time_median(rounds, [&] { return bench::run_quietly(c.reference); });
    if (ours < 0 || theirs < 0) {
      std::fprintf(stderr, "bench-decode: %s did not decode\n", c.name.c_str());
      return 1;
    }
    ratios.push_back(ours / theirs);
    fmt::print("{:<36} {:>9.1f} {:>14.1f} {:>8.3f}  {}   ({})\n", c.name, ours * 1000, theirs * 1000, ours / theirs,
               c.target, fmt::join(std::vector<std::string>(c.reference.begin(), c.reference.end() - 1), " "));
  }
  fmt::print("ratio: {:.4f}\n", ratios[1]);
  return 0;
}
