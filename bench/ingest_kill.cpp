// Kills an ingest run with SIGKILL at seeded moments and checks what it
// leaves: the card unchanged, a history that parses and names only copies
// equal to the card, and a second run that ends safe without new names,
// partial files or errors, skipping what was verified and comparing the rest.
//
//   marlun-ingest-kill [--trials N] [--files N] [--seed S]
// Exit status 0 when every trial holds.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ingest/engine/card_history.hpp"
#include "ingest/engine/run.hpp"
#include "tests/support/spawn.hpp"

namespace fs = std::filesystem;
using namespace marlun::ingest;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || !in) return {};
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

struct Card {
  fs::path root;
  std::map<std::string, std::string> hashes;  // rel -> hash_text
  IngestJob job;
};

// The job for the card under `root` as it lies on disk, its files in the
// order of their names, into the two copies' folders d1 and d2 of `base`.
IngestJob card_job(const fs::path& base, unsigned seed) {
  IngestJob job;
  const fs::path root = base / "card";
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    const auto mtime =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            fs::last_write_time(f).time_since_epoch() -
            (fs::file_time_type::clock::now().time_since_epoch() - std::chrono::system_clock::now().time_since_epoch()))
            .count();
    job.files.push_back(
        CardFile{fs::relative(f, root).string(), fs::file_size(f), mtime, mtime, false, CardFileKind::Photo, 0});
  }
  job.root = root;
  job.label = "KILLTEST";
  job.fingerprint = fmt::format("p{:016x}", seed * 0x9e3779b97f4a7c15ull);
  job.verify = true;
  job.copies = 2;
  job.chunkSize = 262144;
  job.folderTemplate = "Show";
  job.fileTemplate = "{original}";
  job.show = "Kill test";
  job.xmp = XmpFields{"Studio", "", "", ""};
  job.dests = {base / "d1", base / "d2"};
  return job;
}

Card make_card(const fs::path& base, int files, unsigned seed) {
  Card card;
  card.root = base / "card";
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<std::size_t> size_of(20000, 3000000);
  for (int i = 0; i < files; ++i) {
    const std::string rel = fmt::format("DCIM/100TEST/IMG_{:04}.{}", i + 1, i % 3 == 0 ? "JPG" : "CR3");
    std::string bytes(size_of(gen), '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 8) {
      const std::uint64_t v = gen();
      std::memcpy(bytes.data() + k, &v, std::min<std::size_t>(8, bytes.size() - k));
    }
    fs::create_directories((card.root / rel).parent_path());
    std::ofstream(card.root / rel, std::ios::binary) << bytes;
    card.hashes[rel] = hash_text_of(bytes);
  }
  card.job = card_job(base, seed);
  return card;
}

IngestOutcome run_once(const IngestJob& job, const fs::path& ingest, std::vector<FileCopied>* copied) {
  marlun::Threads threads;
  std::atomic<bool> cancel{false};
  std::mutex m;
  IngestEventSink sink = [&](const IngestEvent& e) {
    if (auto* c = std::get_if<FileCopied>(&e); c && copied) {
      std::lock_guard lock(m);
      copied->push_back(*c);
    }
  };
  return run_ingest(job, ingest, cancel, sink, default_ingest_env(threads, ingest, CardPlaces{}));
}

int failures = 0;
void fail(int trial, const std::string& what) {
  ++failures;
  fmt::print("trial {}: {}\n", trial, what);
}

