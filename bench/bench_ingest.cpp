// bench-ingest: a generated memory card ingested to one destination with
// read-back verification, through scan_card and run_ingest as the ingest
// commands run them (the scan's two copy workers, 4 MiB chunks), against the
// floor of copying the same files: `cp -r` followed by `sync -f` on the
// destination's file system, in the same run.
//
//   bench-ingest [--files 2000] [--mib 2048] [--rounds 3] [--base /dev/shm] [--dest-base DIR] [--seed S]
//
// The card is a DCIM tree of camera-like files: JPEGs with EXIF (make, model,
// capture time) and entropy-coded-looking bodies, every 24th shot with a
// raw-sized NEF beside it (a TIFF header with the same EXIF, then raw-like
// bytes). It lives under --base (tmpfs by default) and is removed at the end.
// Destinations go under --dest-base (default: --base, so both sides write to
// the same tmpfs). Each side runs in processes of its own: ours is this
// program started again, which scans the card and times run_ingest alone
// (wall, CPU of all its threads, peak resident size of the process); the
// floor runs under GNU time (wall around it, CPU and peak of the shell, cp
// and sync). Every round starts from an empty destination and, for ours, an
// empty card history.
// One untimed warm-up each, then the median of --rounds rounds. Further rows:
// the floor followed by `sha256sum -c` of the copies, and our ingest to two
// destinations, with the backup copy made later, and without verification.
// The last line is the ratio of our ingest with verify to the floor.
//
//   bench-ingest --app [--previews] [--files 2000] [--mib 2048] [--rounds 3] [--base /dev/shm] [--dest-base DIR]
//   [--seed S]
//
// The same card through the program's own commands instead, its JPEGs real
// pictures so that their thumbnails are drawn: marlun-invoke (beside this
// program) with the card's folder mounted as a removable volume (--cards),
// no folder scans, events on. Each round a fresh data folder, then
// ingest_scan_card and ingest_start with verification and burst detection.
// Figures: from the start's reply to "ingest-done" (thumbnails, ratings and
// bursts included); the engine's own time (its startedMs to finishedMs); the
// lag of "ingest-done" behind the engine's end; the thumbnails sent; the
// peak resident size of marlun-invoke. Against the same floor; the last line
// is the ratio of the time to "ingest-done" to the floor.
// With --previews every JPEG also carries the camera's preview of its
// picture (1620 x 1080, after the picture, named in an MPF index), as many
// cameras write their JPEGs, so that its thumbnail is made from the preview.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/camera_jpeg.hpp"
#include "bench/invoke_session.hpp"
#include "bench/processes.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "decode/io/decode_env.hpp"
#include "ingest/card/card_scan.hpp"
#include "ingest/engine/run.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A little-endian TIFF block: IFD0 with make and model and a pointer to an
// EXIF directory holding the capture time ("2026:05:01 10:20:30").
std::string exif_tiff(const std::string& make, const std::string& model, const std::string& date) {
  const std::string texts[3] = {make + '\0', model + '\0', date + '\0'};
  const std::uint32_t ifd0 = 8, ifd0_size = 2 + 3 * 12 + 4;
  const std::uint32_t exif = ifd0 + ifd0_size, exif_size = 2 + 12 + 4;
  std::uint32_t data = exif + exif_size;
  std::string t = "II*";
  t.push_back('\0');
  put32(t, ifd0);
  auto entry = [&](unsigned tag, const std::string& text) {
    put16(t, tag);
    put16(t, 2);
    put32(t, static_cast<std::uint32_t>(text.size()));
    put32(t, data);
    data += static_cast<std::uint32_t>(text.size());
  };
  put16(t, 3);
  entry(0x010F, texts[0]);
  entry(0x0110, texts[1]);
  put16(t, 0x8769);
  put16(t, 4);
  put32(t, 1);
  put32(t, exif);
  put32(t, 0);
  put16(t, 1);
  entry(0x9003, texts[2]);
  put32(t, 0);
  for (const auto& s : texts) t += s;
  return t;
}

