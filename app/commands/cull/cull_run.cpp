/*
 * Runs the measuring half of culling. start_cull_engine checks the model pack and picks the helper
 * program or an engine in this process; run_cull_job then selects the stale photos and passes them
 * to that engine. Each outcome comes back through a sink into RunState, which batches rows for the
 * library, counts them and throttles progress. Sink calls may come from several threads at once,
 * so RunState guards its batch and its progress clock with separate mutexes. Failures travel as
 * text starting with a short code, which cull_error_to_code reduces for the page.
 */
#include "app/commands/cull/cull_run.hpp"

#include <exception>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include "app/commands/cull/cull_helper_engine.hpp"
#include "app/commands/cull/cull_results.hpp"
#include "app/runtime/application.hpp"
#include "core/base/diag.hpp"
#include "core/database/cull_store.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/ml/installed_pack.hpp"
#include "cull/ml/pipeline.hpp"
#include "cull/ml/runtime.hpp"
#include "cull/records.hpp"
#include "platform/os/runtime_library.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

void log_cull(std::string_view text) { diag::warn("cull:", text); }

// "cull-helper-failed" with the reason "no reply" gives "cull-helper-failed: no reply"; a code
// outside the two named here is returned alone, whatever the reason.
std::string cull_refusal(std::string_view code, std::string_view reason) {
  const bool page_cannot_say = code == "cull-pack-failed" || code == "cull-helper-failed";
  if (!page_cannot_say || reason.empty() || reason == code) return std::string(code);
  return fmt::format("{}: {}", code, reason);
}

std::string cull_error_to_code(std::string_view message) {
  std::string code = cull::cull_code_from_message(message);
  if (code == message) return code;
  log_cull(message);
  std::string_view reason = message;
  // The leading code is cut off so that cull_refusal does not put it in twice.
  if (reason.starts_with(code) && reason.substr(code.size()).starts_with(": ")) reason.remove_prefix(code.size() + 2);
  return cull_refusal(code, reason);
}

std::optional<fs::path> helper_beside_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::nullopt;
  fs::path helper = self.parent_path() / kCullHelperName;
  // symlink_status does not follow links, so a symbolic link under the helper's name is not
  // accepted, even when it points to a regular file.
  if (!fs::is_regular_file(fs::symlink_status(helper, ec))) return std::nullopt;
  return helper;
}

namespace {

class InProcessEngine final : public CullEngine {
 public:
  InProcessEngine(std::unique_ptr<cull::ModelSet> models, CullServices::AnalyzeFn analyze, ParallelRunner parallel)
      : models_(std::move(models)), analyze_(std::move(analyze)), parallel_(std::move(parallel)) {
    // A null model set and an empty label both become "none", so rows measured without models can
    // still match on the next run.
    label_ = models_ ? models_->labels() : std::string("none");
    if (label_.empty()) label_ = "none";
  }
  const std::string& models() const override { return label_; }

  std::expected<void, std::string> measure(std::span<const CullItem* const> work, unsigned workers,
                                           const std::function<bool()>& keep_going, const OutcomeSink& sink) override {
    auto body = [&] {
      // One item per task: photos differ a lot in cost, so chunks would leave workers idle.
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, work.size(), 1),
          [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
              // After a cancel the remaining items are passed over without reaching the sink. That
              // leaves the done count short of the total, which is how run_cull_job recognises a
              // cancelled run.
              if (!keep_going()) continue;
              const CullItem& item = *work[i];
              MeasureOutcome outcome = std::unexpected(std::string("panic"));
              try {
                // An exception is turned into this photo's failure here, because one that left the
                // loop body would make TBB cancel the rest of the loop.
                outcome = analyze_(item, models_.get());
              } catch (...) {
                outcome = std::unexpected(std::string("panic"));
              }
              sink(item, std::move(outcome));
            }
          },
          tbb::simple_partitioner());
    };
    parallel_(workers, body);
    return {};
  }

 private:
  std::unique_ptr<cull::ModelSet> models_;
  CullServices::AnalyzeFn analyze_;
  ParallelRunner parallel_;
  std::string label_;
};

