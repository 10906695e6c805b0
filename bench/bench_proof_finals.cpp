// bench-proof-finals: the final delivery of generated 24 MP finished JPEGs
// in "Hoàn thiện", through the real proofing client to the fake proofing
// service on loopback, until the service has sent them and the store holds
// them; the reference in the same run renders the same files and kinds
// ("grid", "view") through make_web_variants (the job's own renderer) on as
// many threads as the job's render pool, uploading nothing. Beside it, the
// finals summary that every window focus asks for, on an album of 5,000
// photos with 500 finished files in 20 folders, and on a library of a million
// items made by marlun-genlib (found beside this program): an album of 500
// photos whose "Hoàn thiện" holds 300 files of its own photos, 100 of another
// album's (left out) and 200 extras, half named after items of no album and
// half after nothing (median of several calls each).
//
//   bench-proof-finals [--files 200] [--megapixels 24] [--cpus N] [--library-items 1000000]
//
// --library-items 0 leaves the million-item library out.
// The files go into one temporary folder that is removed at exit; when they
// would not fit on its disk (2 GB kept free) fewer are made, and the first
// line says so. The last line is the delivery's time over the reference's.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/commands/finals/final_send.hpp"
#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/job_threads.hpp"
#include "app/commands/proof/publish_start.hpp"
#include "bench/camera_jpeg.hpp"
#include "bench/fatal.hpp"
#include "bench/processes.hpp"
#include "bench/temp_folder.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/json/writer.hpp"
#include "core/proof/finals_summary.hpp"
#include "core/scan/register_file.hpp"
#include "core/text/finished_names.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/fakes/proof_fake.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr bench::Fatal kFatal{"bench-proof-finals"};
// This is 2 GiB, 2147483648 bytes, subtracted from the free space before the number of files is
// decided.
constexpr std::uintmax_t kKeepFree = 2ull << 30;
// The name is used both on disk and in rel_path, so the two must stay byte for byte the same for
// rows and files to match.
constexpr std::string_view kFinished = "Hoàn thiện";
// An hour old: long settled for the scan.
constexpr std::int64_t kAgeMs = 3'600'000;

// Durations come from the steady clock, so a change of the system time during a run cannot distort
// them. File dates need wall_ms() instead.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Backdates the file to `mtime_ms` and answers its size.
std::int64_t age_file(const fs::path& path, std::int64_t mtime_ms) {
  // Milliseconds are split into seconds and nanoseconds: 3600123 becomes 3600 s and 123000000 ns.
  // The same time is set for access and modification.
  const struct timespec t = {mtime_ms / 1000, (mtime_ms % 1000) * 1000000};
  const struct timespec times[2] = {t, t};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) kFatal.die("cannot date " + path.string());
  return static_cast<std::int64_t>(fs::file_size(path));
}

// The request goes through the application's own reader and settings builder, so the stored text
// has the form these produce rather than a hand-written copy of it. run() also takes the album for
// the service from this document, which keeps the local and remote album alike.
std::string album_settings() {
  auto request = app::read_album_create_request(
      json::parse_value(
          R"({"album":{"title":"Bench","selectionRule":{"kind":"none"},"package":{"extraPrice":0,"currency":"VND"},)"
          R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,)"
          R"("download":"off"},"theme":"gray","watermarked":false,"showFileNames":false}})")
          .value());
  if (!request) kFatal.die("album request: " + request.error().reason);
  return json::to_text(app::build_album_settings_json(*request).document);
}

