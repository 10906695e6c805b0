// bench-thumbnails: thumbnails of camera JPEGs through render_preview_image
// (Thumbnail mode) against libvips' `vipsthumbnail`, on the same files and
// the same cores, in one run.
//
//   bench-thumbnails [--files 1000] [--rounds 3] [--vipsthumbnail PATH]
//                    [--djpeg PATH] [--data DIR] [--corpus DIR] [--sizes 256,1024,2560]
//
// The files are 24-megapixel (6000 × 4000) JPEGs written by the benchmark
// itself with libjpeg (quality 92, 4:2:0, no embedded previews), each with
// its own scene, so every thumbnail decodes its file's whole entropy-coded
// data. With --data they are kept in DIR and reused by later runs.
//
// Fair terms: both sides use every usable core with one file per worker at
// a time (ours: one thread per core taking the next file; vipsthumbnail:
// one process per core with --vips-concurrency=1, each given an equal share
// of the files on its command line), both write every thumbnail to a file in
// a scratch folder, both at JPEG quality 80, and the files are read warm
// (one untimed run of each first). The rounds alternate the two sides;
// times are wall-clock medians over the rounds, and a case's ratio is the
// median of its rounds' own ratios.
// The floor beside them, for each case of the generated files: `djpeg -scale
// 1/N` of every file into /dev/null, at the scale our decoder starts that size
// from (1/8 for 256 px), one process per file and as many at once as there
// are cores, taking its turn in every round: the entropy decode that any
// thumbnail of these files needs, nothing else. Its columns are ours ÷ floor
// and floor ÷ vipsthumbnail, each the median of the rounds' own ratios.
// The 2560 px case is the viewer's default preview size. --sizes keeps the
// generated files' cases of those sizes only (and the corpus case with 256).
// The last line is the ratio of the first case.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>

#include "bench/camera_jpeg.hpp"
#include "bench/processes.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "platform/os/processors.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

void write_camera_jpeg(const fs::path& path, std::uint32_t seed) {
  bench::CameraJpegWriter jpeg(path, kWidth, kHeight);
  if (jpeg.ok()) bench::write_scene(jpeg, seed, kWidth, kHeight);
}

void generate(const std::vector<fs::path>& files, unsigned threads) {
  bench::generate_missing(files, threads, write_camera_jpeg);
}

// One thread per core, each taking the next file; every thumbnail is written out.
bool ours(const std::vector<fs::path>& files, std::uint32_t side, unsigned threads, const decode::DecodeEnv& env,
          const fs::path& out_dir) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  {
    Threads pool;
    WorkerGroup group(pool);
    for (unsigned t = 0; t < threads; ++t)
      group.start("thumbnails", [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          auto r = decode::render_preview_image(files[i], side, decode::RenderMode::Thumbnail, env);
          if (!r || std::max(r->width, r->height) != std::min<std::uint32_t>(side, kWidth)) {
            if (!r) std::fprintf(stderr, "bench-thumbnails: %s: %s\n", files[i].c_str(), r.error().display().c_str());
            ok = false;
            continue;
          }
          std::ofstream f(out_dir / (files[i].stem().string() + ".jpg"), std::ios::binary);
          f.write(reinterpret_cast<const char*>(r->jpeg.data()), std::streamsize(r->jpeg.size()));
        }
      });
    group.wait();
  }
  return ok;
}

// The scale our decoder takes for a thumbnail of `side` from a 6000-pixel
// side: the coarsest whose longer side still reaches it.
unsigned floor_denominator(std::uint32_t side) {
  unsigned denom = 8;
  while (denom > 1 && kWidth / denom < side) denom /= 2;
  return denom;
}

// One djpeg process per file, as many at once as `processes`, the pictures
// thrown away.
bool djpeg_floor(const std::string& tool, const std::vector<fs::path>& files, unsigned denom, unsigned processes) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  {
    Threads waiters;
    WorkerGroup group(waiters);
    const std::string scale = fmt::format("1/{}", denom);
    for (unsigned t = 0; t < processes; ++t)
      group.start("djpeg", [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
          if (!bench::run_quietly({tool, "-scale", scale, "-outfile", "/dev/null", files[i].string()})) ok = false;
      });
    group.wait();
  }
  return ok;
}

