// bench-export: an export of camera JPEGs through export_one_file on a pool
// of workers, as the export job runs it, against libvips' `vipsthumbnail`
// and ImageMagick's `convert` on the same files, in one run.
//
//   bench-export [--files 200] [--workers N] [--rounds 3] [--data DIR] [--skip-convert]
//
// The files are 24-megapixel (6000 × 4000) JPEGs with EXIF and an sRGB
// profile, a quarter of them turned by their EXIF orientation, written once
// into DIR (default ~/.cache/marlun-bench/export) and reused. Every side
// writes JPEG at quality 90, 4:2:0, long edge 2048, metadata kept, upright.
// Fair terms: the same number of workers everywhere, by default one per core
// this process may run on (so `taskset` sets it; ours: the pool; the
// references: that many single-threaded processes at once through `xargs -P`,
// `vipsthumbnail --vips-concurrency=1` and `convert -limit thread 1`), so no
// reference's own threads crowd the others out. convert reads through
// `-define jpeg:size=2048x2048`, the DCT-scaled read vipsthumbnail makes too
// (a hint larger than the short side would make libjpeg scale the picture up
// to 12000 × 8000), turns the picture after its resize (the same result in a
// square box, without a second full-size copy) and runs under a resource
// policy of the benchmark's own (MAGICK_CONFIGURE_PATH): Debian's allows one
// process 256 MiB of pixels, so a 24 MP decode spills to a disk cache that
// the processes beside it fight over. Warm cache: one untimed run of ours
// first, then each row the median of --rounds runs, printed as soon as it
// is measured. A second pair sets the byte copy (format original) against
// `cp` followed by `sync` of the copies and their folder: ours flushes every
// file it writes before it takes its name, so the reference flushes too.
// --skip-convert leaves the slowest reference out (vipsthumbnail stays).
// libvips 8.14 keeps metadata unless told to strip it. The last line is the
// ratio of our JPEG export to the faster reference.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include "bench/camera_jpeg.hpp"
#include "bench/processes.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "decode/export/export_file.hpp"
#include "platform/os/processors.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

// A big-endian TIFF block with the orientation, a camera make and model.
std::vector<std::uint8_t> exif_app1(std::uint16_t orientation) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
  auto u16 = [&b](unsigned v) {
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
  };
  auto u32 = [&b](unsigned v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
  };
  const std::string make = "Marlun Bench", model = "Sensor 24";
  const unsigned data = 8 + 2 + 3 * 12 + 4;  // after the one directory
  u16(3);
  u16(0x010F), u16(2), u32(unsigned(make.size() + 1)), u32(data);
  u16(0x0110), u16(2), u32(unsigned(model.size() + 1)), u32(data + unsigned(make.size() + 1));
  u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
  u32(0);
  for (char c : make) b.push_back(std::uint8_t(c));
  b.push_back(0);
  for (char c : model) b.push_back(std::uint8_t(c));
  b.push_back(0);
  return b;
}

std::vector<std::uint8_t> srgb_icc() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<std::uint8_t> out(n);
  cmsSaveProfileToMem(p, out.data(), &n);
  cmsCloseProfile(p);
  return out;
}

// A scene of its own for each seed (no discs), turned by its EXIF, in sRGB.
void write_camera_jpeg(const fs::path& path, std::uint32_t seed, const std::vector<std::uint8_t>& icc) {
  bench::CameraJpegWriter jpeg(path, kWidth, kHeight);
  if (!jpeg.ok()) return;
  const auto exif = exif_app1(seed % 4 == 0 ? 6 : 1);
  jpeg.app1(exif);
  jpeg.icc(icc);
  bench::write_scene(jpeg, seed, kWidth, kHeight, 5, 0);
}

void generate(const std::vector<fs::path>& files, unsigned workers) {
  const auto icc = srgb_icc();
  std::atomic<std::size_t> next{0};
  Threads threads;
  WorkerGroup group(threads);
  for (unsigned t = 0; t < workers; ++t)
    group.start("generate", [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        if (!fs::exists(files[i])) write_camera_jpeg(files[i], std::uint32_t(i + 1), icc);
    });
  group.wait();
}

// Median wall-clock seconds of `rounds` runs, without a warm-up of its own:
// the run's first row warms the files for every row after it.
double median_of_rounds(int rounds, const std::function<bool()>& step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    times.push_back(bench::seconds_since(start));
  }
  return bench::median(times);
}

void fresh(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
}

bool ours(const std::vector<fs::path>& files, const records::ExportOptions& options, const fs::path& out, int workers) {
  fresh(out);
  std::atomic<bool> ok{true};
  // As the application's export engine: each file's bands on threads beside it.
  Threads band_threads;
  const decode::DecodeEnv env = decode::machine_decode_env(band_threads);
  tbb::task_arena arena(workers);
  arena.execute([&] {
    tbb::parallel_for_each(files.begin(), files.end(), [&](const fs::path& f) {
      if (!decode::export_one_file(f, options, out, env)) ok = false;
    });
  });
  return ok;
}

