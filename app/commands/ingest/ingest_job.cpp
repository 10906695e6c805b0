/*
 * Carries one card ingest from the job's scan to the "ingest-done" event. The engine runs on the
 * calling thread and reports through a sink, which shares an IngestSinkContext with this code,
 * while a second job makes thumbnails from a channel. Once the engine returns, the channel is
 * closed and the worker's results become bursts; the copied photos' stars go into the open
 * library. The run is then recorded in IngestState, and only after that is the end announced.
 */
#include "app/commands/ingest/ingest_job.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <future>
#include <numeric>
#include <stop_token>

#include <fmt/format.h>

#include "app/commands/scanning/scanning_services.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/base/diag.hpp"
#include "core/editing/ratings.hpp"
#include "core/scan/register_file.hpp"
#include "ingest/engine/run.hpp"
#include "ingest/rating/ratings.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

// Measured between neighbouring shots, not from the first one, so a burst as a whole may last
// longer.
constexpr std::int64_t kBurstGapMs = 2000;
// Aspects of 1.5 and 1.33 differ by about 0.17 and end a burst, as does a turn from landscape to
// portrait.
constexpr float kBurstAspectTolerance = 0.1f;
constexpr int kBurstMaxDifferingBits = 8;
constexpr std::size_t kBurstMinShots = 3;

// Expects next to be no earlier than last, which the sorting in find_bursts ensures. An aspect of
// 0 or less skips the aspect test, but a missing hash on either side refuses the join. The XOR
// leaves a 1 for each differing bit: 1011 and 0010 give 1001, a distance of 2.
bool joins_burst(const ThumbResult& last, const ThumbResult& next) {
  if (next.time - last.time > kBurstGapMs) return false;
  if (last.aspect > 0 && next.aspect > 0 && std::fabs(last.aspect - next.aspect) > kBurstAspectTolerance) return false;
  if (!last.has_hash || !next.has_hash) return false;
  return std::popcount(last.hash ^ next.hash) <= kBurstMaxDifferingBits;
}

// The thumbnail worker on its own job; its results once the channel is drained.
struct ThumbWorker {
  std::future<std::vector<ThumbResult>> results;
  // False when the job could not be spawned; no result will come then, and run_ingest_job does not
  // ask for one.
  bool started = false;
};

ThumbWorker start_thumb_worker(Application& app, const ThumbWorkerTools& tools,
                               const std::shared_ptr<ThumbChannel>& channel, const std::string& root) {
  // Shared with the job's lambda, which runs on after this function has returned.
  auto promise = std::make_shared<std::promise<std::vector<ThumbResult>>>();
  ThumbWorker worker;
  worker.results = promise->get_future();
  auto spawned = app.jobs().spawn("ingest-thumb", [tools, channel, root, promise](std::stop_token) {
    try {
      promise->set_value(run_ingest_thumb_worker(tools, *channel, root));
    } catch (...) {
      // A worker that breaks leaves the run without thumbnails and bursts.
      channel->hang_up();
      // Fulfils the promise before the exception goes on to the job, so the ingest waiting on the
      // future continues with an empty list.
      promise->set_value({});
      throw;
    }
  });
  worker.started = spawned.has_value();
  return worker;
}

// Returns how many items changed, 0 when no library is open. The files are registered first
// because the rating is set by library id. A star value that fails is logged and the others still
// go in; exceptions are left to the caller.
std::uint64_t rate_copied_photos(Application& app, std::map<std::uint8_t, std::vector<fs::path>> rated) {
  AppState* state = app.app_state();
  if (state == nullptr || rated.empty()) return 0;
  // The library open now, at the end of the run.
  SessionHandle session = state->session();
  if (!session) return 0;
  const RegisterOne register_one = file_registrar(app.services());
  std::uint64_t starred = 0;
  for (const auto& [stars, paths] : rated) {
    const std::vector<std::int64_t> ids = register_file_paths(session->db(), paths, register_one);
    auto changed = set_items_rating(session->db(), ids, stars);
    if (changed)
      starred += *changed;
    else
      diag::warn("[ingest]", fmt::format("set rating: {}", changed.error().display()));
  }
  if (starred > 0) emit_library_changed(app, session);
  return starred;
}

}  // namespace