// Raw-like or entropy-coded-like bytes; a JPEG body holds no marker bytes.
void fill(std::string& out, std::size_t size, SplitMix& rng, bool no_markers) {
  const std::size_t start = out.size();
  out.resize(start + size);
  char* p = out.data() + start;
  std::size_t k = 0;
  for (; k + 8 <= size; k += 8) {
    std::uint64_t v = rng.next();
    std::memcpy(p + k, &v, 8);
  }
  for (; k < size; ++k) p[k] = static_cast<char>(rng.next());
  if (no_markers) std::replace(p, p + size, '\xFF', '\x7F');
}

std::string camera_jpeg(std::size_t size, const std::string& date, SplitMix& rng) {
  const std::string tiff = exif_tiff("Marlun Bench", "Card Body", date);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string out = "\xFF\xD8\xFF\xE1";
  out.push_back(static_cast<char>((app1.size() + 2) >> 8));
  out.push_back(static_cast<char>((app1.size() + 2) & 0xff));
  out += app1;
  // A 6000 x 4000 baseline frame and its scan header.
  out += std::string("\xFF\xC0\x00\x11\x08\x0F\xA0\x17\x70\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
  out += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  const std::size_t head = out.size() + 2;
  fill(out, size > head ? size - head : 0, rng, true);
  out += "\xFF\xD9";
  return out;
}

// Real 6000 x 4000 pictures for the --app card, whose thumbnails are drawn:
// each file is one of them with its own EXIF, padded after the end marker
// to its planned size (decoders stop at the marker). With `previews`, each
// also carries the camera's preview of the same picture after it, named in
// an MPF index, as many cameras store their JPEGs.
struct DecodableBase {
  std::string picture;
  std::string preview;  // empty without
};

std::vector<DecodableBase> decodable_bases(const fs::path& dir, int count, bool previews) {
  constexpr std::uint32_t kWidth = 6000, kHeight = 4000;
  std::vector<DecodableBase> out;
  const auto write = [&dir](int v, std::uint32_t w, std::uint32_t h) {
    const fs::path path = dir / fmt::format("base-{}-{}.jpg", v, w);
    {
      bench::CameraJpegWriter writer(path, w, h, 75);
      if (!writer.ok()) return std::string();
      std::vector<std::uint8_t> row(std::size_t{w} * 3);
      SplitMix noise{static_cast<std::uint64_t>(v) + 1};
      for (std::uint32_t ty = 0; ty < h; ++ty) {
        // The preview is the same picture, sampled.
        const std::uint32_t y = ty * kHeight / h;
        for (std::uint32_t tx = 0; tx < w; ++tx) {
          const std::uint32_t x = tx * kWidth / w;
          // A different large shape per picture, a trace of noise.
          const bool shape = ((x / (600 + 250 * v)) + (y / (500 + 150 * v))) % 2 == 0;
          const auto n = static_cast<std::uint8_t>(noise.next() & 1);
          row[3 * tx] = static_cast<std::uint8_t>((shape ? 200 : 40) + n);
          row[3 * tx + 1] = static_cast<std::uint8_t>((x * 255 / kWidth + 60 * v) & 0xff);
          row[3 * tx + 2] = static_cast<std::uint8_t>((y * 255 / kHeight) ^ (shape ? 0 : 0x55));
        }
        writer.row(row.data());
      }
      writer.finish();
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(path);
    return bytes;
  };
  for (int v = 0; v < count; ++v) {
    DecodableBase base{write(v, kWidth, kHeight), {}};
    if (base.picture.empty()) return {};
    if (previews) {
      base.preview = write(v, bench::kCameraPreviewWidth, bench::kCameraPreviewHeight);
      if (base.preview.empty()) return {};
    }
    out.push_back(std::move(base));
  }
  return out;
}

std::string decodable_jpeg(std::size_t size, const std::string& date, SplitMix& rng, const DecodableBase& base) {
  const std::string tiff = exif_tiff("Marlun Bench", "Card Body", date);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  std::string out = "\xFF\xD8\xFF\xE1";
  out.push_back(static_cast<char>((app1.size() + 2) >> 8));
  out.push_back(static_cast<char>((app1.size() + 2) & 0xff));
  out += app1;
  const std::string rest = base.picture.substr(2);  // the picture after its SOI
  if (base.preview.empty())
    out += rest;
  else
    out = bench::with_camera_preview(out, rest, base.preview);
  if (out.size() < size) fill(out, size - out.size(), rng, false);
  return out;
}

std::string camera_raw(std::size_t size, const std::string& date, SplitMix& rng) {
  std::string out = exif_tiff("NIKON CORPORATION", "NIKON Z 6", date);
  fill(out, size > out.size() ? size - out.size() : 0, rng, false);
  return out;
}

struct CardFacts {
  std::size_t jpegs = 0, raws = 0;
  std::uint64_t bytes = 0;
};

// Files are written in parallel; each one's bytes depend on its index only.
// With `bases`, JPEGs are those pictures (see decodable_jpeg).
CardFacts make_card(const fs::path& root, std::size_t count, std::uint64_t mib, std::uint64_t seed,
                    const std::vector<DecodableBase>& bases = {}) {
  struct Planned {
    fs::path path;
    std::size_t size;
    bool raw;
    std::string date;
    std::uint64_t seed;
  };
  // Sizes around 0.5 MiB for a JPEG and 14 MiB for a raw, scaled to the total.
  std::vector<Planned> plan;
  SplitMix sizes{seed};
  std::size_t shot = 0;
  std::uint64_t planned = 0;
  while (plan.size() < count) {
    ++shot;
    const int secs = static_cast<int>(shot * 2);
    const std::string date = fmt::format("2026:05:01 {:02}:{:02}:{:02}", 8 + secs / 3600, secs / 60 % 60, secs % 60);
    const fs::path folder = root / "DCIM" / fmt::format("{}MARLN", 100 + shot / 1000);
    const std::string stem = fmt::format("DSC_{:04}", shot % 10000);
    const std::size_t jpeg = 393216 + sizes.next() % 262144;
    plan.push_back({folder / (stem + ".JPG"), jpeg, false, date, sizes.next()});
    planned += jpeg;
    if (shot % 24 == 0 && plan.size() < count) {
      const std::size_t raw = 12582912 + sizes.next() % 4194304;
      plan.push_back({folder / (stem + ".NEF"), raw, true, date, sizes.next()});
      planned += raw;
    }
  }
  const double scale = static_cast<double>(mib << 20) / static_cast<double>(planned);
  CardFacts facts;
  for (auto& p : plan) {
    p.size = std::max<std::size_t>(4096, static_cast<std::size_t>(static_cast<double>(p.size) * scale));
    facts.bytes += p.size;
    (p.raw ? facts.raws : facts.jpegs) += 1;
    fs::create_directories(p.path.parent_path());
  }
  // A decodable picture may be larger than planned: the card's bytes are those written.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> written{0};
  {
    Threads threads;
    WorkerGroup pool(threads);
    for (unsigned t = 0; t < std::max(1u, std::min(4u, std::thread::hardware_concurrency())); ++t)
      pool.start("bench-card", [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < plan.size();) {
          SplitMix rng{plan[i].seed};
          const std::string bytes = plan[i].raw ? camera_raw(plan[i].size, plan[i].date, rng)
                                    : bases.empty()
                                        ? camera_jpeg(plan[i].size, plan[i].date, rng)
                                        : decodable_jpeg(plan[i].size, plan[i].date, rng, bases[i % bases.size()]);
          std::ofstream(plan[i].path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          written += bytes.size();
        }
      });
    pool.wait();
  }
  facts.bytes = written;
  return facts;
}

struct Sample {
  double wall = -1;
  double cpu = 0;
  double peak_mib = 0;
};

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The peak resident size of this process image in KiB (not the one it was
// started from, which getrusage would count).
double peak_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6));
  return 0;
}