// Runs `sh -c script` with the files as its arguments.
bool shell(const std::string& script, const std::vector<fs::path>& files) {
  std::vector<std::string> args = {"/bin/sh", "-c", script, "sh"};
  for (const auto& f : files) args.push_back(f.string());
  return bench::run_quietly(args);
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the program sets it up, so its figures are the program's.
  marlun::configure_process_heap();
  std::size_t count = 200;
  int workers = static_cast<int>(std::max(1u, platform::usable_processors()));
  int rounds = 3;
  bool skip_convert = false;
  const char* home = std::getenv("HOME");
  fs::path data = fs::path(home ? home : "/tmp") / ".cache/marlun-bench/export";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc)
      count = std::stoul(argv[++i]);
    else if (a == "--workers" && i + 1 < argc)
      workers = std::max(1, std::stoi(argv[++i]));
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::stoi(argv[++i]));
    else if (a == "--data" && i + 1 < argc)
      data = argv[++i];
    else if (a == "--skip-convert")
      skip_convert = true;
    else {
      fmt::print(stderr,
                 "usage: bench-export [--files 200] [--workers N] [--rounds 3] [--data DIR] [--skip-convert]\n");
      return 2;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  fs::create_directories(data);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back(data / fmt::format("camera-{:04}.jpg", i));
  generate(files, unsigned(workers));
  const fs::path scratch = fs::temp_directory_path() / fmt::format("bench-export-{}", ::getpid());
  const bench::Scratch cleanup(scratch);
  const fs::path out = scratch / "out";
  // Room for a few full-size pictures per process, in memory.
  const fs::path policy = scratch / "magick";
  fs::create_directories(policy);
  {
    std::ofstream xml(policy / "policy.xml");
    xml << "<policymap>\n"
           "  <policy domain=\"resource\" name=\"memory\" value=\"2GiB\"/>\n"
           "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
           "  <policy domain=\"resource\" name=\"disk\" value=\"8GiB\"/>\n"
           "</policymap>\n";
  }

  records::ExportOptions jpeg;
  jpeg.format = records::ExportFormat::jpeg;
  jpeg.max_edge = 2048;
  jpeg.quality = 90;
  jpeg.keep_metadata = true;
  records::ExportOptions original;
  original.format = records::ExportFormat::original;

  const std::string per = std::to_string((files.size() + workers - 1) / workers);
  const std::string p = std::to_string(workers);
  // Option and value apart: "-o DIR" as one word would name " DIR".
  const std::string vips_out = "-o '" + out.string() + "/%s.jpg[Q=90,subsample-mode=on]'";
  fmt::print("{} files of {}x{} ready in {:.1f} s; {} workers; JPEG q90 4:2:0, long edge 2048, metadata kept\n",
             files.size(), kWidth, kHeight, bench::seconds_since(started), workers);
  fmt::print("each row: median of {} rounds, warm cache (one untimed run of ours first)\n", rounds);
  const auto row = [](const char* name, double seconds) {
    if (seconds < 0)
      fmt::print("{:<34} {:>8}\n", name, "failed");
    else
      fmt::print("{:<34} {:>8.2f} s\n", name, seconds);
    std::fflush(stdout);
  };
  const double t_ours = bench::time_median(rounds, [&] { return ours(files, jpeg, out, workers); });
  row("ours", t_ours);
  const double t_vips = median_of_rounds(rounds, [&] {
    fresh(out);
    return shell("printf '%s\\n' \"$@\" | xargs -d '\\n' -P " + p + " -n " + per +
                     " vipsthumbnail --vips-concurrency=1 --size 2048x2048 " + vips_out,
                 files);
  });
  row("vipsthumbnail, xargs -P", t_vips);
  const double t_convert = skip_convert ? -1 : median_of_rounds(rounds, [&] {
    fresh(out);
    return shell("printf '%s\\n' \"$@\" | MAGICK_CONFIGURE_PATH='" + policy.string() + "' xargs -d '\\n' -P " + p +
                     " -I{} sh -c 'convert -limit thread 1 -define jpeg:size=2048x2048 \"$1\" -resize 2048x2048 "
                     "-auto-orient -quality 90 -sampling-factor 4:2:0 \"$2/$(basename \"$1\")\"' _ {} " +
                     out.string(),
                 files);
  });
  // Should the policy still refuse a decode, convert is left out of the
  // reference rather than failing the run.
  if (skip_convert)
    fmt::print("{:<34} {:>8}\n", "convert, xargs -P", "skipped");
  else if (t_convert < 0)
    fmt::print("{:<34} {:>8}\n", "convert, xargs -P", "failed (ImageMagick's resource policy)");
  else
    row("convert, xargs -P", t_convert);
  const double t_original = median_of_rounds(rounds, [&] { return ours(files, original, out, workers); });
  row("ours, format original", t_original);
  const double t_cp = median_of_rounds(rounds, [&] {
    fresh(out);
    const std::string o = "'" + out.string() + "'";
    return shell("cp \"$@\" " + o + " && sync " + o + "/* " + o, files);
  });
  row("cp + sync", t_cp);

  if (t_ours < 0 || t_vips < 0 || t_original < 0 || t_cp < 0) {
    fmt::print(stderr, "a run failed\n");
    return 1;
  }
  const double reference = t_convert < 0 ? t_vips : std::min(t_vips, t_convert);
  fmt::print("whole run {:.1f} s\n", bench::seconds_since(started));
  fmt::print("originals: ratio to cp + sync {:.3f} (target <= 1.1)\n", t_original / t_cp);
  fmt::print("target: ratio <= 1\n");
  fmt::print("ratio: {:.4f}\n", t_ours / reference);
  return 0;
}