// Sorts indices rather than results, and stably, so shots with equal times keep the worker's
// order. With matching pictures at 0, 1000, 2500 and 6000 ms, the first three join (gaps 1000 and
// 1500), the gap of 3500 closes them as one burst, and the last shot alone is dropped.
std::vector<std::vector<BurstShot>> find_bursts(const std::vector<ThumbResult>& results) {
  std::vector<std::size_t> order(results.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return results[a].time < results[b].time; });
  std::vector<std::vector<BurstShot>> bursts;
  std::vector<std::size_t> group;
  const auto close = [&] {
    if (group.size() >= kBurstMinShots) {
      std::vector<BurstShot> shots;
      for (std::size_t i : group) shots.push_back(BurstShot{results[i].path, results[i].time});
      bursts.push_back(std::move(shots));
    }
    group.clear();
  };
  for (std::size_t i : order) {
    // Compared with the latest shot of the group, so a slowly changing scene can stay one burst
    // although its first and last pictures differ by more than the limits.
    if (!group.empty() && !joins_burst(results[group.back()], results[i])) close();
    group.push_back(i);
  }
  // The last group has no later shot to close it.
  close();
  return bursts;
}

// The places are copied into the lambdas, but app is held by reference and must outlive the tools.
IngestJobTools app_ingest_job_tools(Application& app, ingest::CardPlaces places) {
  IngestJobTools tools;
  tools.read_ratings = [&app](ingest::CardScan& scan) { ingest::read_ratings_parallel(app.threads(), scan); };
  tools.run = [&app, places](const ingest::IngestJob& job, const fs::path& dir, const std::atomic<bool>& cancel,
                             const ingest::IngestEventSink& sink) {
    return ingest::run_ingest(job, dir, cancel, sink, ingest::default_ingest_env(app.threads(), dir, places));
  };
  tools.thumbs = app_thumb_tools(app);
  tools.eject = [places](const std::string& root) { return app::eject_card_outcome(root, places); };
  tools.emit = app_ingest_emit(app);
  return tools;
}