// How our side ingests: the table's rows.
enum class Mode { verify, two, backup_later, no_verify };

constexpr const char* kModeNames[] = {"verify", "two", "backup-later", "no-verify"};

// The child's side: scans the card as the ingest commands do, then times the
// run alone. Prints "wall cpu peak_kib".
int ingest_once(const fs::path& card_root, const fs::path& dest, const fs::path& ingest_dir, Mode mode) {
  Threads threads;
  auto scan =
      ingest::scan_card(threads, card_root.string(), ingest::CardPlaces::system(), decode::machine_decode_env(threads));
  if (!scan) {
    fmt::print(stderr, "scan failed: {}\n", scan.error().display());
    return 1;
  }
  ingest::IngestJob job;
  ingest::fill_job_from_scan(job, *scan);
  job.show = "Bench Show";
  job.dests = {dest / "main"};
  if (mode == Mode::two || mode == Mode::backup_later) job.dests.push_back(dest / "backup");
  job.verify = mode != Mode::no_verify;
  job.backupLater = mode == Mode::backup_later;
  job.folderTemplate = "{show}/{date}";
  job.fileTemplate = "{original}";

  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> events{0};
  ingest::IngestEventSink sink = [&](const ingest::IngestEvent&) { events += 1; };
  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const ingest::IngestOutcome outcome = ingest::run_ingest(
      job, ingest_dir, cancel, sink, ingest::default_ingest_env(threads, ingest_dir, ingest::CardPlaces::system()));
  const double wall = bench::seconds_since(start);
  const double cpu = cpu_seconds() - cpu_before;
  if (outcome.fatal) {
    fmt::print(stderr, "ingest failed: {} {}\n", ingest::ingest_error_code_name(outcome.fatal->code),
               outcome.fatal->detail);
    return 1;
  }
  for (const auto& e : outcome.errors)
    fmt::print(stderr, "ingest error: {} {} {}\n", e.rel, ingest::ingest_error_code_name(e.code), e.detail);
  if (!outcome.errors.empty() || outcome.copied != job.files.size()) {
    fmt::print(stderr, "ingest copied {} of {} files\n", outcome.copied, job.files.size());
    return 1;
  }
  fmt::print("{} {} {}\n", wall, cpu, peak_kib());
  return 0;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command and reads the three or four numbers it prints.
std::vector<double> numbers_of(const std::string& command) {
  std::vector<double> out;
  std::fflush(stdout);
  const std::optional<std::string> output = bench::shell_output(command);
  if (!output) return out;
  const std::string& text = *output;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t used = 0;
    try {
      out.push_back(std::stod(text.substr(at), &used));
    } catch (...) {
      break;
    }
    at += used;
  }
  return out;
}

