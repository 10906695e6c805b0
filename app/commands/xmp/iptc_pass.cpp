/*
 * Runs a background job that turns the keywords embedded in item files into tags. start_iptc_tags
 * spawns the job, whose loop sleeps, runs one pass and repeats until the timer returns false. Each
 * pass reads the switch, the lock and the session afresh, so a change there takes effect at the
 * next pass without restarting the job.
 */
#include "app/commands/xmp/iptc_pass.hpp"

#include <exception>

#include <fmt/format.h>

#include "app/commands/shell/preferences.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/jobs.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "core/base/diag.hpp"
#include "core/xmp/iptc.hpp"

namespace marlun::app {

namespace {

class StopTimer final : public IptcTimer {
 public:
  explicit StopTimer(std::stop_token stop) : stop_(std::move(stop)) {}
  bool sleep(std::chrono::milliseconds d) override { return sleep_unless_stopped(stop_, d); }

 private:
  std::stop_token stop_;
};

// An application without an AppLock state counts as unlocked.
bool app_locked(Application& app) {
  const AppLock* lock = app.states().try_get<AppLock>();
  return lock != nullptr && lock->locked();
}

// A file whose reading threw is not tried again.
void give_up(LibraryDb& db, std::int64_t item_id) noexcept {
  // This runs inside a catch handler of a noexcept function, so an exception escaping here would
  // terminate the process.
  try {
    (void)mark_iptc_item_done(db, item_id);
  } catch (...) {
  }
}

}  // namespace

bool iptc_import_on(Application& app) {
  Preferences* prefs = app.states().try_get<Preferences>();
  return prefs != nullptr && load_iptc_tags_config(app, *prefs).on;
}

Status queue_iptc_reanalysis(LibraryDb& db, std::span<const std::int64_t> ids) { return queue_iptc_items(db, ids); }

std::optional<IptcPassReport> iptc_tags_pass(Application& app, const IptcItemImport& import) {
  Preferences* prefs = app.states().try_get<Preferences>();
  if (prefs == nullptr) return std::nullopt;
  const IptcTagsConfig config = load_iptc_tags_config(app, *prefs);
  if (!config.on || app_locked(app)) return std::nullopt;
  AppState* state = app.app_state();
  if (state == nullptr) return std::nullopt;
  // Held for the whole pass: a library switch lets the batch finish where it began.
  const SessionHandle session = state->session();
  LibraryDb& db = session->db();
  auto batch = list_pending_iptc_items(db, config.since_ms, kIptcBatchLimit);
  if (!batch) return std::nullopt;

  IptcPassReport report;
  report.items = batch->size();
  for (const PendingIptcItem& item : *batch) {
    try {
      auto kept = import ? import(db, item.id, item.path) : import_item_iptc_keywords(db, item.id, item.path);
      // An error result counts neither as tagged nor as given up: five items of which two have
      // keywords, one throws and one returns an error give {5, 2, 1}.
      if (kept && !kept->empty()) ++report.tagged;
    } catch (...) {
      ++report.given_up;
      give_up(db, item.id);
    }
  }
  // One event covers the whole batch, and a pass that found no keywords emits none.
  if (report.tagged > 0) (void)emit<RuntimeEvents, "library-changed">(app);
  return report;
}

void iptc_tags_loop(Application& app, IptcTimer& timer, const IptcItemImport& import) {
  while (timer.sleep(kIptcPassPeriod)) (void)iptc_tags_pass(app, import);
}

void start_iptc_tags(Application& app, IptcTimerMaker make_timer, IptcItemImport import) {
  // The job keeps a reference to app, which must outlive it; the timer maker and the import move
  // into the closure. The timer is made inside the job because it needs the job's stop token.
  auto started = app.jobs().spawn(
      "iptc-tags", [&app, make_timer = std::move(make_timer), import = std::move(import)](std::stop_token stop) {
        std::unique_ptr<IptcTimer> timer = make_timer ? make_timer(stop) : std::make_unique<StopTimer>(stop);
        iptc_tags_loop(app, *timer, import);
      });
  if (!started) diag::error("[iptc]", started.error());
}

}  // namespace marlun::app
