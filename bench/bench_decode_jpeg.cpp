// bench-decode-jpeg: our JPEG decodes of a 24-megapixel photo against
// libjpeg-turbo's own djpeg run as a process, as a user would call it.
//
//   bench-decode-jpeg [--rounds 7] [--djpeg /usr/bin/djpeg] [--cjpeg /usr/bin/cjpeg]
//
// The photo (6000 × 4000, quality 90, 4:2:0, a restart marker after every
// MCU row) is written by cjpeg into a temporary folder. Every timing is
// wall-clock, the median of the rounds after one untimed warm-up round.
// (a) full size: our strip decode on every usable processor, and on one,
// against djpeg; (b) a 256-pixel thumbnail: our scaled decode against
// djpeg -scale 1/8. The last line is the ratio of (b): ours ÷ djpeg.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "decode/jpeg_decode.hpp"
#include "decode/jpeg_strips.hpp"
#include "platform/os/processors.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;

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

// A photo-like picture: smooth gradients, edges and some grain, so the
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

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Median seconds of `rounds` timed runs after one warm-up; false from `step` aborts.
double time_median(int rounds, const std::function<bool()>& step) {
  if (!step()) return -1;
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::string djpeg = "/usr/bin/djpeg";
  std::string cjpeg = "/usr/bin/cjpeg";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--djpeg")
      djpeg = argv[i + 1];
    else if (flag == "--cjpeg")
      cjpeg = argv[i + 1];
  }
  char pattern[] = "/tmp/bench-decode-jpeg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path ppm = dir / "photo.ppm";
  const fs::path jpg = dir / "photo.jpg";
  write_ppm(ppm);
  if (!run_quietly(
          {cjpeg, "-quality", "90", "-sample", "2x2", "-restart", "1", "-outfile", jpg.string(), ppm.string()})) {
    std::fprintf(stderr, "bench-decode-jpeg: %s failed\n", cjpeg.c_str());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove(ppm);
  const std::vector<std::uint8_t> file = read_file(jpg);
  const unsigned cores = platform::usable_processors();
  decode::DecodeEnv all;
  all.processors = cores;
  decode::DecodeEnv one;
  one.processors = 1;
  const unsigned threads = decode::parallel_workers(all);

  auto ours = [&](std::uint32_t target, const decode::DecodeEnv& env) {
    return [&file, target, &env] { return decode::decode_jpeg_parallel(file, target, false, env).has_value(); };
  };
  // The output image alone: where page faults are dear (virtual machines),
  // filling a fresh 96 MB buffer costs more than djpeg's whole decode.
  const double buffer = time_median(rounds, [] { return !decode::Rgba8Image::blank(kWidth, kHeight).pixels.empty(); });
  const double strips = time_median(rounds, ours(decode::kJpegFullSize, all));
  const double single = time_median(rounds, ours(decode::kJpegFullSize, one));
  const double djpeg_full = time_median(rounds, [&] {
    return run_quietly({djpeg, "-outfile", "/dev/null", jpg.string()});
  });
  const double scaled = time_median(rounds, ours(256, all));
  const double scaled_single = time_median(rounds, ours(256, one));
  const double djpeg_scaled = time_median(rounds, [&] {
    return run_quietly({djpeg, "-scale", "1/8", "-outfile", "/dev/null", jpg.string()});
  });
  fs::remove_all(dir);
  if (strips < 0 || single < 0 || djpeg_full < 0 || scaled < 0 || scaled_single < 0 || djpeg_scaled < 0) {
    std::fprintf(stderr, "bench-decode-jpeg: a decode failed\n");
    return 1;
  }

  fmt::print("photo: {}x{}, {:.1f} MB, restart every MCU row; {} usable processors, {} strip threads; median of {}\n",
             kWidth, kHeight, double(file.size()) / 1e6, cores, threads, rounds);
  fmt::print("{:<34} {:>10}\n", "decode", "ms");
  fmt::print("{:<34} {:>10.1f}\n", fmt::format("ours, strips on {} threads", threads), strips * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "ours, one thread", single * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "(of which the 96 MB output image)", buffer * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "djpeg (one thread, process)", djpeg_full * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "ours to 256 px", scaled * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "ours to 256 px, one thread", scaled_single * 1e3);
  fmt::print("{:<34} {:>10.1f}\n", "djpeg -scale 1/8", djpeg_scaled * 1e3);
  fmt::print("speed-up over djpeg: {:.2f}, {:.2f} without the output image (target {:.2f} = 0.7 x {} threads)\n",
             djpeg_full / strips, djpeg_full / std::max(strips - buffer, 1e-6), 0.7 * threads, threads);
  fmt::print("ratio: {:.3f}\n", scaled / djpeg_scaled);
  return 0;
}
