/*
 * Finds look-alike photos in two phases: items without a current perceptual hash are hashed in
 * parallel from their thumbnails, then the stored hashes are grouped. similar_groups ties the
 * hooks to the application and calls run_similar_scan, which shares one HashRun among the workers
 * to batch database writes and count progress. Grouping is given the database and not the batch,
 * so the last flush has to come before it. An item that cannot be hashed is only counted, while a
 * failed listing or grouping ends the scan with an error.
 */
#include "app/commands/maintenance/similar_scan.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include "app/commands/schemes/thumbnail_service.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/base/diag.hpp"
#include "decode/thumbs/phash.hpp"

namespace marlun::app {

namespace {

using Clock = std::chrono::steady_clock;

// What the workers of one scan share.
class HashRun {
 public:
  // Keeps references to everything passed in, so those objects must outlive the run. The report
  // time starts now, which puts the first report from a worker at least 250 ms later.
  HashRun(LibraryDb& db, decode::ImageCache& thumbs, const decode::PreviewRenderer& render,
          const std::vector<PhashCandidate>& rows, const SimilarScanHooks& hooks)
      : db_(db), thumbs_(thumbs), render_(render), rows_(rows), hooks_(hooks), last_report_(Clock::now()) {
    batch_.reserve(kSimilarBatchSize);
  }

  // Runs on several pool threads at once, each with its own i. The rows are only read; the batch
  // and the report time have a mutex each, and the counters are atomic.
  void hash_row(std::size_t i) {
    // A row skipped here counts neither as done nor as failed.
    if (hooks_.keep_going && !hooks_.keep_going()) return;
    const PhashCandidate& row = rows_[i];
    std::optional<std::uint64_t> hash;
    try {
      // A negative size is raised to 0 first, because the cast to unsigned would turn -1 into
      // 18446744073709551615.
      const decode::CachedJpegRequest asked{row.path,
                                            static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0)),
                                            row.mtime_ms,
                                            kSimilarThumbnailSide,
                                            decode::CacheKind::Thumbnail,
                                            false};
      auto jpeg = decode::load_or_render_cached_jpeg(thumbs_, asked, render_);
      if (jpeg) {
        auto h = decode::compute_phash(*jpeg);
        if (h) hash = *h;
      }
    } catch (...) {
      // A decoder that throws costs this item only.
    }
    if (hash) {
      // A full batch is written with the lock still held, so no other worker can append to it
      // between the write and the clear.
      std::lock_guard lock(batch_mutex_);
      batch_.push_back({row.id, *hash, row.mtime_ms});
      if (batch_.size() >= kSimilarBatchSize) flush_locked();
    } else {
      failed_.fetch_add(1);
    }
    const std::uint64_t done = done_.fetch_add(1) + 1;
    // A worker never waits for its turn to report: if another one holds the lock, it goes on to
    // its next row.
    std::unique_lock report(report_mutex_, std::try_to_lock);
    if (!report.owns_lock()) return;
    const auto now = Clock::now();
    // With the last report at 1000 ms, a row finished at 1200 ms stays silent and one finished at
    // 1250 ms reports.
    if (now - last_report_ < kSimilarProgressEvery) return;
    last_report_ = now;
    if (hooks_.progress) hooks_.progress(done, rows_.size());
  }

  void flush() {
    std::lock_guard lock(batch_mutex_);
    flush_locked();
  }

  std::uint64_t failed() const { return failed_.load(); }

 private:
  // A failed write loses these hashes for this scan only; the next scan lists the items again.
  void flush_locked() {
    // The caller holds batch_mutex_. The batch is cleared after a failed write too, so it cannot
    // grow past its size limit.
    if (auto stored = upsert_item_phash(db_, batch_); !stored)
      diag::warn("similar:", fmt::format("storing hashes failed: {}", stored.error().display()));
    batch_.clear();
  }

  LibraryDb& db_;
  decode::ImageCache& thumbs_;
  const decode::PreviewRenderer& render_;
  const std::vector<PhashCandidate>& rows_;
  const SimilarScanHooks& hooks_;
  std::mutex batch_mutex_;
  std::vector<PhashRecord> batch_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::mutex report_mutex_;
  Clock::time_point last_report_;
};

// Grain size 1 with the simple partitioner splits the range down to single rows, so a slow render
// delays no rows bundled with it.
void hash_all(HashRun& run, std::size_t n) {
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) run.hash_row(i);
      },
      tbb::simple_partitioner());
}

}  // namespace