Sample ours_once(const fs::path& self, const fs::path& card, const fs::path& dest, const fs::path& ingest_dir,
                 Mode mode) {
  const auto v =
      numbers_of(fmt::format("{} --ingest-once {} {} {} {}", quoted(self.string()), quoted(card.string()),
                             quoted(dest.string()), quoted(ingest_dir.string()), kModeNames[static_cast<int>(mode)]));
  if (v.size() != 3) return {};
  return Sample{v[0], v[1], v[2] / 1024.0};
}

// GNU time reports the shell's figures with those of cp and sync, which it
// waited for. With `check`, the card's sums are then checked against the copies.
Sample floor_once(const fs::path& card_dcim, const fs::path& dest, bool check) {
  const auto start = std::chrono::steady_clock::now();
  const std::string then =
      check ? " && cd \"$1\" && find . -type f -exec sha256sum {} + > \"$2.sums\" && cd \"$2/DCIM\" && "
              "sha256sum --quiet -c \"$2.sums\""
            : "";
  const auto v =
      numbers_of(fmt::format("/usr/bin/time -f '%U %S %M' sh -c 'cp -r \"$1\" \"$2\" && sync -f \"$2\"{}' sh {} {} "
                             "2>&1 >/dev/null",
                             then, quoted(card_dcim.string()), quoted(dest.string())));
  const double wall = bench::seconds_since(start);
  if (v.size() != 3) return {};
  return Sample{wall, v[0] + v[1], v[2] / 1024.0};
}

// Every card file has a copy of its size somewhere under `dest`.
bool same_files(const fs::path& dest, const CardFacts& card) {
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".JPG" && ext != ".NEF")) continue;
    ++files;
    bytes += e.file_size();
  }
  if (files == card.jpegs + card.raws && bytes == card.bytes) return true;
  fmt::print(stderr, "{}: {} files, {} bytes; the card has {} files, {} bytes\n", dest.string(), files, bytes,
             card.jpegs + card.raws, card.bytes);
  return false;
}

double median_of(const std::vector<Sample>& v, double Sample::*field) {
  std::vector<double> x;
  for (const auto& s : v) x.push_back(s.*field);
  return bench::median(x);
}