void run_ingest_job(Application& app, IngestJob job, const IngestJobTools& tools) {
  auto found = ingest_state_of(app);
  if (!found) return;
  IngestState& state = **found;

  IngestSinkContext ctx;
  // Whatever breaks below, the worker must not wait for jobs forever and the
  // card must not stay "busy" for good.
  struct Unwind {
    // Declared after ctx, so it is destroyed first and its references are still good. Leaving
    // early does not wait for the thumbnail worker, which holds its own share of the channel.
    IngestState& state;
    IngestSinkContext& ctx;
    const std::string& root;
    bool armed = true;
    ~Unwind() {
      if (!armed) return;
      {
        std::lock_guard lock(ctx.thumb_mutex);
        if (ctx.thumb_sender) ctx.thumb_sender->close();
        ctx.thumb_sender.reset();
      }
      state.running_jobs.with([&](auto& running) { running.erase(root); });
    }
  } unwind{state, ctx, job.root};

  // 1. The cameras' stars, unless an analysis of this scan read them already.
  const bool rated = state.rated_roots.with([&](PathSet& roots) { return roots.contains(fs::path(job.scan.root)); });
  // Must come before fill_job_from_scan, which builds the options from the scan and its stars.
  if (!rated && tools.read_ratings) tools.read_ratings(job.scan);
  ingest::fill_job_from_scan(job.options, job.scan);
  // The name the dialog showed the card under is the one its copies, report
  // and summary carry.
  job.options.label = job.label;

  // 2. The thumbnail worker on a channel of its own.
  auto channel = std::make_shared<ThumbChannel>();
  ThumbWorker worker = start_thumb_worker(app, tools.thumbs, channel, job.root);
  // Nobody will receive on this channel then, and the sending side has to know it.
  if (!worker.started) channel->hang_up();
  ctx.thumb_sender = channel;

  // 3. The engine, reporting through the sink.
  ctx.emit = tools.emit;
  // job.root is the key that events and state go by, while card_root below, the scan's own root,
  // is the one used for the eject.
  ctx.root = job.root;
  ctx.eject = job.eject;
  ctx.card_unreadable = job.scan.unreadable;
  ctx.cancel = job.cancel;
  ctx.card_root = job.scan.root;
  ctx.eject_card = tools.eject;
  ctx.label = job.label;
  // Refers to ctx on this stack frame, so every field the sink needs is set before the engine
  // starts.
  const ingest::IngestEventSink sink = [&ctx](const ingest::IngestEvent& e) { ingest_event_sink(ctx, e); };
  const ingest::IngestOutcome outcome = tools.run(job.options, state.ingest_dir, *job.cancel, sink);

  // 4. Closing the channel lets the worker drain it and end.
  {
    // Has to happen before the results are awaited: the worker returns only once the channel is
    // closed and drained, so the wait would otherwise not end.
    std::lock_guard lock(ctx.thumb_mutex);
    if (ctx.thumb_sender) ctx.thumb_sender->close();
    ctx.thumb_sender.reset();
  }
  std::vector<ThumbResult> thumbs;
  if (worker.started) {
    try {
      thumbs = worker.results.get();
    } catch (...) {
    }
  }

  // 5. Ratings into the open library, one registration and one rating per star value.
  std::map<std::uint8_t, std::vector<fs::path>> rated_paths;
  {
    std::lock_guard lock(ctx.rated_mutex);
    rated_paths.swap(ctx.rated_paths);
  }
  std::uint64_t starred = 0;
  // The copy is already done at this point, so a failure in the library is only logged and the run
  // is still recorded and announced.
  try {
    starred = rate_copied_photos(app, std::move(rated_paths));
  } catch (const std::exception& e) {
    diag::warn("[ingest]", fmt::format("set rating: {}", e.what()));
  }

  // 6. Bursts.
  std::vector<std::vector<BurstShot>> bursts;
  if (job.bursts) bursts = find_bursts(thumbs);
  std::uint64_t burst_photos = 0;
  for (const auto& b : bursts) burst_photos += b.size();

  // 7. The eject, when the sink did not try one at card-done.
  EjectOutcome eject;
  {
    std::lock_guard lock(ctx.eject_mutex);
    eject = std::exchange(ctx.eject_outcome, EjectOutcome{});
  }
  // A failed try at card-done has ejected set to false, which still counts as a value, so it is
  // not repeated and its error reaches the summary. A cancelled run or one with errors keeps the
  // card mounted.
  if (outcome.status.state == ingest::CardCopyState::Safe && !eject.ejected && job.eject && !outcome.cancelled &&
      outcome.errors.empty() && tools.eject)
    eject = tools.eject(job.scan.root);

  // 8. The run recorded, the job removed, "ingest-done".
  state.revealable_paths.with([&](PathSet& paths) {
    for (const fs::path& p : outcome.reports) paths.insert(p);
    for (const fs::path& p : outcome.showDirs) paths.insert(p);
  });
  IngestedRun run;
  run.show = job.show;
  run.bursts = bursts;
  {
    std::lock_guard lock(ctx.ingested_mutex);
    for (const fs::path& p : ctx.ingested_paths) run.copied.insert(p);
  }
  IngestDoneSummary summary = summary_of_outcome(outcome);
  summary.root = job.root;
  summary.label = job.label;
  summary.show = job.show;
  summary.ejected = eject.ejected;
  summary.ejectError = eject.error;
  summary.starred = starred;
  summary.bursts = bursts.size();
  summary.burstPhotos = burst_photos;
  // Counted before run is moved into last_runs below.
  summary.media = run.copied.size();
  // Recorded before the job leaves running_jobs, so ingest_paths_to_map finds the run's files
  // through one or the other at any moment.
  state.last_runs.with([&](auto& runs) { runs.insert_or_assign(job.root, std::move(run)); });
  state.last_done.with([&](auto& done) { done.insert_or_assign(job.root, summary); });
  state.running_jobs.with([&](auto& running) { running.erase(job.root); });
  // From here on an entry under this root could belong to a later job, which the unwinding must
  // not remove.
  unwind.armed = false;
  // Sent last, so that whoever reacts to it by asking for bursts, library ids or a reveal finds
  // the run recorded.
  send_event<IngestEvents, "ingest-done">(tools.emit, summary, 1024);
}

}  // namespace marlun::app
