// The progress reporter's bottleneck hint and its last event.

#include "tests/ingest/engine/engine_fixture.hpp"

namespace marlun::ingest::testing {
namespace {

// The tables below fill this by position, so the order of the fields is part of every case. The
// last field stays false where a case leaves it out.
struct Counters {
  std::optional<std::uint32_t> usb;
  bool backup = false;
  std::uint64_t card_bytes = 0;
  std::uint64_t card_ns = 0;
  std::uint64_t handoff_ns = 0;
  std::uint64_t write_ns[2] = {0, 0};
  std::uint64_t written[2] = {0, 0};
  bool backup_later = false;
};

// Fills the shared counters by hand and runs the reporter on this thread, with no copying going
// on. The callback's std::get throws on anything but a Progress. The count is an EXPECT because
// ASSERT macros cannot be used in a function that returns a value, hence the fallback for an empty
// list.
Progress one_event(const Counters& c) {
  IngestJob job;
  job.dests = {"/a", "/b"};
  job.usbLinkMbps = c.usb;
  job.backupLater = c.backup_later;
  std::atomic<bool> cancel{false};
  std::vector<Progress> events;
  EngineShared shared(
      job, cancel, [&](const IngestEvent& e) { events.push_back(std::get<Progress>(e)); }, CardRecord{},
      std::filesystem::path());
  shared.backup_phase = c.backup;
  shared.card_bytes_read = c.card_bytes;
  shared.card_read_ns = c.card_ns;
  shared.handoff_wait_ns = c.handoff_ns;
  for (int i = 0; i < 2; ++i) {
    shared.write_ns[i] = c.write_ns[i];
    shared.bytes_written[i] = c.written[i];
  }
  // Set before the call, so the reporter sends its one event and returns.
  const std::atomic<bool> done{true};
  // One second of run with one copy thread.
  run_progress_reporter(shared, done, ReporterInput{1, std::chrono::steady_clock::now() - std::chrono::seconds(1)});
  EXPECT_EQ(events.size(), 1u);
  return events.empty() ? Progress{} : events.front();
}

TEST(ProgressReporter, BottleneckHints) {
  using K = SlowWarning::Kind;
  const std::uint64_t mib64 = 64ull << 20;
  struct Case {
    const char* name;
    Counters c;
    std::optional<K> kind;
    std::uint8_t index = 0;
  };
  // In slow_second_dest the 0.9 s handoff wait exceeds the 0.5 s of card reading, which points at
  // the destinations. Both wrote for 0.1 s, 64 MiB against 16 MiB, so index 1 is the slower. With
  // backup_later the same numbers give index 0.
  const std::vector<Case> cases = {
      {"usb2_link", {480, false, 0}, K::Usb2},
      {"usb3_link_little_read", {481, false, 1 << 20}, std::nullopt},
      {"backup_pass", {480, true, mib64}, std::nullopt},
      {"card_bound", {std::nullopt, false, mib64, 500000000, 1000}, K::Card},
      {"slow_second_dest",
       {std::nullopt, false, mib64, 500000000, 900000000, {100000000, 100000000}, {mib64, mib64 / 4}},
       K::Dest,
       1},
      {"backup_later_counts_the_first_only",
       {std::nullopt, false, mib64, 500000000, 900000000, {100000000, 100000000}, {mib64, mib64 / 4}, true},
       K::Dest,
       0},
      {"no_write_time_falls_back_to_card", {std::nullopt, false, mib64, 500000000, 900000000}, K::Card},
  };
  for (const auto& c : cases) {
    const Progress p = one_event(c.c);
    // An ASSERT, since the lines below dereference the hint.
    ASSERT_EQ(p.slow.has_value(), c.kind.has_value()) << c.name;
    if (!c.kind) continue;
    EXPECT_EQ(p.slow->kind, *c.kind) << c.name;
    if (*c.kind == K::Dest) {
      EXPECT_EQ(p.slow->index, c.index) << c.name;
    }
    if (*c.kind == K::Usb2) {
      EXPECT_EQ(p.slow->link_mbps, 480u) << c.name;
    }
    EXPECT_EQ(p.phase, c.c.backup ? IngestPhase::Backup : IngestPhase::Card) << c.name;
  }
}

TEST(ProgressReporter, FirstEventHasNoRate) {
  // All counters are zero: no bytes over one second must give a rate of exactly 0 and no remaining
  // time.
  const Progress p = one_event({});
  EXPECT_EQ(p.mbps, 0.0);
  EXPECT_FALSE(p.etaS.has_value());
}

}  // namespace
}  // namespace marlun::ingest::testing
