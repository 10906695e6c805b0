// bench-proof-publish: the publish job of one album of generated 24 MP camera
// JPEGs with a text watermark, through the real proofing client to the fake
// proofing service on loopback, until its done report; the reference in the
// same run renders the same photos and kinds through make_web_variants (the
// job's own renderer) on as many threads as the job's encoders, uploading
// nothing.
//
//   bench-proof-publish [--photos 500] [--megapixels 24] [--cpus N]
//
// The photos go into one temporary folder that is removed at exit; when they
// would not fit on its disk (2 GB kept free) fewer are made, and the first
// line says so. Reported: the job's time, MB/s of variant bytes sent, the
// delay from the start to the first "proof://progress", the process's peak
// resident memory after the job (getrusage; the in-process fake keeps every
// stored variant, which counts too), the reference's time. The last line is
// the job's time over the reference's.

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/job_threads.hpp"
#include "app/commands/proof/publish_start.hpp"
#include "bench/camera_jpeg.hpp"
#include "bench/fatal.hpp"
#include "bench/temp_folder.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/json/writer.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/fakes/proof_fake.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Generates the photos, writes library rows that queue them all in one album, pairs a client with
// the fake service and runs the job synchronously on this thread. The job's callbacks fill local
// variables, which are read once it returns. The reference then renders the same files with the
// same watermark, sharing the thread pool and decode settings but none of the job's state. Any
// failure on the way ends the program through kFatal, so the ratio is printed only when both sides
// finished all photos.
constexpr bench::Fatal kFatal{"bench-proof-publish"};
// 2 GiB, 2147483648 bytes, compared below with the free space in bytes.
constexpr std::uintmax_t kKeepFree = 2ull << 30;

// The seed differs for each photo, so the files are not copies of one another. A failed write ends
// the run, because the library rows and both timings count on each file being there.
void write_photo(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  if (!bench::write_grain_photo(path, w, h, seed)) kFatal.die("cannot write " + path.string());
}

// The service with the variant bytes it was sent counted.
class CountingService final : public app::ProofService {
 public:
  explicit CountingService(std::shared_ptr<app::ProofService> inner) : inner_(std::move(inner)) {}
  cloud::CloudResult<proof::Album> create_album(const proof::AlbumInput& i) override { return inner_->create_album(i); }
  cloud::CloudResult<proof::Album> get_album(std::string_view id) override { return inner_->get_album(id); }
  cloud::CloudResult<void> delete_album(std::string_view id) override { return inner_->delete_album(id); }
  cloud::CloudResult<proof::PhotoSlotsList> put_photos(std::string_view id,
                                                       std::span<const proof::PhotoInput> p) override {
    return inner_->put_photos(id, p);
  }
  // Forwards the batch first, then adds the sizes of the jobs whose result is a success. Results
  // are matched to jobs by index, and the loop stops at the shorter of the two lists. A job that
  // failed adds nothing, so a batch of three with one failure counts two sizes.
  std::vector<cloud::CloudResult<void>> upload(std::span<const app::ProofTicketJob> jobs,
                                               const std::function<void(std::uint64_t)>& progress,
                                               const std::atomic<bool>& cancel) override {
    auto out = inner_->upload(jobs, progress, cancel);
    for (std::size_t i = 0; i < jobs.size() && i < out.size(); ++i)
      if (out[i]) sent += jobs[i].bytes.size();
    return out;
  }
  cloud::CloudResult<proof::PhotoReadyList> confirm(std::string_view id, std::span<const std::string> p) override {
    return inner_->confirm(id, p);
  }
  cloud::CloudResult<proof::Published> publish(std::string_view id) override { return inner_->publish(id); }
  // Atomic so that uploads on several threads may add to it. It is read through the service
  // pointer that run() keeps after handing the same object to the job.
  std::atomic<std::uint64_t> sent{0};

 private:
  std::shared_ptr<app::ProofService> inner_;
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int run(int argc, char** argv) {
  std::size_t photos = 500;
  double megapixels = 24;
  // sysconf returns -1 when it cannot tell; the max turns that into one CPU.
  std::size_t cpus = static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  // Options are read as name and value pairs, so a last argument without a partner is not looked
  // at and the default stays.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--photos")
      photos = std::stoul(argv[i + 1]);
    else if (a == "--megapixels")
      megapixels = std::stod(argv[i + 1]);
    else if (a == "--cpus")
      cpus = std::stoul(argv[i + 1]);
    else
      kFatal.die("usage: bench-proof-publish [--photos N] [--megapixels M] [--cpus N]");
  }
  bench::TempFolder temp("bench-proof-publish", kFatal);
  // Solves for a 3:2 frame of the wanted area: 24 megapixels give sqrt(24e6 * 1.5) = 6000 wide,
  // and the next line makes it 4000 high.
  const auto w = static_cast<std::uint32_t>(std::lround(std::sqrt(megapixels * 1e6 * 3 / 2)));
  const auto h = w * 2 / 3;