// One folder, an album of `photos` photos "<dir>/p<i>.jpg", a finished file
// "<dir>/Hoàn thiện/p<i>.jpg" for each of the first `finished`; the files
// are written by `write`. Answers the album's id.
std::int64_t make_album(LibraryDb& db, const fs::path& root, std::size_t photos, std::size_t finished,
                        std::size_t folders, const std::string& server, const std::string& remote,
                        const std::function<void(const fs::path&, std::size_t)>& write, bool with_hashes) {
  // One date is taken for the whole album, an hour back, and used for both the files and their
  // rows.
  const std::int64_t mtime = wall_ms() - kAgeMs;
  std::int64_t album = 0;
  // Item ids are assigned by hand, starting at 1, so the library must have no items yet. A second
  // call on the same library would collide with the first, which is why run() opens a separate
  // library for the large album.
  kFatal.must(db.write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", root.string()));
    const std::int64_t folder = c.last_insert_rowid();
    TRY(
        c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms,remote_id) "
                  "VALUES(?,'Bench',?,'published',1718000000000,?)",
                  server, album_settings(), remote));
    album = c.last_insert_rowid();
    for (std::size_t i = 0; i < photos; ++i) {
      // Photos are dealt out to the folders in turn. With 20 folders, photo 21 becomes
      // "d1/p21.jpg" and its finished file "d1/Hoàn thiện/p21.jpg"; with one folder there is no
      // prefix.
      const std::string dir = folders > 1 ? fmt::format("d{}/", i % folders) : std::string();
      const std::string name = fmt::format("p{}.jpg", i);
      const auto id = static_cast<std::int64_t>(i + 1);
      // The source photo exists as a row only; nothing is written to disk for it, and its size and
      // date of 1 are mere fillers.
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash) "
                    "VALUES(?,?,?,?,'jpg',1,1,1,?)",
                    id, folder, dir + name, name, fmt::format("qh{}", id)));
      // The photo row repeats the item's quick hash and is already 'done', so the album looks
      // fully published before any finished file is delivered.
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                    "VALUES(?,?,?,?,?,'done',1)",
                    album, id, fmt::format("qh{}", id), name, id));
      if (i >= finished) continue;
      const std::string rel = fmt::format("{}{}/{}", dir, kFinished, name);
      fs::create_directories((root / rel).parent_path());
      write(root / rel, i);
      // Dating must follow the writing, since a later write would set a fresh modification time.
      // The size and date then go into the row below, so the row agrees with the file on disk.
      const std::int64_t size = age_file(root / rel, mtime);
      // The finished file's id is its photo's id plus 1000000: photo 1 has finished file 1000001.
      // The two ranges stay apart for up to a million photos. Without with_hashes the quick hash
      // is NULL, as for a file whose hash has not been computed.
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash) "
                    "VALUES(?,?,?,?,'jpg',?,?,1,?)",
                    id + 1'000'000, folder, rel, name, size, mtime,
                    with_hashes ? std::optional(fmt::format("fh{}", id)) : std::nullopt));
    }
    return {};
  }),
              "album rows");
  return album;
}

// A published album of `items`, with photo rows as a publish leaves them; its id.
std::int64_t library_album(LibraryDb& db, const std::string& server, const std::string& remote,
                           const std::vector<std::int64_t>& items) {
  // The album id is set inside the transaction and returned after it; a failure ends the program
  // before the 0 could be used.
  std::int64_t album = 0;
  kFatal.must(db.write_transaction([&](db::Connection& c) -> Status {
    TRY(
        c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms,remote_id) "
                  "VALUES(?,?,?,'published',1718000000000,?)",
                  server, remote, album_settings(), remote));
    album = c.last_insert_rowid();
    std::int64_t order = 0;
    // The name is copied from the item by INSERT ... SELECT, so an id that is not in items adds no
    // photo and raises no error. The sort order starts at 1 and follows the order of the vector.
    // The photos share one filler hash.
    for (std::int64_t item : items)
      TRY(
          c.execute("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                    "SELECT ?,id,'qh',name,?,'done',1 FROM items WHERE id=?",
                    album, ++order, item));
    return {};
  }),
              "album rows");
  return album;
}

struct ShootItems {
  std::int64_t folder_id = 0;
  std::string path;
  std::vector<std::pair<std::int64_t, std::string>> items;  // id, name; no companions
};

