#pragma once
// A culling run: the photos of a scope whose stored analysis is not up to
// date are measured by one engine (the helper program beside ours, else the
// models in this process), stored in batches of 50 and reported through
// "cull-progress". Verdicts are not made here; the results compute them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/cull/cull_scope.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "cull/errors.hpp"
#include "cull/measures.hpp"
#include "cull/ml/model_set.hpp"
#include "cull/pack/download.hpp"
#include "cull/pack/files.hpp"

namespace marlun::app {

class Application;

inline constexpr std::size_t kCullStoreBatch = 50;
inline constexpr unsigned kCullMaxWorkers = 16;
inline constexpr const char* kCullHelperName = "marlun-cull-helper";

struct CullRunSummary {
  std::uint64_t photos = 0;
  std::uint64_t measured = 0;
  std::uint64_t up_to_date = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
  double seconds = 0;
};
constexpr auto json_record(const CullRunSummary*) {
  using S = CullRunSummary;
  return json::record<S>("struct CullRunSummary", json::field<&S::photos>("photos"),
                         json::field<&S::measured>("measured"), json::field<&S::up_to_date>("upToDate"),
                         json::field<&S::failed>("failed"), json::field<&S::cancelled>("cancelled"),
                         json::field<&S::seconds>("seconds"));
}

struct CullProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto json_record(const CullProgress*) {
  return json::record<CullProgress>("struct CullProgress", json::field<&CullProgress::done>("done"),
                                    json::field<&CullProgress::total>("total"));
}

// Measured, or why not.
using MeasureOutcome = std::expected<cull::WireMeasured, std::string>;
using OutcomeSink = std::function<void(const CullItem&, MeasureOutcome)>;

// One run's measuring.
class CullEngine {
 public:
  virtual ~CullEngine() = default;
  // What names the engine's models; stored with every analysis it makes.
  virtual const std::string& models() const = 0;
  // Measures the items, asking `keep_going` before each is started, and hands
  // every outcome to `sink`. An error ends the whole measuring; outcomes
  // handed on before it stand.
  virtual std::expected<void, std::string> measure(std::span<const CullItem* const> work, unsigned workers,
                                                   const std::function<bool()>& keep_going,
                                                   const OutcomeSink& sink) = 0;
};

// What a run needs of the world; the program's come from
// standard_cull_services(), tests put fakes in.
struct CullServices {
  using PackStateFn = std::function<std::expected<cull::pack::CullPackState, cull::CullError>(
      const std::filesystem::path& pack_folder)>;
  // Each is given the threads it may borrow.
  using PrepareRuntimeFn = std::function<std::expected<void, cull::CullError>(Workers& workers)>;
  using LoadModelsFn = std::function<std::expected<std::unique_ptr<cull::ModelSet>, cull::MlError>(
      Workers& workers, const std::filesystem::path& pack_folder)>;
  // One photo in this process; `models` null measures without models.
  using AnalyzeFn = std::function<MeasureOutcome(const CullItem& item, const cull::ModelSet* models)>;
  // The helper program when it is there to use: a regular file.
  using FindHelperFn = std::function<std::optional<std::filesystem::path>()>;
  using HelperEngineFn = std::function<std::expected<std::unique_ptr<CullEngine>, std::string>(
      Workers& workers, const std::filesystem::path& helper, const std::filesystem::path& pack_folder,
      std::uint64_t threads)>;

  PackStateFn pack_state;
  PrepareRuntimeFn prepare_runtime;
  LoadModelsFn load_models;
  AnalyzeFn analyze;
  FindHelperFn find_helper;
  HelperEngineFn start_helper;
  // Where the pack is downloaded from; none configured leaves it offline.
  cull::pack::PackSources pack_sources;
  cull::pack::InstallOptions install_options;
  // Empty: the pack's own install over pack_sources, and its own removal.
  std::function<std::expected<void, cull::CullError>(const std::filesystem::path& pack_folder,
                                                     const std::atomic<bool>& cancel,
                                                     const cull::pack::ProgressFn& progress)>
      install_pack;
  std::function<std::expected<std::uint64_t, cull::CullError>(const std::filesystem::path& pack_folder)> remove_pack;
};

// The real pack state, runtime, model loading, analysis and helper beside the
// running program.
CullServices standard_cull_services();

// `kCullHelperName` in the folder of the running program, when it is a
// regular file there (not a folder).
std::optional<std::filesystem::path> helper_beside_program();

// The in-process engine over a loaded model set (null: no models, "none"),
// measuring on what `parallel` gives it.
std::unique_ptr<CullEngine> in_process_engine(std::unique_ptr<cull::ModelSet> models, CullServices::AnalyzeFn analyze,
                                              ParallelRunner parallel);

// The engine of one run, on the application's threads.
std::expected<std::unique_ptr<CullEngine>, std::string> start_cull_engine(Application& app,
                                                                          const CullServices& services,
                                                                          const std::filesystem::path& pack_folder,
                                                                          std::uint64_t threads);

struct CullRunHooks {
  std::function<bool()> keep_going;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Measures what is not up to date (size, modification time and models all
// matching) and stores it. An outcome whose facts cannot be stored so that
// they read back, and the items of a batch that fails to store, count failed.
std::expected<CullRunSummary, std::string> run_cull_job(LibraryDb& db, std::span<const CullItem> items,
                                                        CullEngine& engine, std::uint64_t threads,
                                                        const CullRunHooks& hooks);

// The warning "cull: {}".
void log_cull(std::string_view text);

// What the page is refused with: the short code, and for the codes whose
// message cannot tell what went wrong (a local file, the runtime, the
// helper), the reason after ": ", so the dialog can say it and what to do.
std::string cull_refusal(std::string_view code, std::string_view reason);

// The refusal for a run's failure text, logged in full when it is more than its code.
std::string cull_error_to_code(std::string_view message);

}  // namespace marlun::app