  // The first photo tells how many fit.
  write_photo(temp.path / "p0.jpg", w, h, 1);
  const std::uintmax_t each = fs::file_size(temp.path / "p0.jpg");
  // Measured after p0.jpg was written, so that photo's own space is already gone from the figure.
  const std::uintmax_t avail = fs::space(temp.path).available;
  // The + 1 is the photo already on disk. With 1,000,000,000 bytes above the reserve and
  // 10,000,000 bytes a photo, 100 more fit and the result is 101. The comparison comes first
  // because the subtraction is unsigned and would wrap to a huge count below the reserve.
  const std::size_t fit = avail > kKeepFree ? static_cast<std::size_t>((avail - kKeepFree) / each) + 1 : 1;
  if (fit < photos) {
    std::printf("only %zu of %zu photos fit (%.1f MB each, %.1f GB free)\n", fit, photos, each / 1e6, avail / 1e9);
    photos = fit;
  }
  // Starts with p0.jpg, which the loop skips; the loop's seeds go on from that photo's seed 1.
  std::uint64_t source_bytes = each;
  for (std::size_t i = 1; i < photos; ++i) {
    write_photo(temp.path / fmt::format("p{}.jpg", i), w, h, static_cast<std::uint32_t>(i + 1));
    source_bytes += fs::file_size(temp.path / fmt::format("p{}.jpg", i));
  }
  std::printf("photos: %zu of %ux%u (%.1f MP), %.0f MB; cpus %zu, encoders %zu\n", photos, w, h, w * h / 1e6,
              source_bytes / 1e6, cpus, app::proof_encoder_threads(cpus));

