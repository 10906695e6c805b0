// bench-metadata: reads the metadata summary and locates the embedded
// previews of every raw file of a folder, against `exiftool -fast` doing the
// same on the same files in the same run, and prints the ratio.
//
//   bench-metadata [DIR] [--rounds 5] [--exiftool /usr/bin/exiftool]
//
// DIR defaults to ../shared/corpus. Both sides read warm files (one untimed
// pass first); times are wall-clock medians over the rounds. exiftool runs as
// one process over all files, as a user would call it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/processes.hpp"
#include "decode/io/containers.hpp"
#include "decode/media/media_kind.hpp"
#include "decode/media/media_meta.hpp"
#include "platform/os/processors.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

struct OurPass {
  int read = 0;
  int previews = 0;
};

OurPass our_pass(const std::vector<fs::path>& files, const decode::DecodeEnv& env) {
  OurPass p;
  for (const auto& f : files) {
    if (decode::read_media_meta(f, env)) ++p.read;
    if (auto list = decode::list_embedded_jpegs(f, env); list && !list->empty()) ++p.previews;
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "../shared/corpus";
  int rounds = 5;
  std::string exiftool = "/usr/bin/exiftool";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--exiftool" && i + 1 < argc)
      exiftool = argv[++i];
    else
      dir = argv[i];
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && decode::media_kind_of_path(it->path().native()) == decode::MediaKind::Raw)
      files.push_back(it->path());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "bench-metadata: no raw files under %s\n", dir.c_str());
    return 1;
  }
  // The desktop's own setting: volumes told apart, processors counted.
  const decode::DecodeEnv env{platform::linux_volume_provider(), platform::usable_processors()};

  std::vector<std::string> exif_args{exiftool, "-fast", "-j"};
  for (const auto& f : files) exif_args.push_back(f.string());
  const OurPass warm = our_pass(files, env);
  if (!bench::run_quietly(exif_args, 1)) {
    std::fprintf(stderr, "bench-metadata: %s did not run\n", exiftool.c_str());
    return 1;
  }
  std::vector<double> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    (void)our_pass(files, env);
    ours.push_back(bench::seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    (void)bench::run_quietly(exif_args, 1);
    theirs.push_back(bench::seconds_since(t0));
  }
  const double our_median = bench::median(ours), their_median = bench::median(theirs);
  fmt::print("{} raw files under {}: {} summaries read, {} with an embedded preview\n", files.size(), dir.string(),
             warm.read, warm.previews);
  fmt::print("{:<34} {:>12}\n", "case (median of " + std::to_string(rounds) + ")", "ms");
  fmt::print("{:<34} {:>12.3f}\n", "ours: summary + preview list", our_median * 1000);
  fmt::print("{:<34} {:>12.3f}\n", "exiftool -fast -j", their_median * 1000);
  fmt::print("ratio: {:.4f}\n", our_median / their_median);
  return 0;
}