// The summary on a library of `count` items that marlun-genlib makes.
void million_item_summary(const fs::path& temp, std::int64_t count, const std::string& server) {
  // The link leads to the running program itself, so the generator is found whatever the working
  // directory or the way the program was started.
  const fs::path genlib = fs::read_symlink("/proc/self/exe").parent_path() / "marlun-genlib";
  const fs::path file = temp / "library-items.sqlite";
  const fs::path root = temp / "library-photos";
  const auto made = Clock::now();
  // The generator is run without --files here, unlike in bench-proof. The finals folder and the
  // finished files are therefore made further down.
  if (!bench::run_quietly(
          {genlib.string(), "--items", std::to_string(count), "--seed", "1", "--root", root.string(), file.string()}))
    kFatal.die("marlun-genlib failed: " + genlib.string());
  const double make_s = seconds_since(made);
  const auto opened = Clock::now();
  auto db = kFatal.must(open_library(file), "the generated library");
  const double open_s = seconds_since(opened);

  // The two largest shoots: the album's own and the other album's.
  const auto shoots = kFatal.must(db->read([](db::Connection& c) -> Result<std::vector<ShootItems>> {
    // Companions are left out of the count, and equal counts are ordered by folder id, so the same
    // library gives the same two shoots every time.
    auto big = TRY(c.prepare(
        "SELECT i.folder_id, f.path FROM items i JOIN folders f ON f.id=i.folder_id WHERE i.companion_of IS NULL "
        "GROUP BY i.folder_id ORDER BY count(*) DESC, i.folder_id LIMIT 2"));
    auto out = TRY(big.collect([](db::Row r) -> Result<ShootItems> {
      return ShootItems{TRY(r.i64(0)), TRY(r.text(1)), {}};
    }));
    // One prepared statement serves both shoots and is bound anew for each. The limit of 500 sets
    // the size of the album.
    auto items =
        TRY(c.prepare("SELECT id, name FROM items WHERE folder_id=? AND companion_of IS NULL ORDER BY id LIMIT 500"));
    for (ShootItems& s : out) {
      TRY_VOID(items.bind_args(s.folder_id));
      s.items = TRY(items.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::string>> {
        return std::pair{TRY(r.i64(0)), TRY(r.text(1))};
      }));
    }
    return out;
  }),
                                  "the shoots");
  // The loops below index the first 300 items of one shoot and the first 100 of the other without
  // further checks, so smaller shoots must stop the run here. The size test comes first because
  // shoots[1] may not exist.
  if (shoots.size() < 2 || shoots[0].items.size() < 300 || shoots[1].items.size() < 100)
    kFatal.die("the generated library has no two shoots large enough");
  // own_keys decides whether a name from the other shoot belongs to this album after all;
  // album_keys covers both shoots and keeps their names out of the extras.
  std::vector<std::int64_t> own_items, other_items;
  std::unordered_set<std::string> own_keys, album_keys;
  for (const auto& [id, name] : shoots[0].items) {
    own_items.push_back(id);
    own_keys.insert(final_file_key(name));
  }
  album_keys = own_keys;
  for (const auto& [id, name] : shoots[1].items) {
    other_items.push_back(id);
    album_keys.insert(final_file_key(name));
  }
  // Both albums must be recorded before the summary runs, since the second one is what makes its
  // files foreign. Its id is not needed again.
  const std::int64_t album = library_album(*db, server, "million-own", own_items);
  library_album(*db, server, "million-other", other_items);

  // Items of no album whose names stand for the extras of the same shoot.
  const auto loose = kFatal.must(db->read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    // The modulus takes a thin sample spread over the library: with ids from 1 to 1000000 it
    // matches 1003 items, before those of the two shoots are excluded. That leaves a reserve over
    // the 100 names wanted.
    auto st = TRY(c.prepare("SELECT name FROM items WHERE folder_id NOT IN (?,?) AND id % 997 = 0 ORDER BY id"));
    TRY_VOID(st.bind_args(shoots[0].folder_id, shoots[1].folder_id));
    return st.collect([](db::Row r) { return r.text(0); });
  }),
                                 "items of no album");
  // Cuts at the last dot, so "a.b.jpg" gives "a.b". A name without a dot is kept whole, because
  // rfind then returns npos.
  const auto stem = [](const std::string& name) { return name.substr(0, name.rfind('.')); };
  std::vector<std::string> names;
  const std::size_t own = 300;
  // The suffix makes an edited copy's name: "x.jpg" becomes "x-edit.jpg". The summary has to lead
  // it back to the photo for the count check below to hold.
  for (std::size_t i = 0; i < own; ++i) names.push_back(stem(shoots[0].items[i].second) + "-edit.jpg");
  // Counted rather than assumed to be 100, because names that both shoots hold are skipped. If 3
  // are shared, 97 files are expected as foreign.
  std::size_t foreign = 0;
  for (std::size_t i = 0; i < 100; ++i) {
    const std::string& name = shoots[1].items[i].second;
    // A name both shoots hold is the album's own.
    if (own_keys.contains(final_file_key(name))) continue;
    names.push_back(stem(name) + "-edit.jpg");
    ++foreign;
  }
  std::set<std::string> extra_keys;
  for (const std::string& name : loose) {
    if (extra_keys.size() == 100) break;
    const std::string key = final_file_key(name);
    // A key from either album would be counted as own or foreign, not as an extra, and a repeated
    // key would name the same extra twice. The insert happens only once the first test has passed,
    // so extra_keys grows by exactly the names that are used.
    if (album_keys.contains(key) || !extra_keys.insert(key).second) continue;
    names.push_back(stem(name) + " copy.jpg");
  }
  // These names, "Bìa album 000.jpg" to "Bìa album 099.jpg", are the extras that stand for no
  // item.
  for (int i = 0; i < 100; ++i) names.push_back(fmt::format("Bìa album {:03}.jpg", i));

  // The folder lies inside the album's own shoot, so the other shoot's files are foreign by their
  // names and not by their place.
  const fs::path finals = fs::path(shoots[0].path) / std::string(kFinished);
  fs::create_directories(finals);
  const std::int64_t mtime = wall_ms() - kAgeMs;
  const auto registered = Clock::now();
  // The order matters: the temporary stream is closed at the end of its statement, then the file
  // is dated, then registered. Registering earlier would meet a file that has just been written
  // instead of one that is an hour old.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path path = finals / names[i];
    std::ofstream(path, std::ios::binary) << "finished " << i;
    age_file(path, mtime);
    if (auto row = register_file_path(*db, path); !row)
      kFatal.die("registering " + path.string() + ": " + row.error().display());
  }
  const double register_s = seconds_since(registered);

  // What is neither own nor foreign is an extra, so the figure stays right when fewer names were
  // found. With full sets it is 600 - 300 - 100 = 200.
  const std::size_t extras = names.size() - own - foreign;
  std::vector<double> ms;
  for (int round = 0; round < 10; ++round) {
    const auto t = Clock::now();
    auto s = summarize_final_folder(*db, album, wall_ms());
    if (!s) kFatal.die("summary: " + s.error().display());
    // A wrong count ends the run, so a summary that is fast but wrong gives no figure. With full
    // sets the total must be 500, because foreign files are reported apart from it, and
    // foreignCount must be 100.
    if (s->total != own + extras || s->foreignCount != foreign)
      kFatal.die(fmt::format("the summary counted {} files and {} of another album, not {} and {}", s->total,
                             s->foreignCount, own + extras, foreign));
    // The first call stores the files' quick hashes, as the first focus does.
    if (round > 0) ms.push_back(seconds_since(t) * 1000);
  }
  // Ten rounds less the first leave nine times. After sorting, index 9 / 2 = 4 is the median, and
  // the two ends are the fastest and slowest call.
  std::sort(ms.begin(), ms.end());
  std::printf("library of %lld items: made in %.1f s, opened in %.2f s, %zu finished files registered in %.2f s\n",
              static_cast<long long>(count), make_s, open_s, names.size(), register_s);
  std::printf(
      "proof_final_summary: %lld items, an album of %zu photos, %zu files in its %s (%zu its own, %zu of "
      "another album, %zu extras): median %.2f ms (%.2f to %.2f); target 10 ms\n",
      static_cast<long long>(count), own_items.size(), names.size(), std::string(kFinished).c_str(), own, foreign,
      extras, ms[ms.size() / 2], ms.front(), ms.back());
}