// One card ingest through marlun-invoke, as the dialog starts it.
struct AppSample {
  double done_s = -1;               // start's reply to "ingest-done"
  double engine_s = 0;              // the engine's startedMs to finishedMs
  double lag_s = 0;                 // "ingest-done" after the engine's finishedMs
  double peak_mib = 0;              // marlun-invoke's peak resident size
  double thumbs = 0;                // "ingest-thumb" events
  double thumbs_by_engine_end = 0;  // of them, those read by the engine's finishedMs
};

std::int64_t epoch_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AppSample app_once(const fs::path& invoke, const fs::path& cards, const fs::path& card_root, const fs::path& dest,
                   const fs::path& work, std::size_t files) {
  using bench::json_quoted, bench::number_after;
  bench::InvokeSession session(
      invoke, work, {"--data", (work / "data").string(), "--no-scan", "--events", "--cards", cards.string()});
  if (!session.started()) return {};
  session.send(R"({"cmd":"ingest_scan_card","args":{"root":)" + json_quoted(card_root.string()) + "}}");
  session.send(R"({"cmd":"ingest_start","args":{"req":{"root":)" + json_quoted(card_root.string()) +
               R"(,"show":"Bench Show","client":"","dests":[)" + json_quoted((dest / "main").string()) +
               R"(],"folderTemplate":"{show}/{date}","fileTemplate":"{original}","verify":true,"eject":false,)"
               R"("backupLater":false,"clockOffsetS":0,"segments":[],"priority":true,"lockStars":5,"bursts":true}}})");
  session.close_input();

  AppSample out;
  std::vector<std::int64_t> thumb_ms;
  int replies = 0;
  bool failed = false;
  std::chrono::steady_clock::time_point started{};
  while (const auto got = session.next_line()) {
    const std::string& line = *got;
    if (line.starts_with("{\"ok\"") || line.starts_with("{\"err\"")) {
      ++replies;
      if (line.starts_with("{\"err\"")) {
        fmt::print(stderr, "reply {}: {}\n", replies, line);
        failed = true;
      }
      if (replies == 2) started = std::chrono::steady_clock::now();
    } else if (line.starts_with("{\"event\":\"ingest-thumb\"")) {
      out.thumbs += 1;
      thumb_ms.push_back(epoch_ms_now());
    } else if (line.starts_with("{\"event\":\"ingest-done\"")) {
      out.done_s = bench::seconds_since(started);
      const double finished = number_after(line, "finishedMs");
      out.lag_s = static_cast<double>(epoch_ms_now() - static_cast<std::int64_t>(finished)) / 1000.0;
      out.engine_s = (finished - number_after(line, "startedMs")) / 1000.0;
      out.thumbs_by_engine_end = double(
          std::count_if(thumb_ms.begin(), thumb_ms.end(), [&](std::int64_t ms) { return double(ms) <= finished; }));
      if (number_after(line, "copied") != static_cast<double>(files)) {
        fmt::print(stderr, "ingest-done: {}\n", line.substr(0, 400));
        failed = true;
      }
    }
  }
  const bench::InvokeSession::Exit exit = session.wait();
  out.peak_mib = exit.peak_mib;
  if (failed || !exit.clean || out.done_s < 0) {
    fmt::print(stderr, "marlun-invoke failed; see {}\n", session.stderr_path().string());
    out.done_s = -1;
  }
  return out;
}

double median_of(const std::vector<AppSample>& v, double AppSample::*field) {
  std::vector<double> x;
  for (const auto& s : v) x.push_back(s.*field);
  return bench::median(x);
}

}  // namespace

