// bench-proof-store: a client round applied by the local proof store in a
// library of marlun-genlib, against the sqlite3 shell replaying the writes
// the round made, as traced, in one transaction.
//
//   bench-proof-store [--items 100000] [--photos 5000] [--rounds 5] [--data DIR] [--genlib PATH]
//
//   apply    apply_proof_results of one round of P photos (30% hearted, 8%
//            noted, 6% with a region, 10% starred) on a fresh copy of an
//            album of P photos; a probe thread asks for the writer lock over
//            and over, its longest wait is the longest hold others see
//   replay   sqlite3 <copy> < the traced INSERT/UPDATE/DELETE statements of
//            that sync, with their values, between BEGIN and COMMIT
//   hearts   migrate_album_hearts over 50 albums of 100 photos, each with an
//            applied round
//   history  list_proof_rounds of an album with 100 rounds of 200 photos
// Times are medians of the rounds. The last line is apply / replay.
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/fatal.hpp"
#include "bench/processes.hpp"
#include "bench/shell_timing.hpp"
#include "bench/writer_probe.hpp"
#include "core/base/diag.hpp"
#include "core/database/library_db.hpp"
#include "core/proof/round_history.hpp"
#include "core/proof/round_sync.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr bench::Fatal fatal{"bench-proof-store"};

// The %s stands unquoted where a JSON boolean belongs, so this is valid JSON only after make_album
// has put true or false there. The tag named Retouch is the one make_round puts on some photos.
constexpr std::string_view kSettings =
    R"({"album":{"permissions":{"tags":[{"id":"t1","name":"Retouch"}]}},"quarn":{"hearts":%s,"pickedTag":"Khách chọn"}})";

// An album of `photos` items (the first visible ones from `offset`), remote ids "p<item>".
std::int64_t make_album(LibraryDb& db, long photos, long offset, bool hearts) {
  // Both inserts and the updates run in one write transaction. The album's remote id is built from
  // its own row id, which is known only after the INSERT, so the row starts with NULL and an
  // UPDATE fills it in: album 7 gets "A7".
  return fatal.must(db.write_transaction([&](db::Connection& c) -> Result<std::int64_t> {
    std::string settings(kSettings);
    settings.replace(settings.find("%s"), 2, hearts ? "true" : "false");
    TRY(
        c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms,remote_id) "
                  "VALUES('https://proof.example','bench',?,'published',1,NULL)",
                  settings));
    // Read straight after the INSERT, since the photo rows inserted below on the same connection
    // can replace this value.
    const std::int64_t album = c.last_insert_rowid();
    TRY(c.execute("UPDATE proof_albums SET remote_id='A'||id WHERE id=?", album));
    // Items without a hash get one computed from their id and padded to 16 hex digits. This has to
    // come before the next INSERT, which copies quick_hash into the album's photos. Items that
    // have a hash keep it, so a second album in the same library leaves them as they are.
    TRY(c.execute("UPDATE items SET quick_hash=printf('%016x', id * 2654435761) WHERE quick_hash IS NULL"));
    // LIMIT and OFFSET count only items that are present, not trashed and not companions. If fewer
    // are left than asked for, the album is smaller and no error is raised. sort_order is the item
    // id, and base_rating is the rating the item has at this moment.
    TRY(c.execute(
        "INSERT INTO proof_photos(album_id,item_id,remote_id,quick_hash,file_name,sort_order,state,base_rating,"
        "updated_ms) SELECT ?1, id, 'p'||id, quick_hash, name, id, 'done', rating, 1 FROM (SELECT * FROM items "
        "WHERE missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL ORDER BY id LIMIT ?2 OFFSET ?3)",
        album, static_cast<std::int64_t>(photos), static_cast<std::int64_t>(offset)));
    return album;
  }),
                    "album");
}

// The order matters, because make_round hands out marks by position in this vector. make_album
// stores the item id as sort_order, so the ids come back ascending.
std::vector<std::int64_t> album_items(LibraryDb& db, std::int64_t album) {
  return fatal.must(db.read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto st = TRY(c.prepare("SELECT item_id FROM proof_photos WHERE album_id=? ORDER BY sort_order"));
    TRY_VOID(st.bind_args(album));
    return st.collect([](db::Row r) { return r.i64(0); });
  }),
                    "items");
}