int run(int argc, char** argv) {
  std::size_t files = 200;
  double megapixels = 24;
  // sysconf returns -1 when the number is not known; the lower bound of 1 keeps that from turning
  // into a huge unsigned count.
  std::size_t cpus = static_cast<std::size_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  std::int64_t library_items = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files")
      files = std::stoul(argv[i + 1]);
    else if (a == "--megapixels")
      megapixels = std::stod(argv[i + 1]);
    else if (a == "--cpus")
      cpus = std::stoul(argv[i + 1]);
    else if (a == "--library-items")
      library_items = std::stoll(argv[i + 1]);
    else
      kFatal.die("usage: bench-proof-finals [--files N] [--megapixels M] [--cpus N] [--library-items N]");
  }
  bench::TempFolder temp("bench-proof-finals", kFatal);
  // The picture is 3:2, so the width is the square root of pixels times 3/2: 24 MP gives
  // sqrt(36000000) = 6000, and the height is 4000.
  const auto w = static_cast<std::uint32_t>(std::lround(std::sqrt(megapixels * 1e6 * 3 / 2)));
  const auto h = w * 2 / 3;
  const fs::path root = temp.path / "show";

  // The first file tells how many fit.
  const fs::path probe = temp.path / "probe.jpg";
  if (!bench::write_grain_photo(probe, w, h, 1)) kFatal.die("cannot write " + probe.string());
  const std::uintmax_t each = fs::file_size(probe);
  // The probe goes before the free space is read, so its own bytes are not counted as used.
  fs::remove(probe);
  const std::uintmax_t avail = fs::space(temp.path).available;
  // The comparison guards the unsigned subtraction, which would wrap to a huge number on a nearly
  // full disk. With 10 GB free and 20 MB a file, (10000000000 - 2147483648) / 20000000 gives 392
  // files. The probe's size stands for every file, so this is an estimate.
  const std::size_t fit = avail > kKeepFree ? static_cast<std::size_t>((avail - kKeepFree) / each) : 0;
  if (fit < files) {
    std::printf("only %zu of %zu files fit (%.1f MB each, %.1f GB free)\n", fit, files, each / 1e6, avail / 1e9);
    // At least one file is kept, so the delivery has work and the ratio has something to measure.
    files = std::max<std::size_t>(fit, 1);
  }

  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 10'000'000, std::chrono::hours(2), false});
  testing::fakes::ProofFake fake(server);
  auto client = std::make_shared<cloud::ProofClient>(
      cloud::proof_http_settings(),
      cloud::new_credential_entry(std::make_shared<platform::FakeCredentialStore>(), std::string(cloud::kProofService),
                                  std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(10), std::chrono::seconds(60), {}});
  // The client starts on a credential store of its own, so it is paired with the fake service
  // before it makes its first album call.
  if (auto paired = proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Bench"); !paired)
    kFatal.die("pairing: " + paired.error().display());
  // The settings document is taken apart again: the value of its first member is wrapped as
  // "album" and read as a create request. This relies on the album being the first member that
  // build_album_settings_json writes.
  auto input = app::read_album_create_request(
      json::Value::object({{"album", json::parse_value(album_settings()).value().as_object()[0].value}}));
  if (!input) kFatal.die("album input");
  auto remote = proof::proof_api_create_album(*client, input->album);
  if (!remote) kFatal.die("album: " + remote.error().display());

  auto db = kFatal.must(open_library(temp.path / "library.sqlite"), "library");
  std::uint64_t source_bytes = 0;
  // The service's id for the album goes into the local row, which ties the two together for the
  // delivery. The pictures are written here, before any clock starts, and each has its own seed so
  // that their contents differ. Their rows carry no quick hash.
  const std::int64_t album = make_album(
      *db, root, files, files, 1, fake.server_url(), remote->id,
      [&](const fs::path& path, std::size_t i) {
        if (!bench::write_grain_photo(path, w, h, static_cast<std::uint32_t>(i + 1)))
          kFatal.die("cannot write " + path.string());
        source_bytes += fs::file_size(path);
      },
      false);
  std::printf("files: %zu of %ux%u (%.1f MP), %.0f MB; cpus %zu, render threads %zu\n", files, w, h, w * h / 1e6,
              source_bytes / 1e6, cpus, app::proof_encoder_threads(cpus));

  // The delivery and the reference build their renderers from this same environment, so the
  // decoding setup is not a difference between them.
  const decode::DecodeEnv decode_env{nullptr, 2, nullptr, &threads};
  // The job gets plain pointers to the library and the threads, so both must outlive it; here they
  // are locals of run().
  app::FinalJobEnv env;
  env.client = client;
  env.db = db.get();
  env.album_id = album;
  env.workers = &threads;
  env.cpus = cpus;
  env.renderer = app::web_copy_proof_renderer(decode_env);
  // Holds the time of the first progress call only; later calls leave it alone. If none came, the
  // report shows -1.
  std::optional<Clock::time_point> first_progress;
  env.progress = [&](const app::FinalProgress&) {
    if (!first_progress) first_progress = Clock::now();
  };
  // The job is never told that the application is closing, so it runs to its end.
  env.closing = [] { return false; };
  env.now_ms = [&] { return db->now_ms(); };
  const auto job_start = Clock::now();
  const auto sent = app::run_proof_final_job(env);
  const double job_s = seconds_since(job_start);
  if (!sent) kFatal.die("the delivery failed: " + sent.error());
  // A partial delivery would be timed against a reference that renders every file, so anything
  // short of the full number ends the run.
  if (sent->sent != static_cast<std::int64_t>(files) || !sent->failed.empty())
    kFatal.die(fmt::format("the delivery sent {} of {} ({} failed)", sent->sent, files, sent->failed.size()));
  std::printf("delivery: %.2f s for %zu files (%.2f files/s), first batch after %.2f s\n", job_s, files, files / job_s,
              first_progress ? std::chrono::duration<double>(*first_progress - job_start).count() : -1.0);

  // The reference: the same files and kinds, no upload, on as many threads.
  const std::vector<app::ProofVariantKind> kinds = {app::ProofVariantKind::grid, app::ProofVariantKind::view};
  const auto renderer = app::web_copy_proof_renderer(decode_env);
  // The workers share one counter. Each fetch_add claims a file that no other worker gets, and a
  // worker stops at the first number that is not below files. This spreads the load even when some
  // pictures take longer.
  std::atomic<std::size_t> next{0}, failures{0};
  const std::atomic<bool> never{false};
  const auto ref_start = Clock::now();
  {
    WorkerGroup group(threads);
    // Never more threads than files: with 4 files and 8 render threads, 4 are started.
    for (std::size_t t = 0; t < std::min(app::proof_encoder_threads(cpus), files); ++t)
      group.start(fmt::format("ref-final-{}", t), [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files;)
          if (!renderer((root / kFinished / fmt::format("p{}.jpg", i)).string(), kinds, std::nullopt, never))
            ++failures;
      });
    // The wait must come before the clock and the failure count are read, and while the counters
    // and the renderer captured by reference still exist.
    group.wait();
  }
  const double ref_s = seconds_since(ref_start);
  if (failures > 0) kFatal.die(fmt::format("{} files failed in the reference", failures.load()));
  std::printf("reference: %.2f s, make_web_variants on %zu threads\n", ref_s,
              std::min(app::proof_encoder_threads(cpus), files));

  // The summary on an album of 5,000 photos with 500 finished files in 20 folders.
  auto summary_db = kFatal.must(open_library(temp.path / "summary.sqlite"), "summary library");
  const fs::path summary_root = temp.path / "large";
  // The remote id "none" belongs to no album on the fake service, and the summary is given only
  // the local library. The files hold a few bytes instead of pictures, and their rows have hashes
  // already, so no warm-up round is dropped below.
  const std::int64_t large = make_album(
      *summary_db, summary_root, 5000, 500, 20, fake.server_url(), "none",
      [](const fs::path& path, std::size_t i) { std::ofstream(path, std::ios::binary) << "finished " << i; }, true);
  std::vector<double> ms;
  for (int round = 0; round < 7; ++round) {
    const auto t = Clock::now();
    auto s = summarize_final_folder(*summary_db, large, wall_ms());
    if (!s) kFatal.die("summary: " + s.error().display());
    if (s->total != 500) kFatal.die(fmt::format("summary counted {} files", s->total));
    ms.push_back(seconds_since(t) * 1000);
  }
  // Seven sorted times put the median at index 3.
  std::sort(ms.begin(), ms.end());
  std::printf("proof_final_summary: 5,000 photos, 500 finished files in 20 folders: median %.1f ms (%.1f to %.1f)\n",
              ms[ms.size() / 2], ms.front(), ms.back());
  if (library_items > 0) million_item_summary(temp.path, library_items, fake.server_url());
  // This compares the whole delivery with rendering alone, so what lies above 1 is the cost of
  // uploading, bookkeeping and waiting for the service. A ratio of 1.200 means a fifth more time
  // than the rendering.
  std::printf("ratio: %.3f\n", job_s / ref_s);
  return 0;
}

}  // namespace
}  // namespace marlun

int main(int argc, char** argv) {
  // Line buffering shows each result as soon as its line is complete, even through a pipe, where
  // stdout would otherwise be held back in blocks. It has to be set before the first output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return marlun::run(argc, argv);
}