int main(int argc, char** argv) {
  // The heap as the program sets it up, so its figures are the program's.
  marlun::configure_process_heap();
  if (argc == 6 && std::string_view(argv[1]) == "--ingest-once") {
    for (int m = 0; m < 4; ++m)
      if (std::string_view(argv[5]) == kModeNames[m]) return ingest_once(argv[2], argv[3], argv[4], Mode(m));
    return 2;
  }
  std::size_t files = 2000;
  std::uint64_t mib = 2048;
  int rounds = 3;
  std::uint64_t seed = 11;
  fs::path base = "/dev/shm";
  fs::path dest_base;
  bool app = false;
  bool previews = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--app")
      app = true;
    else if (a == "--previews")
      previews = true;
    else if (a == "--files" && has)
      files = std::stoul(argv[++i]);
    else if (a == "--mib" && has)
      mib = std::stoull(argv[++i]);
    else if (a == "--rounds" && has)
      rounds = std::max(1, std::stoi(argv[++i]));
    else if (a == "--base" && has)
      base = argv[++i];
    else if (a == "--dest-base" && has)
      dest_base = argv[++i];
    else if (a == "--seed" && has)
      seed = std::stoull(argv[++i]);
    else {
      fmt::print(stderr,
                 "usage: bench-ingest [--app [--previews]] [--files 2000] [--mib 2048] [--rounds 3] [--base /dev/shm] "
                 "[--dest-base DIR] [--seed S]\n");
      return 2;
    }
  }
  if (dest_base.empty()) dest_base = base;
  const fs::path scratch = base / fmt::format("marlun-bench-ingest-{}", ::getpid());
  const fs::path dest_scratch = dest_base / fmt::format("marlun-bench-ingest-dest-{}", ::getpid());
  const fs::path card_root = scratch / "EOS_BENCH";
  const fs::path dest = dest_scratch / "dest";
  const fs::path ingest_dir = dest_scratch / "ingest";
  auto clean_up = [&] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
    fs::remove_all(dest_scratch, ec);
  };
  auto fresh = [&] {
    for (const auto& d : {dest, ingest_dir, dest / "main", dest / "backup"}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
  };

  const auto made = std::chrono::steady_clock::now();
  fs::create_directories(scratch);
  const CardFacts card = make_card(card_root, files, mib, seed,
                                   app ? decodable_bases(scratch, 4, previews) : std::vector<DecodableBase>{});
  const double make_s = bench::seconds_since(made);

  // What the run's child scans, timed here once for the table.
  const auto scan_start = std::chrono::steady_clock::now();
  Threads threads;
  auto scan =
      ingest::scan_card(threads, card_root.string(), ingest::CardPlaces::system(), decode::machine_decode_env(threads));
  const double scan_s = bench::seconds_since(scan_start);
  if (!scan) {
    fmt::print(stderr, "scan failed: {}\n", scan.error().display());
    clean_up();
    return 1;
  }
  std::size_t dated = 0;
  for (const auto& f : scan->files) dated += f.capturedMs != f.mtimeMs;

  const fs::path self = fs::read_symlink("/proc/self/exe");
  auto ours = [&](Mode mode) {
    fresh();
    return ours_once(self, card_root, dest, ingest_dir, mode);
  };
  auto floor = [&](bool check) {
    fresh();
    return floor_once(card_root / "DCIM", dest, check);
  };

  if (app) {
    // Every folder directly in `scratch` is a card to marlun-invoke: the card alone is there.
    const fs::path invoke = self.parent_path() / "marlun-invoke";
    const std::size_t count = card.jpegs + card.raws;
    auto through_app = [&] {
      fresh();
      return app_once(invoke, scratch, card_root, dest, dest_scratch / "app", count);
    };
    bool ok = through_app().done_s >= 0 && same_files(dest, card);
    ok = ok && floor(false).wall >= 0;
    std::vector<AppSample> app_runs;
    std::vector<Sample> floor_runs;
    for (int r = 0; ok && r < rounds; ++r) {
      app_runs.push_back(through_app());
      ok = ok && app_runs.back().done_s >= 0 && same_files(dest, card);
      floor_runs.push_back(floor(false));
      ok = ok && floor_runs.back().wall >= 0;
    }
    clean_up();
    if (!ok) {
      fmt::print(stderr, "a run failed\n");
      return 1;
    }
    const double mb = static_cast<double>(card.bytes) / 1e6;
    fmt::print("card: {} files ({} JPEG, {} NEF), {:.2f} GiB under {}; destination under {}\n", count, card.jpegs,
               card.raws, static_cast<double>(card.bytes) / (1ull << 30), base.string(), dest_base.string());
    fmt::print("through marlun-invoke: ingest_scan_card, then ingest_start with verify and bursts, one destination\n");
    if (previews)
      fmt::print("every JPEG with a camera's {}x{} preview in an MPF index\n", bench::kCameraPreviewWidth,
                 bench::kCameraPreviewHeight);
    fmt::print("medians of {} rounds after one warm-up each\n", rounds);
    const double done = median_of(app_runs, &AppSample::done_s);
    const double t_floor = median_of(floor_runs, &Sample::wall);
    fmt::print("{:<44} {:>9.3f} s ({:.1f} MB/s)\n", "start to \"ingest-done\"", done, mb / done);
    fmt::print("{:<44} {:>9.3f} s\n", "engine (startedMs to finishedMs)", median_of(app_runs, &AppSample::engine_s));
    fmt::print("{:<44} {:>9.3f} s\n", "\"ingest-done\" after the engine's end", median_of(app_runs, &AppSample::lag_s));
    std::vector<double> behind;
    for (const auto& r : app_runs) behind.push_back(r.done_s / r.engine_s);
    fmt::print("{:<44} {:>9.3f} (target <= 1.5)\n", "ingest-done ÷ engine", bench::median(behind));
    fmt::print("{:<44} {:>9.0f}\n", "\"ingest-thumb\" events", median_of(app_runs, &AppSample::thumbs));
    fmt::print("{:<44} {:>9.0f}\n", "  of them read by the engine's end",
               median_of(app_runs, &AppSample::thumbs_by_engine_end));
    fmt::print("{:<44} {:>9.1f} MiB\n", "marlun-invoke peak resident size", median_of(app_runs, &AppSample::peak_mib));
    fmt::print("{:<44} {:>9.3f} s ({:.1f} MB/s)\n", "floor: cp -r + sync -f", t_floor, mb / t_floor);
    fmt::print("ratio: {:.4f}\n", done / t_floor);
    return 0;
  }

  // Warm-up, and a check that each side really copies the card.
  bool ok = ours(Mode::verify).wall >= 0 && same_files(dest, card);
  ok = ok && floor(false).wall >= 0 && same_files(dest, card);
  std::vector<Sample> ours_runs, floor_runs, check_runs, two_runs, later_runs, unverified_runs;
  const auto add = [&](std::vector<Sample>& runs, Sample s) {
    runs.push_back(s);
    ok = ok && s.wall >= 0;
  };
  for (int r = 0; ok && r < rounds; ++r) {
    add(ours_runs, ours(Mode::verify));
    add(floor_runs, floor(false));
    add(check_runs, floor(true));
    add(two_runs, ours(Mode::two));
    add(later_runs, ours(Mode::backup_later));
    add(unverified_runs, ours(Mode::no_verify));
  }
  clean_up();
  if (!ok) {
    fmt::print(stderr, "a run failed\n");
    return 1;
  }

  const double mb = static_cast<double>(card.bytes) / 1e6;
  fmt::print("card: {} files ({} JPEG, {} NEF), {:.2f} GiB under {}; destination under {}\n", card.jpegs + card.raws,
             card.jpegs, card.raws, static_cast<double>(card.bytes) / (1ull << 30), base.string(), dest_base.string());
  fmt::print("made in {:.2f} s; scanned in {:.2f} s ({} files with an EXIF capture time); {} copy workers\n", make_s,
             scan_s, dated, scan->workers);
  fmt::print("medians of {} rounds after one warm-up each\n", rounds);
  fmt::print("{:<34} {:>8} {:>9} {:>8} {:>9}\n", "", "wall s", "MB/s", "CPU s", "peak MiB");
  auto row = [&](const char* name, const std::vector<Sample>& v) {
    const double wall = median_of(v, &Sample::wall);
    fmt::print("{:<34} {:>8.3f} {:>9.1f} {:>8.3f} {:>9.1f}\n", name, wall, mb / wall, median_of(v, &Sample::cpu),
               median_of(v, &Sample::peak_mib));
    return wall;
  };
  const double t_ours = row("ours: ingest with verify", ours_runs);
  const double t_floor = row("floor: cp -r + sync -f", floor_runs);
  row("floor + sha256sum -c", check_runs);
  row("ours: two destinations, verify", two_runs);
  row("ours: two, backup later, verify", later_runs);
  row("ours: one destination, no verify", unverified_runs);
  fmt::print("target: ratio <= 1.25\n");
  fmt::print("ratio: {:.4f}\n", t_ours / t_floor);
  return 0;
}