// Marks depend on a photo's position alone, with nothing random, so the same list of items gives
// the same marks on each call. The file name is made from the id and is not the item's own name.
ProofSubmission make_round(const std::vector<std::int64_t>& items, std::int64_t seq) {
  ProofSubmission s;
  s.seq = seq;
  s.client = ProofClientRef{"c", "Khách"};
  const std::size_t n = items.size();
  for (std::size_t k = 0; k < n; ++k) {
    ProofResultPhoto p;
    p.photoId = fmt::format("p{}", items[k]);
    p.quarnItemId = items[k];
    p.fileName = fmt::format("IMG_{}.jpg", items[k]);
    // Per 100 photos: 30 hearts, 8 notes, 6 regions, 10 stars (1,500, 400, 300 and 500 of 5,000).
    const std::size_t m = k % 100;
    // The ranges of m do not overlap, so a photo carries at most one mark. With the single tag at
    // m == 60 that makes 55 marked photos in 100; the other 45 are submitted without a mark.
    p.heart = m < 30;
    if (m >= 30 && m < 38) p.note = fmt::format("Sửa da ảnh {}", k);
    if (m >= 40 && m < 46)
      p.regions = {
          ProofRegion{.id = fmt::format("r{}", items[k]), .x = 0.1, .y = 0.2, .w = 0.3, .h = 0.3, .note = "mắt"}};
    // The stars cycle through 1 to 5: k = 50 gives 1, k = 54 gives 5 and k = 55 gives 1 again.
    if (m >= 50 && m < 60) p.rating = 1 + static_cast<std::int64_t>(k % 5);
    if (m == 60) p.tags = {"Retouch"};
    s.photos.push_back(std::move(p));
  }
  return s;
}

// SQLite calls this as a traced statement starts, with the statement as the third argument. ctx is
// the string the writes are gathered in, so it must stay alive until the trace is taken off.
int trace_writes(unsigned, void* ctx, void* stmt, void*) {
  auto* out = static_cast<std::string*>(ctx);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
  if (sql == nullptr || sqlite3_stmt_readonly(static_cast<sqlite3_stmt*>(stmt))) return 0;
  std::string_view s(sql);
  // BEGIN IMMEDIATE does not count as read-only in SQLite, so the test above lets it through.
  // Transaction statements are dropped here because run_replay wraps the text in a transaction of
  // its own: a nested BEGIN would fail, and a COMMIT in the middle would end it early.
  if (s.starts_with("BEGIN") || s.starts_with("COMMIT") || s.starts_with("ROLLBACK")) return 0;
  // The expanded text has the bound values in place of the parameters, which lets the shell run it
  // without bindings. SQLite allocates it, so it is released with sqlite3_free.
  if (char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt))) {
    *out += expanded;
    *out += ";\n";
    sqlite3_free(expanded);
  }
  return 0;
}

// Times are in seconds; main turns them into milliseconds. traced stays empty unless run_apply was
// asked to trace.
struct ApplyRun {
  double total = 0, longest_hold = 0;
  ProofApplyReport report;
  std::string traced;
};

