// bench-viewer: the viewer's preview of camera JPEGs opened one after
// another, as the arrow keys open them, against libvips' `vipsthumbnail`
// making the same size from the same files one at a time, in one run.
//
//   bench-viewer [--files 50] [--rounds 3] [--sizes 2560,1600] [--data DIR]
//
// The files are 24-megapixel (6000 × 4000) JPEGs with their own scenes, a
// quarter of them turned by their EXIF orientation, written once into DIR
// (default ~/.cache/marlun-bench/viewer) and reused. Ours: from the request
// to the finished preview, each file in turn through render_preview_image in
// preview mode (what the preview cache renders on a miss) with the machine's
// decode threads, its JPEG written to a scratch folder as the cache writes
// it. The reference: one `vipsthumbnail -s SIZE` process per file in turn,
// with libvips' own threads, writing its JPEG at quality 85 as ours does.
// Warm cache (one untimed run of each side first); the rounds alternate the
// sides and a row is the median of its rounds. 2560 px is the viewer's
// default size, 1600 px a window's. The last line is the 2560 px ratio.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/camera_jpeg.hpp"
#include "bench/processes.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "platform/os/processors.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// The orientation alone, in a big-endian TIFF block.
std::vector<std::uint8_t> orientation_app1(std::uint16_t orientation) {
  return {'E',
          'x',
          'i',
          'f',
          0,
          0,
          'M',
          'M',
          0,
          42,
          0,
          0,
          0,
          8,
          0,
          1,
          0x01,
          0x12,
          0,
          3,
          0,
          0,
          0,
          1,
          std::uint8_t(orientation >> 8),
          std::uint8_t(orientation),
          0,
          0,
          0,
          0,
          0,
          0};
}

void write_camera_jpeg(const fs::path& path, std::uint32_t seed) {
  bench::CameraJpegWriter jpeg(path, kWidth, kHeight);
  if (!jpeg.ok()) return;
  jpeg.app1(orientation_app1(seed % 4 == 0 ? 6 : 1));
  bench::write_scene(jpeg, seed, kWidth, kHeight);
}

void generate(const std::vector<fs::path>& files, unsigned threads) {
  bench::generate_missing(files, threads, write_camera_jpeg);
}

bool ours(const std::vector<fs::path>& files, std::uint32_t side, const decode::DecodeEnv& env, const fs::path& out) {
  for (const auto& f : files) {
    auto r = decode::render_preview_image(f, side, decode::RenderMode::Preview, env);
    if (!r || std::max(r->width, r->height) != side) {
      if (!r) std::fprintf(stderr, "bench-viewer: %s: %s\n", f.c_str(), r.error().display().c_str());
      return false;
    }
    std::ofstream o(out / f.filename(), std::ios::binary);
    o.write(reinterpret_cast<const char*>(r->jpeg.data()), std::streamsize(r->jpeg.size()));
    if (!o) return false;
  }
  return true;
}

bool vips(const std::vector<fs::path>& files, std::uint32_t side, const fs::path& out) {
  const std::string target = (out / "%s.jpg[Q=85]").string();
  for (const auto& f : files)
    if (!bench::run_quietly({"/usr/bin/vipsthumbnail", "-s", std::to_string(side), "-o", target, f.string()}))
      return false;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the program sets it up, so its figures are the program's.
  marlun::configure_process_heap();
  std::size_t count = 50;
  int rounds = 3;
  std::vector<std::uint32_t> sizes{2560, 1600};
  const char* home = std::getenv("HOME");
  fs::path data = fs::path(home ? home : "/tmp") / ".cache/marlun-bench/viewer";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc) {
      count = std::stoul(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::stoi(argv[++i]));
    } else if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      const std::string list = argv[++i];
      for (std::size_t p = 0; p < list.size();) {
        const std::size_t comma = std::min(list.find(',', p), list.size());
        sizes.push_back(std::uint32_t(std::stoul(list.substr(p, comma - p))));
        p = comma + 1;
      }
    } else {
      fmt::print(stderr, "usage: bench-viewer [--files 50] [--rounds 3] [--sizes 2560,1600] [--data DIR]\n");
      return 2;
    }
  }
  if (sizes.empty()) return 2;
  const auto started = std::chrono::steady_clock::now();
  fs::create_directories(data);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back(data / fmt::format("camera-{:04}.jpg", i));
  const unsigned cores = std::max(1u, platform::usable_processors());
  generate(files, cores);
  const fs::path scratch = fs::temp_directory_path() / fmt::format("bench-viewer-{}", ::getpid());
  const bench::Scratch cleanup(scratch);
  fs::create_directories(scratch);
  Threads threads;
  const decode::DecodeEnv env = decode::machine_decode_env(threads);
  fmt::print("{} files of {}x{} ready in {:.1f} s; {} cores; one file at a time, JPEG q85\n", files.size(), kWidth,
             kHeight, bench::seconds_since(started), cores);
  fmt::print("{:>6} {:>10} {:>10} {:>10} {:>8}\n", "size", "ours", "vips", "ours/file", "ratio");
  std::optional<double> first;
  for (const std::uint32_t side : sizes) {
    if (!ours(files, side, env, scratch) || !vips(files, side, scratch)) {
      fmt::print(stderr, "a run failed at {} px\n", side);
      return 1;
    }
    std::vector<double> t_ours, t_vips;
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      if (!ours(files, side, env, scratch)) return 1;
      t_ours.push_back(bench::seconds_since(start));
      start = std::chrono::steady_clock::now();
      if (!vips(files, side, scratch)) return 1;
      t_vips.push_back(bench::seconds_since(start));
    }
    const double o = median(t_ours), v = median(t_vips);
    fmt::print("{:>6} {:>9.2f}s {:>9.2f}s {:>8.1f}ms {:>8.3f}\n", side, o, v, 1000 * o / double(files.size()), o / v);
    std::fflush(stdout);
    if (!first) first = o / v;
  }
  fmt::print("target: ratio <= 0.67\n");
  fmt::print("ratio: {:.4f}\n", *first);
  return 0;
}