// keep_going is asked only inside hash_row: once it turns false the remaining rows pass quickly,
// and the flush and the grouping still follow.
std::expected<SimilarScanResult, std::string> run_similar_scan(
    LibraryDb& db, decode::ImageCache& thumbs, const decode::PreviewRenderer& render,
    const std::optional<std::vector<std::int64_t>>& restriction, float similarity, const SimilarScanHooks& hooks) {
  const auto start = Clock::now();
  auto rows = list_items_needing_phash(db, restriction);
  if (!rows) return std::unexpected(rows.error().display());
  SimilarScanResult result;
  result.total = rows->size();
  HashRun run(db, thumbs, render, *rows, hooks);
  if (hooks.progress) hooks.progress(0, result.total);

  if (hooks.own_pool)
    hooks.own_pool(kSimilarPoolThreads, [&] { hash_all(run, rows->size()); });
  else
    hash_all(run, rows->size());
  // Stores the rest that never filled a batch: of 450 hashes, two batches of 200 were written on
  // the way and 50 are left for this call.
  run.flush();
  if (hooks.progress) hooks.progress(result.total, result.total);

  // Includes the listing of the rows, since the clock started before it.
  result.hashing = Clock::now() - start;
  auto groups = group_similar_items(db, restriction, similarity);
  if (!groups) return std::unexpected(groups.error().display());
  result.groups = std::move(*groups);
  result.grouping = (Clock::now() - start) - result.hashing;
  result.failed = run.failed();
  return result;
}

std::string format_scan_duration(std::chrono::nanoseconds d) {
  struct Unit {
    std::int64_t ns;
    const char* name;
    int digits;  // of the fraction
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, "s", 9}, {1'000'000, "ms", 6}, {1'000, "µs", 3}, {1, "ns", 0}};
  const std::int64_t ns = std::max<std::int64_t>(d.count(), 0);
  for (const Unit& u : kUnits) {
    // The last unit takes whatever is left, zero included, which gives "0ns".
    if (ns < u.ns && u.ns != 1) continue;
    std::string out = std::to_string(ns / u.ns);
    if (u.digits > 0) {
      // The padding keeps leading zeros: 1'050'000'000 ns leaves 50'000'000, padded to "050000000"
      // and trimmed to "05", so "1.05s". Unpadded it would read "1.5s".
      std::string fraction = fmt::format("{:0{}}", ns % u.ns, u.digits);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      if (!fraction.empty()) out += "." + fraction;
    }
    return out + u.name;
  }
  return "0ns";
}

std::vector<DuplicateGroup> similar_group_records(const std::vector<PhashGroup>& groups) {
  std::vector<DuplicateGroup> out;
  out.reserve(groups.size());
  for (const PhashGroup& g : groups) {
    // An empty group has no first id to be named after.
    if (g.empty()) continue;
    out.push_back({fmt::format("similar-{}", g.front()), g});
  }
  return out;
}

CommandResult<std::vector<DuplicateGroup>> similar_groups(CallContext& ctx, const SimilarGroupsArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = TRY(ctx.session());
  if (!state->thumbs) return refuse(std::string("thumbnail cache not ready"));
  // A copy of the shared pointer keeps the cache alive for the whole scan, even if the state lets
  // go of its own.
  const std::shared_ptr<decode::ImageCache> thumbs = state->thumbs;
  Application& app = ctx.app();
  SimilarScanHooks hooks;
  hooks.progress = [&app, session](std::uint64_t done, std::uint64_t total) {
    if (is_open_library(app, session)) (void)emit<MaintenanceEvents, "similar-progress">(app, {done, total});
  };
  // The hooks hold the session by value and compare it with the open library at each call, so
  // progress of a scan whose library is no longer open is not sent.
  hooks.keep_going = [&app, session] { return is_open_library(app, session); };
  hooks.own_pool = [&app](unsigned threads, const std::function<void()>& body) {
    app.run_parallel("similar", threads, body);
  };
  auto scanned = run_similar_scan(session->db(), *thumbs, preview_renderer_of(ctx.services(), app.threads()),
                                  args.restrict_to, args.similarity, hooks);
  if (!scanned) return refuse(std::move(scanned.error()));
  diag::notice("similar:", fmt::format("hashed {} item(s) ({} failed) in {}, grouped in {}: {} group(s)",
                                       scanned->total, scanned->failed, format_scan_duration(scanned->hashing),
                                       format_scan_duration(scanned->grouping), scanned->groups.size()));
  return similar_group_records(scanned->groups);
}

}  // namespace marlun::app