ApplyRun run_apply(const fs::path& base, const fs::path& work, std::int64_t album, const ProofSubmission& round,
                   bool trace) {
  // Overwriting the work file from base starts each run from the same state, with the round not
  // yet applied.
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  auto lib = fatal.must(open_library(work), "open");
  ApplyRun run;
  if (trace)
    (void)lib->write(
        [&](db::Connection& c) { return sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, trace_writes, &run.traced); });
  Threads threads;
  bench::WriterHoldProbe probe(threads, *lib);
  // Diagnostic lines go to an empty receiver while the call is timed, so printing them does not
  // count. The previous receiver is put back afterwards.
  auto old = diag::set_receiver([](const diag::Line&) {});
  const std::vector rounds{round};
  const auto start = std::chrono::steady_clock::now();
  run.report = fatal.must(apply_proof_results(*lib, album, rounds, {}, ProofApplyPolicy{}), "apply");
  // The time is taken before the receiver is restored and the probe is stopped, so neither counts
  // towards the call.
  run.total = bench::seconds_since(start);
  diag::set_receiver(std::move(old));
  run.longest_hold = probe.stop();
  // The trace holds a pointer to run.traced, and run is about to be returned while the library is
  // still open. Taking the trace off first keeps later statements from writing through that
  // pointer.
  if (trace) (void)lib->write([](db::Connection& c) { return sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
  return run;
}

double run_replay(const fs::path& base, const fs::path& work, const std::string& writes) {
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  // The process id in the name keeps two benchmarks running at once from sharing a script.
  const fs::path script = fs::temp_directory_path() / fmt::format("bench-proof-store-{}.sql", getpid());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell opens the file. Each traced write ends in a semicolon and a newline, so COMMIT
  // starts on a line of its own.
  std::ofstream(script) << "BEGIN IMMEDIATE;\n" << writes << "COMMIT;\n";
  const auto start = std::chrono::steady_clock::now();
  // With -bail the shell stops at the first failing statement and exits with an error, so a
  // partial replay ends the benchmark and is not timed as a full one. The time includes starting
  // the shell and parsing the script, but not copying the file.
  if (!bench::run_quietly(
          {"/bin/sh", "-c", fmt::format("sqlite3 -bail '{}' < '{}' > /dev/null", work.string(), script.string())}))
    fatal.die("the replay failed");
  const double t = bench::seconds_since(start);
  fs::remove(script);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  long items = 100000, photos = 5000;
  int rounds = 5;
  fs::path data, genlib = fs::path(argv[0]).parent_path() / "marlun-genlib";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--items")
      items = std::atol(argv[i + 1]);
    else if (a == "--photos")
      photos = std::atol(argv[i + 1]);
    else if (a == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (a == "--data")
      data = argv[i + 1];
    else if (a == "--genlib")
      genlib = argv[i + 1];
    else
      fatal.die("usage: bench-proof-store [--items N] [--photos P] [--rounds R] [--data DIR] [--genlib PATH]");
  }
  // With no rounds there would be no samples to take a median of.
  if (rounds < 1) fatal.die("--rounds must be at least 1");
  if (data.empty()) data = fs::temp_directory_path() / "bench-proof-store";
  fs::create_directories(data);
  // The item count is part of the name, so a later run with the same --items and data directory
  // reuses the library.
  const fs::path genlib_db = data / fmt::format("lib-{}-seed5.sqlite", items);
  if (!fs::exists(genlib_db)) {
    std::fprintf(stderr, "making %s\n", genlib_db.c_str());
    if (!bench::run_quietly({genlib.string(), "--items", std::to_string(items), "--seed", "5", genlib_db.string()}))
      fatal.die("marlun-genlib failed");
  }
  const fs::path base = data / "album.sqlite", work = data / "work.sqlite";
  fs::copy_file(genlib_db, base, fs::copy_options::overwrite_existing);
  std::int64_t album = 0;
  ProofSubmission round;
  {
    // The block closes the library before run_apply and run_replay copy the file, so the album is
    // fully written and no connection of this process is open on base.
    auto lib = fatal.must(open_library(base), "open");
    album = make_album(*lib, photos, 0, true);
    round = make_round(album_items(*lib, album), 1);
  }

  // ---- apply against the replay of its own writes ----
  const ApplyRun traced = run_apply(base, work, album, round, true);
  // The traced run above supplies the statements and the counts of changes. Its times are left out
  // of the medians, since gathering the text slows it down.
  std::vector<double> totals, holds, replays;
  for (int r = 0; r < rounds; ++r) {
    const ApplyRun run = run_apply(base, work, album, round, false);
    totals.push_back(run.total);
    holds.push_back(run.longest_hold);
    replays.push_back(run_replay(base, work, traced.traced));
  }
  const auto& c = traced.report.changed;
  std::printf(
      "library of %ld items; a round of %zu photos: %llu items changed, %llu tags added, %llu ratings, "
      "%llu notes, %llu regions; %zu traced writes; median of %d\n",
      items, round.photos.size(), (unsigned long long)c.items, (unsigned long long)c.tagsAdded,
      (unsigned long long)c.ratings, (unsigned long long)c.notes, (unsigned long long)c.regionsAdded,
      static_cast<std::size_t>(std::count(traced.traced.begin(), traced.traced.end(), '\n')), rounds);
  const double total = bench::median(totals) * 1000, hold = bench::median(holds) * 1000,
               replay = bench::median(replays) * 1000;
  std::printf("%-48s %10s\n", "case", "ms");
  std::printf("%-48s %10.2f\n", "apply: apply_proof_results, whole call", total);
  std::printf("%-48s %10.2f\n", "apply: longest writer hold (probe)", hold);
  std::printf("%-48s %10.2f\n", "replay: sqlite3, the same writes, one transaction", replay);

  // ---- heart migration over 50 albums ----
  std::vector<double> migrations;
  // These rounds start from the generated library and not from base, so the album used for apply
  // is absent.
  for (int r = 0; r < rounds; ++r) {
    fs::copy_file(genlib_db, work, fs::copy_options::overwrite_existing);
    auto lib = fatal.must(open_library(work), "open");
    for (int a = 0; a < 50; ++a) {
      // Album a takes the visible items from 100 * a on: album 0 the first hundred, album 49 those
      // from 4,900. The albums therefore share no photos, and filling them all takes 5,000 visible
      // items.
      const std::int64_t id = make_album(*lib, 100, 100L * a, false);
      const ProofSubmission s = make_round(album_items(*lib, id), 1);
      // The round is stored directly as a row with its JSON snapshot and applied_ms set;
      // apply_proof_results is not run. Preparing the albums stays outside the timed part.
      fatal.must(lib->write([&](db::Connection& conn) -> Result<std::int64_t> {
        return conn.execute(
            "INSERT INTO proof_rounds(album_id,seq,picked_count,extra_count,extra_amount,submitted_ms,fetched_ms,"
            "applied_ms,snapshot_json) VALUES(?,1,0,0,0,1,1,1,?)",
            id, proof_submission_to_json_text(s));
      }),
                 "round");
    }
    const auto start = std::chrono::steady_clock::now();
    fatal.must(migrate_album_hearts(*lib), "migrate");
    migrations.push_back(bench::seconds_since(start));
  }
  std::printf("%-48s %10.2f\n", "hearts: migrate_album_hearts, 50 albums of 100", bench::median(migrations) * 1000);

  // ---- history of 100 rounds ----
  {
    fs::copy_file(genlib_db, work, fs::copy_options::overwrite_existing);
    auto lib = fatal.must(open_library(work), "open");
    const std::int64_t id = make_album(*lib, 200, 0, true);
    const auto ids = album_items(*lib, id);
    fatal.must(lib->write_transaction([&](db::Connection& conn) -> Status {
      for (std::int64_t seq = 1; seq <= 100; ++seq) {
        // Dropping the first seq % 50 photos makes neighbouring rounds differ: seq 1 keeps 199 of
        // 200, seq 49 keeps 151 and seq 50 keeps 200. Positions shift too, so the photo at index
        // 30 has a note in round 50 but a heart in round 1. The album must hold at least 49 photos
        // for the range to be valid.
        std::vector<std::int64_t> shifted(ids.begin() + seq % 50, ids.end());
        TRY(conn.execute(
            "INSERT INTO proof_rounds(album_id,seq,picked_count,extra_count,extra_amount,submitted_ms,fetched_ms,"
            "applied_ms,snapshot_json) VALUES(?,?,0,0,0,1,1,1,?)",
            id, seq, proof_submission_to_json_text(make_round(shifted, seq))));
      }
      return {};
    }),
               "rounds");
    std::vector<double> lists;
    for (int r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const auto listed = fatal.must(list_proof_rounds(*lib, id), "history");
      lists.push_back(bench::seconds_since(start));
      // Checked after the time is stored. A listing that returned fewer rounds would look fast, so
      // it ends the benchmark.
      if (listed.size() != 100) fatal.die("the history lost rounds");
    }
    std::printf("%-48s %10.2f\n", "history: list_proof_rounds, 100 rounds of 200", bench::median(lists) * 1000);
  }
  // The work and base files go, while the generated library stays for the next run.
  fs::remove(work);
  fs::remove(base);
  std::printf("ratio: %.2f\n", replay > 0 ? total / replay : 0);
  return 0;
}