// One vipsthumbnail process per core over an equal share of the files.
bool vips(const std::string& tool, const std::vector<fs::path>& files, std::uint32_t side, unsigned processes,
          const fs::path& out_dir) {
  std::vector<std::vector<std::string>> argvs(processes);
  for (auto& a : argvs)
    a = {tool, "--vips-concurrency=1", "--size", std::to_string(side), "-o", (out_dir / "%s.jpg[Q=80]").string()};
  for (std::size_t i = 0; i < files.size(); ++i) argvs[i % processes].push_back(files[i].string());
  std::atomic<bool> ok{true};
  {
    Threads waiters;
    WorkerGroup group(waiters);
    for (const auto& a : argvs)
      if (a.size() > 6)
        group.start("vipsthumbnail", [&ok, &a] {
          if (!bench::run_quietly(a)) ok = false;
        });
    group.wait();
  }
  return ok;
}

std::vector<fs::path> corpus_jpegs(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir / "jpeg", ec)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the program sets it up, so its figures are the program's.
  marlun::configure_process_heap();
  int rounds = 3;
  std::size_t count = 1000;
  std::string tool = "/usr/bin/vipsthumbnail";
  std::string djpeg = "/usr/bin/djpeg";
  std::optional<fs::path> data;
  std::vector<std::uint32_t> sizes{256, 1024, 2560};
  const char* corpus_env = std::getenv("MARLUN_CORPUS");
  fs::path corpus =
      corpus_env != nullptr ? fs::path(corpus_env) : fs::path(MARLUN_SOURCE_DIR) / ".." / "shared" / "corpus";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--files")
      count = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--vipsthumbnail")
      tool = argv[i + 1];
    else if (a == "--djpeg")
      djpeg = argv[i + 1];
    else if (a == "--data")
      data = argv[i + 1];
    else if (a == "--corpus")
      corpus = argv[i + 1];
    else if (a == "--sizes") {
      sizes.clear();
      for (const char* p = argv[i + 1]; *p != '\0';) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 10);
        if (end == p) break;
        if (v > 0) sizes.push_back(std::uint32_t(v));
        p = *end == ',' ? end + 1 : end;
      }
      if (sizes.empty()) {
        std::fprintf(stderr, "bench-thumbnails: --sizes wants sizes such as 1024,2560\n");
        return 2;
      }
    }
  }
  const fs::path scratch = fs::temp_directory_path() / fmt::format("bench-thumbnails-{}", ::getpid());
  struct Cleanup {
    fs::path dir;
    bool files;
    fs::path data;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
      if (files) fs::remove_all(data, ec);
    }
  } cleanup{scratch, !data, data.value_or(scratch / "files")};
  const fs::path files_dir = data.value_or(scratch / "files");
  fs::create_directories(files_dir);

  const unsigned cores = std::max(1u, platform::usable_processors());
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back(files_dir / fmt::format("camera-{:04}.jpg", i));
  const auto gen_start = std::chrono::steady_clock::now();
  generate(files, cores);
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  fmt::print("{} files of {}x{} ({:.1f} MB on average) ready in {:.1f} s\n", files.size(), kWidth, kHeight,
             double(bytes) / double(files.size()) / 1e6, bench::seconds_since(gen_start));

  // The first answer of a fresh cache, on a thread that has decoded nothing yet.
  double cold_open = 0, cold_first = 0;
  {
    Threads fresh_thread;
    WorkerGroup cold(fresh_thread);
    cold.start("cold", [&] {
      const auto start = std::chrono::steady_clock::now();
      auto cache = decode::prepare_cache_dirs(scratch / "cache");
      cold_open = bench::seconds_since(start);
      if (!cache) return;
      Threads band_threads;
      const decode::DecodeEnv env{nullptr, cores, nullptr, &band_threads};
      decode::CachedJpegRequest request{files[0], fs::file_size(files[0]), 0, 256, decode::CacheKind::Thumbnail, true};
      auto got = decode::load_or_render_cached_jpeg(
          **cache, request, [&env](const fs::path& p, std::uint32_t side, decode::RenderMode mode) {
            return decode::render_preview_image(p, side, mode, env);
          });
      cold_first = got ? bench::seconds_since(start) : -1;
    });
    cold.wait();
  }

  const decode::DecodeEnv one{nullptr, 1};
  struct Case {
    std::string name;
    const std::vector<fs::path>* files;
    std::uint32_t side;
  };
  const std::vector<fs::path> corpus_files = corpus_jpegs(corpus);
  std::vector<Case> cases;
  for (const std::uint32_t side : sizes)
    cases.push_back({fmt::format("24 MP camera JPEGs, {} px", side), &files, side});
  if (!corpus_files.empty() && std::find(sizes.begin(), sizes.end(), 256u) != sizes.end())
    cases.push_back({fmt::format("corpus JPEGs ({} files), 256 px", corpus_files.size()), &corpus_files, 256});

  fmt::print(
      "{} cores: ours {} threads (one file each at a time, no strip threads), vipsthumbnail {} processes "
      "(--vips-concurrency=1); quality 80, files written out; floor: djpeg -scale 1/N into /dev/null, {} at once; "
      "median of {} rounds taken in turn, ratios the medians of the rounds' ratios, warm\n",
      cores, cores, cores, cores, rounds);
  fmt::print("{:<40} {:>9} {:>14} {:>8} {:>12} {:>9} {:>12} {:>13}\n", "case", "ours s", "vipsthumb s", "ratio",
             "ours ms/file", "floor s", "ours ÷ floor", "floor ÷ vips");
  std::vector<double> ratios;
  int n = 0;
  for (const auto& c : cases) {
    const fs::path ours_out = scratch / fmt::format("ours-{}", n), vips_out = scratch / fmt::format("vips-{}", n);
    ++n;
    fs::create_directories(ours_out);
    fs::create_directories(vips_out);
    const bool strict = c.files == &files;
    const auto run_ours = [&] {
      const bool ok = ours(*c.files, c.side, cores, one, ours_out);
      return ok || !strict;  // corpus files may be of any kind of JPEG; some may fail
    };
    const auto run_vips = [&] { return vips(tool, *c.files, c.side, cores, vips_out) || !strict; };
    const auto run_floor = [&] { return djpeg_floor(djpeg, *c.files, floor_denominator(c.side), cores); };
    // The sides take turns, so a load that comes and goes on a shared
    // machine weighs on all alike; each round gives ratios of its own.
    std::vector<double> ours_s, vips_s, paired, floor_s, over_floor, floor_paired;
    bool ran = run_ours() && run_vips() && (!strict || run_floor());
    for (int r = 0; ran && r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      ran = run_ours();
      ours_s.push_back(bench::seconds_since(start));
      start = std::chrono::steady_clock::now();
      ran = ran && run_vips();
      vips_s.push_back(bench::seconds_since(start));
      paired.push_back(ours_s.back() / vips_s.back());
      if (!strict) continue;
      start = std::chrono::steady_clock::now();
      ran = ran && run_floor();
      floor_s.push_back(bench::seconds_since(start));
      over_floor.push_back(ours_s.back() / floor_s.back());
      floor_paired.push_back(floor_s.back() / vips_s.back());
    }
    if (!ran) {
      std::fprintf(stderr, "bench-thumbnails: %s did not run\n", c.name.c_str());
      return 1;
    }
    const double t_ours = bench::median(ours_s), t_vips = bench::median(vips_s), ratio = bench::median(paired);
    ratios.push_back(ratio);
    fmt::print("{:<40} {:>9.2f} {:>14.2f} {:>8.3f} {:>12.1f}", c.name, t_ours, t_vips, ratio,
               t_ours * 1000 * cores / double(c.files->size()));
    if (strict)
      fmt::print(" {:>9.2f} {:>12.3f} {:>13.3f}", bench::median(floor_s), bench::median(over_floor),
                 bench::median(floor_paired));
    fmt::print("\n");
  }
  fmt::print("cold start to the first 256 px answer through a fresh cache: {:.1f} ms (cache folders {:.1f} ms)\n",
             cold_first * 1000, cold_open * 1000);
  fmt::print("target: ratio <= 0.75 and ours ÷ floor <= 1.12 at 256 px, ratio <= 0.67 at 1024 and 2560 px\n");
  fmt::print("ratio: {:.4f}\n", ratios[0]);
  return 0;
}
