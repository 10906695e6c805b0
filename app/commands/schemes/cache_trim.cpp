/*
 * Runs the repeating job that trims the `large` cache and reports the outcome. The spawned job
 * makes its timer from its own stop token and gives it to the loop, which sleeps before each pass
 * and ends when the timer says false. A pass asks for the library's size afresh, so the budget
 * follows a library switch at the next pass.
 */
#include "app/commands/schemes/cache_trim.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "app/runtime/jobs.hpp"
#include "app/runtime/state.hpp"
#include "core/base/diag.hpp"
#include "core/database/items.hpp"
#include "decode/thumbs/cache_prune.hpp"

namespace marlun::app {

namespace {

class StopTimer final : public TrimTimer {
 public:
  explicit StopTimer(std::stop_token stop) : stop_(std::move(stop)) {}
  bool sleep(std::chrono::milliseconds d) override { return sleep_unless_stopped(stop_, d); }

 private:
  std::stop_token stop_;
};

// Held only while the library is asked, so a library switch is never kept waiting.
std::optional<std::uint64_t> library_bytes(const AppState& state) {
  const SessionHandle session = state.session();
  auto total = total_item_bytes(session->db());
  // A failed count does not end the pass: the missing total goes on to trim_budget.
  if (!total) return std::nullopt;
  return *total;
}

}  // namespace

std::optional<std::string> cache_trim_pass(Application& app) {
  AppState* state = app.app_state();
  if (state == nullptr) throw std::logic_error("cache-trim runs before the application state");
  if (!state->large) return std::nullopt;
  const std::uint64_t budget = decode::trim_budget(library_bytes(*state));
  auto report = decode::prune_image_cache(*state->large, budget);
  // Success and failure both yield optional text; without text the pass stays silent.
  const std::optional<std::string> text =
      report ? decode::trim_report_text(*report, budget) : decode::trim_error_text(report.error());
  if (!text) return std::nullopt;
  const diag::Line line{report ? diag::Level::Notice : diag::Level::Warn, "[cache]", *text};
  diag::emit(line);
  return diag::stderr_text(line);
}

void cache_trim_loop(Application& app, TrimTimer& timer) {
  while (timer.sleep(decode::kCacheTrimPeriod)) (void)cache_trim_pass(app);
}

void start_cache_trim(Application& app, TrimTimerMaker make_timer) {
  // The maker is moved into the job because start_cache_trim returns while the loop still runs.
  auto started = app.jobs().spawn("cache-trim", [&app, make_timer = std::move(make_timer)](std::stop_token stop) {
    std::unique_ptr<TrimTimer> timer = make_timer ? make_timer(stop) : std::make_unique<StopTimer>(stop);
    cache_trim_loop(app, *timer);
  });
  if (!started) diag::error("[cache]", started.error());
}

}  // namespace marlun::app
