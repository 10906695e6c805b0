#pragma once
// The in-memory state that connects the ingest commands of one card: its
// latest scan, the running jobs, and what finished runs produced. Created
// empty at set-up, never written to disk. Each collection has its own mutex;
// code that holds two takes them in the order last_runs, running_jobs,
// last_done.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/commands/ingest/ingest_summary.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/state.hpp"
#include "ingest/card/card_records.hpp"

namespace marlun::app {

class Application;

inline constexpr std::string_view kIngestNotReady = "ingest not ready";

// One ingest that runs now, entered by `ingest_start`.
struct RunningIngest {
  std::string root{};                // the request's root text
  std::string label{};               // the label of the card's cached scan
  std::string show{};                // as sent, not trimmed
  std::vector<std::string> dests{};  // in the request's order
  // Shared with the job thread; `ingest_cancel` sets it, the engine polls it.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// One photo of a burst.
struct BurstShot {
  std::filesystem::path path;  // its destination, as its thumbnail job carried it
  std::int64_t timeMs = 0;     // capture time
  friend bool operator==(const BurstShot&, const BurstShot&) = default;
};

// A set of paths compared component by component ("/a//b/" is "/a/b").
class PathSet {
 public:
  // False when an equal path is there already.
  bool insert(const std::filesystem::path& path);
  bool contains(const std::filesystem::path& path) const;
  void erase(const std::filesystem::path& path);
  std::size_t size() const { return by_key_.size(); }
  bool empty() const { return by_key_.empty(); }
  // The paths as first inserted, in no particular order.
  std::vector<std::filesystem::path> paths() const;

 private:
  std::unordered_map<std::string, std::filesystem::path> by_key_;
};

// What a card's latest finished run copied and which bursts it found.
struct IngestedRun {
  std::string show;                            // trimmed
  std::vector<std::vector<BurstShot>> bursts;  // in the order found, each by capture time
  PathSet copied;                              // first destination of every copied or present photo and video
};

// One card's latest scan; the generation tells one stored scan from the next.
struct CachedScan {
  ingest::CardScan scan;
  std::uint64_t generation = 0;
};

// Some 100 cards of 2,000 files each: a day of cards in and out of the reader
// no longer keeps every scan for the program's life.
inline constexpr std::uint64_t kCardCacheBudgetBytes = 32ull << 20;

// A map from a card root to its scan, roots compared as paths, within a
// budget of bytes: past it the oldest scans go (never the one just put), and
// their cards are read again when next chosen.
class CardCache {
 public:
  explicit CardCache(std::uint64_t budget_bytes = kCardCacheBudgetBytes) : budget_bytes_(budget_bytes) {}
  // Keyed by the scan's root; a new generation each time.
  std::uint64_t put(ingest::CardScan scan);
  const CachedScan* find(std::string_view root) const;
  // Whichever entry the map hands out first; null when empty.
  const CachedScan* any() const;
  // Replaces the root's scan only while it is still `generation`: a scan
  // stored meanwhile is newer and stays.
  bool replace_if_current(std::string_view root, std::uint64_t generation, ingest::CardScan scan);
  // What the scans are counted as: their files' records and texts.
  std::uint64_t bytes() const { return bytes_; }

  static std::uint64_t scan_bytes(const ingest::CardScan& scan);

 private:
  void keep_to_budget(std::uint64_t newest);

  std::unordered_map<std::string, CachedScan> by_key_;
  std::uint64_t next_generation_ = 1;
  std::uint64_t budget_bytes_;
  std::uint64_t bytes_ = 0;
};

struct IngestState {
  explicit IngestState(std::filesystem::path dir) : ingest_dir(std::move(dir)) {}

  // The data folder joined with "ingest": the settings file and the card
  // histories. Never changes, so it needs no lock.
  const std::filesystem::path ingest_dir;
  // Held around every load-change-save of the settings file.
  std::mutex settings_mutex;
  // Where both are held, card_cache is taken first; a scan's store and its
  // rated mark then change together.
  Guarded<CardCache> card_cache;
  // Roots whose in-camera ratings are already read into their cached scan.
  Guarded<PathSet> rated_roots;
  // By the root text as sent, compared exactly.
  Guarded<std::unordered_map<std::string, RunningIngest>> running_jobs;
  // Report files and show folders of finished runs: all that `ingest_reveal` shows.
  Guarded<PathSet> revealable_paths;
  Guarded<std::unordered_map<std::string, IngestDoneSummary>> last_done;
  Guarded<std::unordered_map<std::string, IngestedRun>> last_runs;
};

// The managed IngestState, or "ingest not ready" before set-up has made one.
CommandResult<IngestState*> ingest_state_of(Application& app);

// Builds the empty state in "<data folder>/ingest" and manages it; a state
// managed already is kept. Does nothing without AppState.
void manage_ingest_state(Application& app);

}  // namespace marlun::app