// A negative size from the library is passed on as 0, since the unsigned conversion would
// otherwise make it huge. Without models the analysis gets no ML step at all.
MeasureOutcome analyze_with_models(const CullItem& item, const cull::ModelSet* models) {
  std::vector<fs::path> companions;
  for (const auto& c : item.companions) companions.emplace_back(c.path);
  const std::uint64_t size = item.primary.size < 0 ? 0 : static_cast<std::uint64_t>(item.primary.size);
  if (!models) return cull::analyze_photo(item.primary.path, companions, size, nullptr);
  const cull::MlStep step = cull::make_ml_step(*models);
  return cull::analyze_photo(item.primary.path, companions, size, &step);
}

}  // namespace

std::unique_ptr<CullEngine> in_process_engine(std::unique_ptr<cull::ModelSet> models, CullServices::AnalyzeFn analyze,
                                              ParallelRunner parallel) {
  return std::make_unique<InProcessEngine>(std::move(models), std::move(analyze), std::move(parallel));
}

CullServices standard_cull_services() {
  CullServices s;
  s.pack_state = [](const fs::path& folder) { return cull::pack::read_cull_pack_state(folder); };
  s.prepare_runtime = [](Workers& workers) -> std::expected<void, cull::CullError> {
    const platform::InstalledRuntimeLibrary library("com.marlun.quarn");
    return cull::ml::prepare_cull_runtime(workers, library, cull::ml::bundled_runtime_digest());
  };
  s.load_models = [](Workers& workers, const fs::path& folder) { return cull::load_installed_models(workers, folder); };
  s.analyze = analyze_with_models;
  s.find_helper = helper_beside_program;
  s.start_helper = start_helper_engine;
  return s;
}

// The cheap checks come first: pack state, then the helper, and only without a helper the runtime
// and the models, which need the prepared runtime.
std::expected<std::unique_ptr<CullEngine>, std::string> start_cull_engine(Application& app,
                                                                          const CullServices& services,
                                                                          const fs::path& pack_folder,
                                                                          std::uint64_t threads) {
  auto state = services.pack_state(pack_folder);
  if (!state)
    return std::unexpected(fmt::format("{}: {}", cull::cull_error_code(state.error()), state.error().display()));
  if (!state->ready) return std::unexpected(std::string("cull-pack-missing"));
  // Once a helper is found it decides the run: its start error is returned and there is no
  // fallback to this process. An unset find_helper means measuring in process.
  if (auto helper = services.find_helper ? services.find_helper() : std::nullopt)
    return services.start_helper(app.threads(), *helper, pack_folder, threads);
  if (auto prepared = services.prepare_runtime(app.threads()); !prepared)
    return std::unexpected(fmt::format("{}: {}", cull::cull_error_code(prepared.error()), prepared.error().display()));
  auto models = services.load_models(app.threads(), pack_folder);
  if (!models) {
    const char* code = "cull-failed";
    if (models.error().kind() == cull::MlError::Kind::Missing) code = "cull-pack-missing";
    if (models.error().kind() == cull::MlError::Kind::ChecksumMismatch) code = "cull-pack-damaged";
    return std::unexpected(fmt::format("{}: {}", code, models.error().display()));
  }
  // The runner keeps a reference to `app`, so the application must outlive the engine.
  return in_process_engine(std::move(*models), services.analyze, [&app](unsigned n, const std::function<void()>& body) {
    app.run_parallel("cull", n, body);
  });
}

namespace {

// What every outcome of one run shares.
class RunState {
 public:
  // Keeps references to the library and the hooks, so both must outlive the run. The progress
  // clock begins at the run's start, which holds back the first throttled report for 250 ms.
  RunState(LibraryDb& db, std::uint64_t total, const CullRunHooks& hooks, std::chrono::steady_clock::time_point start)
      : db_(db), total_(total), hooks_(hooks), last_progress_(start) {}

