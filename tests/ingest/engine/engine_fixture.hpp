/*
 * Sets up one ingest job on real files in a temporary folder, runs it and checks what is left
 * behind. add_file writes a random file under the card root, keeps its bytes in memory and lists
 * it in the job; env ties the engine's callbacks to the fixture's members, and run passes both to
 * run_ingest. The expect_ checks then hold the call log, the saved history and the events against
 * the kept bytes. State stays between runs, so a second run starts from the history the first one
 * saved.
 */
#pragma once
// A generated card, two destination folders, an in-memory card history and a
// run through the fault seam, with the checks every run must pass.

#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "ingest/engine/card_history.hpp"
#include "ingest/engine/run.hpp"
#include "tests/ingest/engine/fault_ops.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ingest::testing {

// Equal seeds give equal bytes on every platform, since the standard fixes the output of mt19937;
// the distributions would not promise that.
inline std::string card_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

inline std::string read_all(const std::filesystem::path& p) { return marlun::testing::read_file(p); }

struct RunResult {
  IngestOutcome outcome;
  std::vector<IngestEvent> events;
};

class EngineFixture {
 public:
  Threads threads;
  marlun::testing::TempDir tmp;
  // The paths are built from tmp, so they must stay declared after it: members are initialized in
  // declaration order.
  std::filesystem::path root = tmp / "card";
  std::filesystem::path dest1 = tmp / "dest1";
  std::filesystem::path dest2 = tmp / "dest2";
  std::map<std::string, std::string> bytes;
  IngestJob job;
  FaultOps ops;
  CardPlaces places;
  CardRecord history;
  std::optional<std::string> save_error;
  // Counts attempts, so a save refused through save_error is included.
  int saves = 0;
  std::atomic<bool> cancel{false};

  EngineFixture() {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(dest1);
    std::filesystem::create_directories(dest2);
    job.root = root;
    job.label = "EOS_DIGITAL";
    job.fingerprint = "p0123456789abcdef";
    job.dests = {dest1, dest2};
    job.chunkSize = 65536;
    job.copies = 2;
    job.verify = true;
    job.folderTemplate = "Show";
    job.fileTemplate = "{original}";
    history.fingerprint = job.fingerprint;
  }

  void add_file(const std::string& rel, std::size_t size, CardFileKind kind = CardFileKind::Photo) {
    // The seed is taken before the insert below and the times after it: the first file gets seed 1
    // and 1714557601000, the second seed 2 and 1714557602000.
    const std::string data = card_bytes(size, static_cast<unsigned>(bytes.size() + 1));
    marlun::testing::write_file(root / rel, data);
    bytes[rel] = data;
    job.files.push_back(CardFile{rel, size, 1714557600000 + static_cast<std::int64_t>(bytes.size()) * 1000,
                                 1714557600000 + static_cast<std::int64_t>(bytes.size()) * 1000, false, kind, 0});
  }
  // No size is a multiple of the 65536-byte chunk: 200000 is three chunks plus 3392 bytes, so a
  // last short chunk is covered too.
  void add_three() {
    add_file("DCIM/IMG_0001.CR3", 200000);
    add_file("DCIM/IMG_0002.CR3", 300000);
    add_file("DCIM/IMG_0003.CR3", 150000);
  }

  // The result points at ops and threads and its lambdas capture this, so it must not outlive the
  // fixture. places is copied here; set it before the call.
  IngestEnv env() {
    IngestEnv e;
    e.ops = &ops;
    e.workers = &threads;
    e.places = places;
    e.load_history = [this](const IngestJob&) { return history; };
    e.save_history = [this](const CardRecord& r) -> std::optional<std::string> {
      ++saves;
      // A refused save leaves history as it was, like a store whose write failed.
      if (save_error) return save_error;
      history = r;
      return std::nullopt;
    };
    e.copy_status = [](const IngestJob& j, const CardRecord& r) {
      return card_copy_status(scan_of_job(j), r, CardPlaces{});
    };
    return e;
  }

  RunResult run() {
    RunResult r;
    std::mutex m;
    IngestEventSink sink = [&](const IngestEvent& e) {
      // Keeps the push whole should events come from several threads at once.
      std::lock_guard lock(m);
      r.events.push_back(e);
    };
    const IngestEnv e = env();
    r.outcome = run_ingest(job, tmp / "ingest", cancel, sink, e);
    return r;
  }

  // Nothing under the card root was created, written, renamed or removed.
  void expect_card_untouched() {
    // A rename logs its source in path and its target in path2, so moves off the card and onto it
    // are both caught.
    const std::string card = root.string();
    for (const auto& call : ops.log()) {
      EXPECT_FALSE(call.path.starts_with(card) && call.op != Op::open_read && call.op != Op::read)
          << "changed on the card: " << call.path;
      EXPECT_FALSE(call.path2.starts_with(card)) << "renamed onto the card: " << call.path2;
    }
  }
  // Both destination folders must exist, as the iterator throws on a missing one.
  void expect_no_partials() {
    for (const auto& dest : {dest1, dest2})
      for (const auto& e : std::filesystem::recursive_directory_iterator(dest))
        EXPECT_EQ(e.path().filename().string().find(".marlun-part"), std::string::npos) << e.path();
  }
  // Every record and every FileCopied names copies equal to the card.
  void expect_copies_equal_card(const RunResult& r, const std::set<std::string>& except = {}) {
    // Compares with the bytes held in memory, not with the card's files. An empty history passes,
    // so a test must check separately that something was copied.
    for (const auto& [rel, record] : history.files) {
      if (except.contains(rel)) continue;
      for (const auto& d : record.dests) EXPECT_EQ(read_all(d), bytes[rel]) << rel << " at " << d;
    }
    for (const auto& e : r.events) {
      auto* c = std::get_if<FileCopied>(&e);
      if (c == nullptr || except.contains(c->rel)) continue;
      for (const auto& d : c->dests) EXPECT_EQ(read_all(d), bytes[c->rel]) << c->rel << " at " << d;
    }
  }
  // Files other than `rel` have two copies, both verified.
  void expect_others_verified(const std::set<std::string>& except) {
    for (const auto& f : job.files) {
      if (except.contains(f.rel)) continue;
      auto it = history.files.find(f.rel);
      // Must be an ASSERT, because the next lines dereference it; a failure leaves this function
      // and the remaining files unchecked.
      ASSERT_NE(it, history.files.end()) << f.rel;
      EXPECT_EQ(it->second.dests.size(), 2u) << f.rel;
      EXPECT_EQ(it->second.verified, std::vector<bool>(it->second.dests.size(), true)) << f.rel;
    }
  }
};

}  // namespace marlun::ingest::testing