// The child: one run over the card of the folder argv[2] with the seed
// argv[3], into its ingest folder, saying on descriptor 3 when it starts; a
// program of its own, which the parent kills.
int run_child(char** argv) {
  const fs::path base = argv[2];
  const IngestJob job = card_job(base, static_cast<unsigned>(std::atoi(argv[3])));
  if (::write(3, "s", 1) != 1) return 2;
  run_once(job, base / "ingest", nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child-run") return run_child(argv);
  int trials = 20, files = 40;
  unsigned seed = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--trials")
      trials = std::atoi(argv[i + 1]);
    else if (a == "--files")
      files = std::atoi(argv[i + 1]);
    else if (a == "--seed")
      seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/marlun-ingest-kill-XXXXXX";
  const fs::path base = ::mkdtemp(pattern);
  Card card = make_card(base, files, seed);
  const fs::path d1 = base / "d1", d2 = base / "d2", ingest = base / "ingest";

  auto fresh = [&] {
    for (const auto& d : {d1, d2, ingest}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
  };
  // An uninterrupted run sets the range of kill moments.
  fresh();
  const auto t0 = std::chrono::steady_clock::now();
  run_once(card.job, ingest, nullptr);
  const auto full = std::chrono::steady_clock::now() - t0;
  const auto full_us = std::chrono::duration_cast<std::chrono::microseconds>(full).count();
  fmt::print("card: {} files; an uninterrupted run takes {} ms\n", files, full_us / 1000);
  std::fflush(stdout);

  std::mt19937 gen(seed);
  std::uniform_int_distribution<long> moment(0, full_us);
  for (int t = 1; t <= trials; ++t) {
    fresh();
    const long at = moment(gen);
    // The run in a program of its own; the kill's moment counts from its start.
    auto started = marlun::testing::Pipe::make();
    if (!started) {
      fail(t, "no pipe");
      break;
    }
    marlun::testing::Child child = marlun::testing::spawn(
        {.argv = {marlun::testing::own_program(), "--child-run", base.string(), std::to_string(seed)},
         .pass_fds = {started->write.get()},
         .what = fmt::format("trial {}'s run", t)});
    started->write.reset();
    char byte = 0;
    if (marlun::testing::read_by(started->read.get(), &byte, 1,
                                 marlun::testing::SpawnClock::now() + std::chrono::minutes(1))
            .got != 1) {
      fail(t, child.what() + " did not start: " + child.error());
      continue;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(at));
    if (auto ended = child.kill(); !ended) fail(t, ended.error());

    // The card is as it was.
    std::size_t on_card = 0;
    for (const auto& e : fs::recursive_directory_iterator(card.root)) on_card += e.is_regular_file();
    if (on_card != card.hashes.size()) fail(t, "files appeared or went on the card");
    for (const auto& [rel, hash] : card.hashes)
      if (hash_text_of(slurp(card.root / rel)) != hash) fail(t, "card file changed: " + rel);

    // The history parses and names only copies equal to the card.
    CardRecord after;
    const fs::path history = card_record_path(ingest, card.job.fingerprint);
    if (fs::exists(history)) {
      auto parsed = parse_card_record(slurp(history));
      if (!parsed) {
        fail(t, "history does not parse: " + parsed.error());
        continue;
      }
      after = *parsed;
    }
    for (const auto& [rel, record] : after.files)
      for (const auto& d : record.dests)
        if (hash_text_of(slurp(d)) != card.hashes[rel]) fail(t, "recorded copy differs from the card: " + d);

    // A second run finishes the card.
    std::vector<FileCopied> copied;
    const IngestOutcome again = run_once(card.job, ingest, &copied);
    if (again.fatal) fail(t, "rerun fatal: " + again.fatal->detail);
    for (const auto& e : again.errors)
      fail(t, fmt::format("rerun error {} on {}: {}", ingest_error_code_name(e.code), e.rel, e.detail));
    if (again.status.state != CardCopyState::Safe) fail(t, "rerun does not end safe");
    for (const auto& d : {d1, d2})
      for (const auto& e : fs::recursive_directory_iterator(d)) {
        const std::string name = e.path().filename().string();
        if (name.find(".marlun-part") != std::string::npos) fail(t, "partial file left: " + e.path().string());
        if (name.find("_2.") != std::string::npos) fail(t, "twin copy: " + e.path().string());
      }
    std::size_t skipped = 0, compared = 0;
    for (const auto& c : copied) {
      auto it = after.files.find(c.rel);
      if (it == after.files.end()) continue;
      const FileRecord& r = it->second;
      const bool verified = r.dests.size() == 2 && r.verified == std::vector<bool>{true, true};
      if (verified != c.skipped)
        fail(t, c.rel + (verified ? " was verified but copied again" : " was not verified but skipped"));
      if (!verified) {
        ++compared;
        for (std::size_t i = 0; i < r.dests.size() && i < c.dests.size(); ++i)
          if (c.dests[i].string() != r.dests[i]) fail(t, c.rel + " got a new name instead of a comparison");
      } else {
        ++skipped;
      }
    }
    std::fflush(stdout);
    fmt::print("trial {}: killed at {} ms, {} files recorded, rerun skipped {} and compared {}\n", t, at / 1000,
               after.files.size(), skipped, compared);
  }
  fs::remove_all(base);
  fmt::print("trials: {}, failures: {}\n", trials, failures);
  return failures == 0 ? 0 : 1;
}