  // Called from the engine's threads, possibly at once. Facts that cannot be serialized turn a
  // good outcome into a failed one, and nothing is stored for it.
  void handle(const CullItem& item, MeasureOutcome outcome) {
    if (outcome) {
      auto facts = cull::serialize_photo_measures(outcome->measures);
      if (!facts)
        outcome = std::unexpected(std::move(facts.error()));
      else
        store(item, *outcome, std::move(*facts));
    }
    if (!outcome) failed_.fetch_add(1);
    const std::uint64_t n = done_.fetch_add(1) + 1;
    // A worker that finds another one reporting skips its own report instead of waiting;
    // run_cull_job sends the final count in any case.
    std::unique_lock lock(progress_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const auto now = hooks_.now();
    if (now >= last_progress_ && now - last_progress_ >= std::chrono::milliseconds(250)) {
      last_progress_ = now;
      hooks_.progress(n, total_);
    }
  }

  void flush() {
    std::lock_guard lock(batch_mutex_);
    flush_locked();
  }

  std::uint64_t done() const { return done_.load(); }
  std::uint64_t failed() const { return failed_.load(); }

 private:
  void store(const CullItem& item, const cull::WireMeasured& m, std::string facts) {
    CullAnalysisRow row;
    row.item_id = item.primary.id;
    // Size and time are those of the listing the run began with, and the next run compares against
    // them to decide whether the photo is still up to date.
    row.size = item.primary.size;
    row.mtime_ms = item.primary.mtime_ms;
    row.models = m.models;
    row.facts_json = std::move(facts);
    if (m.embedding) row.embedding = encode_embedding(*m.embedding);
    std::lock_guard lock(batch_mutex_);
    batch_.push_back(std::move(row));
    // The write happens under the lock, so other workers with a row to add wait for it. For 120
    // measured photos it writes at 50 and 100, and flush() stores the last 20.
    if (batch_.size() >= kCullStoreBatch) flush_locked();
  }

  // A batch that did not reach the library was not measured for it: its
  // items count failed, so the summary does not claim them.
  void flush_locked() {
    if (batch_.empty()) return;
    if (auto saved = save_cull_analysis(db_, batch_); !saved) {
      log_cull(fmt::format("storing {} analyses failed: {}", batch_.size(), saved.error().display()));
      failed_.fetch_add(batch_.size());
    }
    // Cleared after a failed save too, so its rows are neither written again nor counted failed
    // twice.
    batch_.clear();
  }

  LibraryDb& db_;
  const std::uint64_t total_;
  const CullRunHooks& hooks_;
  std::mutex batch_mutex_;
  // Guarded by batch_mutex_; flush_locked expects the caller to hold it.
  std::vector<CullAnalysisRow> batch_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::mutex progress_mutex_;
  // Guarded by progress_mutex_.
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace

std::expected<CullRunSummary, std::string> run_cull_job(LibraryDb& db, std::span<const CullItem> items,
                                                        CullEngine& engine, std::uint64_t threads,
                                                        const CullRunHooks& hooks) {
  const auto start = hooks.now();
  // At least 1 and at most kCullMaxWorkers: 0 gives 1, 8 stays 8 and 40 gives 16.
  const unsigned workers = threads == 0 ? 1u : static_cast<unsigned>(std::min<std::uint64_t>(threads, kCullMaxWorkers));
  const std::string& models = engine.models();

  std::vector<std::int64_t> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.primary.id);
  auto stored = load_cull_analyses(db, ids);
  if (!stored) return std::unexpected(stored.error().display());

  std::vector<const CullItem*> work;
  for (const auto& item : items) {
    auto it = stored->find(item.primary.id);
    if (it != stored->end() && it->second.size == item.primary.size && it->second.mtime_ms == item.primary.mtime_ms &&
        it->second.models == models)
      continue;
    // Points into the caller's `items`, which must stay in place until measuring ends.
    work.push_back(&item);
  }

  RunState state(db, work.size(), hooks, start);
  hooks.progress(0, work.size());
  auto measured = engine.measure(work, workers, hooks.keep_going,
                                 [&](const CullItem& item, MeasureOutcome o) { state.handle(item, std::move(o)); });
  // Must come before the counts are read, since a failing last batch still adds to failed(). It
  // also comes before the error check, so outcomes received before an engine error are kept.
  state.flush();
  hooks.progress(state.done(), work.size());
  if (!measured) return std::unexpected(std::move(measured.error()));

  CullRunSummary summary;
  summary.photos = items.size();
  // For 120 photos with 20 up to date, a run stopped after 60 outcomes with 5 failures gives
  // measured 55, failed 5 and cancelled true. The cap keeps the unsigned subtraction below from
  // wrapping.
  summary.failed = std::min(state.failed(), state.done());
  summary.measured = state.done() - summary.failed;
  summary.up_to_date = items.size() - work.size();
  summary.cancelled = state.done() < work.size();
  summary.seconds = std::chrono::duration<double>(hooks.now() - start).count();
  return summary;
}

}  // namespace marlun::app