  // The library: one folder, the photos, one album of all of them with a watermark.
  auto db = kFatal.must(open_library(temp.path / "library.sqlite"), "library");
  // The settings pass through the application's own reader and writer, so the album row holds the
  // form the application produces. "download" is "off" here, and the list of kinds in the
  // reference depends on that.
  auto request = app::read_album_create_request(
      json::parse_value(
          R"({"album":{"title":"Bench","selectionRule":{"kind":"none"},"package":{"extraPrice":0,"currency":"VND"},)"
          R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,)"
          R"("download":"off"},"theme":"gray","watermarked":true,"showFileNames":false}})")
          .value());
  if (!request) kFatal.die("album request: " + request.error().reason);
  const std::string settings = json::to_text(app::build_album_settings_json(*request).document);

  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 10'000'000, std::chrono::hours(2), false});
  testing::fakes::ProofFake fake(server);
  std::int64_t album = 0;
  // Each TRY leaves the lambda at the first failed statement, and must() then ends the run, so the
  // job does not start on a partly filled library.
  kFatal.must(db->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", temp.path.string()));
    const std::int64_t folder = c.last_insert_rowid();
    // json(?) makes SQLite store the watermark as an object; a plain bound text would become a
    // JSON string inside the settings. The same watermark text is parsed again for the reference,
    // and the two must stay equal for both sides to do the same work.
    TRY(
        c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms) "
                  "VALUES(?,'Bench',json_set(?,'$.watermark',json(?)),'draft',1718000000000)",
                  fake.server_url(), settings,
                  R"({"text":"Marlun","image":null,"pos":"tile","opacity":0.4,"scale":0.1,"margin":0.02,)"
                  R"("color":[255,255,255]})"));
    album = c.last_insert_rowid();
    // Row ids and sort orders run from 1 while file names run from 0: p0.jpg is item 1 with hash
    // "qh1". The hash and the name are written alike to items and proof_photos, so the two rows of
    // a photo agree.
    for (std::size_t i = 0; i < photos; ++i) {
      const std::string name = fmt::format("p{}.jpg", i);
      const auto id = static_cast<std::int64_t>(i + 1);
      TRY(c.execute(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash) "
          "VALUES(?,?,?,?,'jpg',?,1,1,?)",
          id, folder, name, name, static_cast<std::int64_t>(fs::file_size(temp.path / name)), fmt::format("qh{}", id)));
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                    "VALUES(?,?,?,?,?,'queued',1)",
                    album, id, fmt::format("qh{}", id), name, id));
    }
    return {};
  }),
              "album rows");

  auto store = std::make_shared<platform::FakeCredentialStore>();
  auto client = std::make_shared<cloud::ProofClient>(
      cloud::proof_http_settings(),
      cloud::new_credential_entry(store, std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(10), std::chrono::seconds(60), {}});
  // Pairing has to come before the job, which uses this same client; the address paired here is
  // also the one given as paired_server and stored in the album row.
  if (auto paired = proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Bench"); !paired)
    kFatal.die("pairing: " + paired.error().display());

  const decode::DecodeEnv decode_env{nullptr, 2, nullptr, &threads};
  // The wrapper goes between the job and the real client, so the counted bytes belong to uploads
  // that went through the whole client path.
  auto service = std::make_shared<CountingService>(app::client_proof_service(client, threads));
  app::ProofJobEnv e;
  e.db = db;
  e.library_key = "00000000000000aa";
  e.album_id = album;
  e.cancel = std::make_shared<std::atomic<bool>>(false);
  e.service = service;
  e.paired_server = fake.server_url();
  e.renderer = app::web_copy_proof_renderer(decode_env);
  e.workers = &threads;
  e.cpus = cpus;
  e.now = Clock::now;
  // The lock lets progress reports come from any thread while only the first one sets the time.
  // The callbacks hold references to these locals, which therefore have to outlive the job.
  std::mutex first_mutex;
  std::optional<Clock::time_point> first_progress;
  e.progress = [&](const app::ProofProgress&) {
    std::lock_guard lock(first_mutex);
    if (!first_progress) first_progress = Clock::now();
  };
  // Stays empty until the job reports, which lets the check after the run tell "no report" from a
  // report that carries an error.
  std::optional<app::ProofDone> done;
  e.done = [&](const app::ProofDone& d) { done = d; };
  e.albums_changed = [] {};
  e.read_code = [](const std::string&) { return std::nullopt; };
  const auto job_start = Clock::now();
  // Blocks this thread; the time taken right after it and the unlocked read of done both rely on
  // the done report having been made by the time it returns.
  app::run_proof_job(e);
  const double job_s = seconds_since(job_start);
  if (!done || !done->published)
    kFatal.die(fmt::format("the job did not publish: {}", done ? done->error.value_or("failed photos") : "no report"));
  // Taken before the reference starts, so the reference's memory is not in it. The figure is a
  // high-water mark since the process started and so covers generating the photos as well. Linux
  // gives it in KiB, hence the division by 1024 when it is printed.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // -1 stands for a job that made no progress report.
  const double first_s = first_progress ? std::chrono::duration<double>(*first_progress - job_start).count() : -1.0;
  std::printf("job: %.2f s to \"proof://done\", %zu photos ready, %.1f MB sent, %.1f MB/s\n", job_s,
              static_cast<std::size_t>(done->ready), service->sent.load() / 1e6, service->sent.load() / 1e6 / job_s);
  std::printf("first progress after %.3f s; peak memory %.0f MB\n", first_s, usage.ru_maxrss / 1024.0);

  // The reference: the same kinds ("grid" and "view": the download is off) on as many threads.
  const std::vector<app::ProofVariantKind> kinds = {app::ProofVariantKind::grid, app::ProofVariantKind::view};
  std::optional<records::Watermark> watermark;
  {
    // Parsed in a block of its own, where w is the parse result and not the photo width of the
    // outer scope.
    auto w = records::deserialize_watermark_arg(
        json::parse_value(R"({"text":"Marlun","image":null,"pos":"tile","opacity":0.4,"scale":0.1,"margin":0.02,)"
                          R"("color":[255,255,255]})")
            .value(),
        {});
    if (!w) kFatal.die("watermark");
    watermark = std::move(*w);
  }
  const auto renderer = app::web_copy_proof_renderer(decode_env);
  // Shared work counter: fetch_add hands each index to exactly one thread, so no photo is rendered
  // twice and a thread that is done early takes the next one.
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> made_bytes{0};
  std::atomic<std::size_t> failures{0};
  const std::atomic<bool> never{false};
  const auto ref_start = Clock::now();
  {
    WorkerGroup group(threads);
    for (std::size_t t = 0; t < app::proof_encoder_threads(cpus); ++t)
      group.start(fmt::format("ref-enc-{}", t), [&] {
        // With 3 photos and 2 threads the indexes 0, 1 and 2 are rendered, then the threads draw 3
        // and 4, fail the test and end.
        for (std::size_t i; (i = next.fetch_add(1)) < photos;) {
          auto r = renderer((temp.path / fmt::format("p{}.jpg", i)).string(), kinds, watermark, never);
          // A failed photo is only counted here so that the other threads can finish; the check
          // after the group ends the run before a ratio is printed.
          if (!r) {
            ++failures;
            continue;
          }
          for (const auto& v : r->variants) made_bytes += v.bytes.size();
        }
      });
    // All threads must have ended before the time is taken and the counters are read.
    group.wait();
  }
  const double ref_s = seconds_since(ref_start);
  if (failures > 0) kFatal.die(fmt::format("{} photos failed in the reference", failures.load()));
  std::printf("reference: %.2f s, make_web_variants on %zu threads, %.1f MB made\n", ref_s,
              app::proof_encoder_threads(cpus), made_bytes.load() / 1e6);
  // A job of 30 s against a reference of 24 s prints 1.250: a quarter more time than rendering
  // alone.
  std::printf("ratio: %.3f\n", job_s / ref_s);
  return 0;
}

}  // namespace
}  // namespace marlun

int main(int argc, char** argv) {
  // The heap as the program sets it up, so its figures are the program's.
  marlun::configure_process_heap();
  // Line buffering makes each line appear when it is printed, also when the output goes to a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return marlun::run(argc, argv);
}
