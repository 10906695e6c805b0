// bench-decode: renders generated 24-megapixel DNGs (6000 × 4000) to their
// half-size preview with decode_dng_raw, against LibRaw's `dcraw_emu -h`
// (half-size output) on the same files in the same run, and prints the ratio.
//
//   bench-decode [--rounds 5] [--dcraw-emu /usr/bin/dcraw_emu]
//
// The files are written once into a temporary folder and read warm (one
// untimed pass first); times are wall-clock medians over the rounds. The
// final ratio is that of the DNG with lossless-JPEG tiles.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "decode/dng_raw.hpp"
#include "decode/source_reader.hpp"
#include "platform/os/processors.hpp"
#include "tests/support/raw_writers.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace marlun;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs argv with its output sent to /dev/null; true when it exits with 0.
bool run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A scene a camera might see: smooth shading, edges and sensor noise, 14 bits
// above a black level of 512.
std::vector<std::uint16_t> scene(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint16_t> v(std::size_t{w} * h);
  std::mt19937 rng(42);
  std::normal_distribution<float> noise(0.0f, 24.0f);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const float gradient = 2000.0f + 6000.0f * static_cast<float>(x) / w + 3000.0f * static_cast<float>(y) / h;
      const float block = ((x / 400 + y / 300) % 2 == 0) ? 1500.0f : 0.0f;
      const float colour = (x % 2 == 0 && y % 2 == 0) ? 0.7f : ((x % 2 == 1 && y % 2 == 1) ? 0.55f : 1.0f);
      const float value = 512.0f + (gradient + block) * colour + noise(rng);
      v[std::size_t{y} * w + x] = static_cast<std::uint16_t>(std::clamp(value, 0.0f, 16383.0f));
    }
  return v;
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Case {
  std::string name;
  std::function<bool()> ours;          // one decode; false when it fails
  std::vector<std::string> reference;  // the reference command
  std::string reference_name;
  bool final_ratio = false;  // the case of the last line
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::string dcraw_emu = "/usr/bin/dcraw_emu";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dcraw-emu" && i + 1 < argc)
      dcraw_emu = argv[++i];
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
  spec.width = 6000;
  spec.height = 4000;
  spec.samples = scene(spec.width, spec.height);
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
    if (!run_quietly({dcraw_emu, "-h", "-T", f.string()})) {
      std::fprintf(stderr, "bench-decode: %s -h -T %s failed\n", dcraw_emu.c_str(), f.c_str());
      return 1;
    }

  const decode::DecodeEnv env{nullptr, platform::usable_processors()};
  auto ours = [&env](fs::path file) {
    return [&env, file] {
      auto reader = decode::open_source_file(file, env);
      if (!reader) return false;
      auto image = decode::decode_dng_raw(*reader, env);
      return image.has_value() && image->width == 3000;
    };
  };
  std::vector<Case> cases{
      {"DNG 6000x4000, 16-bit uncompressed strips", ours(plain), {dcraw_emu, "-h", plain.string()}, "dcraw_emu -h"},
      {"DNG 6000x4000, lossless JPEG tiles 256x256",
       ours(tiled),
       {dcraw_emu, "-h", tiled.string()},
       "dcraw_emu -h",
       true},
  };

  fmt::print("{} processors; median of {} rounds, warm files\n", env.processors, rounds);
  fmt::print("{:<46} {:>10} {:>14} {:>8}\n", "case", "ours ms", "reference ms", "ratio");
  double final_ratio = 0;
  for (const auto& c : cases) {
    if (!c.ours() || !run_quietly(c.reference)) {
      std::fprintf(stderr, "bench-decode: %s did not decode\n", c.name.c_str());
      return 1;
    }
    std::vector<double> our_times, their_times;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      (void)c.ours();
      our_times.push_back(seconds_since(t0));
      t0 = std::chrono::steady_clock::now();
      (void)run_quietly(c.reference);
      their_times.push_back(seconds_since(t0));
    }
    const double a = bench::median(our_times), b = bench::median(their_times);
    fmt::print("{:<46} {:>10.1f} {:>14.1f} {:>8.3f}   ({})\n", c.name, a * 1000, b * 1000, a / b, c.reference_name);
    if (c.final_ratio) final_ratio = a / b;
  }
  fmt::print("final ratio: the DNG with lossless JPEG tiles\n");
  fmt::print("ratio: {:.4f}\n", final_ratio);
  return 0;
}
