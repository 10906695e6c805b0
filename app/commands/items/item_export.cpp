#include "app/commands/items/item_export.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_units.hpp"
#include "app/runtime/side_states.hpp"
#include "core/text/text_util.hpp"
#include "decode/export/export_decode.hpp"
#include "decode/export/export_file.hpp"
#include "decode/export/export_names.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::string expand_rename_pattern(std::string_view pattern, std::string_view stem, std::uint32_t number) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    if (ch == '$' && i + 1 < pattern.size() && pattern[i + 1] == 'O') {
      out += stem;
      ++i;
    } else if (ch == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'N') {
      std::size_t k = 0;
      while (i + 1 + k < pattern.size() && pattern[i + 1 + k] == 'N') ++k;
      out += fmt::format("{:0{}}", number, std::min<std::size_t>(k, 12));
      i += k;
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

// The trimmed pattern; an empty one means no renaming.
std::optional<records::ExportRename> trimmed_rename(const std::optional<records::ExportRename>& rename) {
  if (!rename) return std::nullopt;
  auto trimmed = trim_unicode_white_space(rename->pattern);
  if (trimmed.empty()) return std::nullopt;
  return records::ExportRename{std::string(trimmed), rename->start};
}

ExportPlan plan_items(LibraryDb& db, std::span<const std::int64_t> ids, const records::ExportOptions& options,
                      const std::optional<records::ExportRename>& rename) {
  // A picture format refuses some kinds outright; a copy takes every file.
  ExportRefusal refusal;
  if (options.format != records::ExportFormat::original)
    refusal = [](const std::string& path) -> std::optional<std::string> {
      auto refused = decode::export_kind_refusal(decode::media_kind_of_path(path));
      if (!refused) return std::nullopt;
      return decode::export_failure_text(*refused);
    };
  return plan_export_items(db, ids, options, trimmed_rename(rename), expand_rename_pattern, refusal);
}

std::optional<std::string> target_taken(ExportEngine& engine, const fs::path& dest, const ExportJob& job) {
  return export_target_if_exists(dest, job, [&engine](const ExportJob& j) { return engine.export_target_name(j); });
}

}  // namespace

namespace {

constexpr unsigned kExportWorkers = 4;
constexpr std::size_t kMaxErrorLines = 200;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

}  // namespace

namespace {

// Noted in the data folder while the job writes into its folder, so that a
// kill leaves a trace of where its working files are.
class NotedExportFolder {
 public:
  NotedExportFolder(Application& app, fs::path folder) : folder_(std::move(folder)) {
    const AppState* state = app.app_state();
    folders_ = app.states().try_get<ExportFolders>();
    if (state == nullptr || state->data_dir.empty() || folders_ == nullptr) {
      folders_ = nullptr;
      return;
    }
    data_dir_ = state->data_dir;
    // What killed exports left in the folders they wrote into, wherever this one writes.
    folders_->clear_left(data_dir_);
    folders_->begin(data_dir_, folder_);
  }
  ~NotedExportFolder() {
    if (folders_) folders_->end(data_dir_, folder_);
  }
  NotedExportFolder(const NotedExportFolder&) = delete;
  NotedExportFolder& operator=(const NotedExportFolder&) = delete;

 private:
  ExportFolders* folders_ = nullptr;
  fs::path data_dir_;
  fs::path folder_;
};

}  // namespace

void run_item_export_job(Application& app, ExportEngine& engine, const ItemExportRun& job) {
  const NotedExportFolder noted(app, job.dest);
  // Working files that killed exports (or conversions) left in the folder go
  // first, once for the whole job.
  decode::clear_dead_export_files(job.dest);
  ExportPlan plan = plan_items(job.session->db(), job.ids, job.options, job.rename);
  const std::uint64_t total = job.ids.size();
  std::uint64_t skipped = 0;
  std::vector<ExportJob> items;
  if (job.skip_taken) {
    for (auto& item : plan.jobs) {
      if (target_taken(engine, job.dest, item))
        ++skipped;
      else
        items.push_back(std::move(item));
    }
  } else {
    items = std::move(plan.jobs);
  }

  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> done{total - items.size()};
  std::vector<std::string> errors = std::move(plan.skipped);
  // One slot per item, so the lines come in the list's order whichever worker ends first.
  std::vector<std::optional<std::string>> failures(items.size());
  std::mutex throttle;
  auto last = std::chrono::steady_clock::now();

  auto progress = [&app](std::uint64_t d, std::uint64_t t) { (void)emit<ItemEvents, "export-progress">(app, {d, t}); };

  auto export_item = [&](std::size_t index) {
    const ExportJob& item = items[index];
    std::optional<std::string>& failure = failures[index];
    try {
      auto r = engine.export_one_item(item, job.dest);
      if (r)
        written.fetch_add(1);
      else
        failure = fmt::format("{}: {}", item.file_name, r.error());
    } catch (...) {
      failure = item.file_name + ": decoder crashed";
    }
    // Each worker reports the count it made itself, so reports may cross;
    // the lock keeps them from interleaving and spaces them out.
    const std::uint64_t d = done.fetch_add(1) + 1;
    std::lock_guard lock(throttle);
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= kProgressInterval || d == total) {
      last = now;
      progress(d, total);
    }
  };

  // Contiguous runs, each worker going through its own in list order, on a
  // pool of four made for this run.
  app.run_parallel("export", kExportWorkers, [&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size()),
                      [&](const tbb::blocked_range<std::size_t>& run) {
                        for (std::size_t i = run.begin(); i != run.end(); ++i) export_item(i);
                      });
  });

  progress(total, total);
  for (auto& failure : failures)
    if (failure) errors.push_back(std::move(*failure));
  if (errors.size() > kMaxErrorLines) errors.resize(kMaxErrorLines);
  (void)emit<ItemEvents, "export-done">(app, {written.load(), skipped, std::move(errors)});
}

// ---- Commands ----

namespace {

// The destination checked, and the engine that writes into it.
struct ExportTarget {
  fs::path dest;
  std::shared_ptr<ExportEngine> engine;
};

CommandResult<ExportTarget> export_target(CallContext& ctx, LibraryDb& db, const std::string& dest_dir) {
  fs::path dest = TRY(check_export_destination(db, fs::path(dest_dir)));
  std::shared_ptr<ExportEngine> engine = ctx.services().export_engine;
  if (!engine) return refuse(not_available_yet("export engine"));
  return ExportTarget{std::move(dest), std::move(engine)};
}

}  // namespace

CommandResult<ExportConflicts> export_conflicts(CallContext& ctx, const ExportConflictsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  const ExportTarget target = TRY(export_target(ctx, session->db(), args.dest_dir));
  ExportPlan plan = plan_items(session->db(), args.ids, args.options, args.rename);
  ExportConflicts out;
  for (const auto& item : plan.jobs) {
    auto taken = target_taken(*target.engine, target.dest, item);
    if (!taken) continue;
    ++out.count;
    if (out.names.size() < 20) out.names.push_back(std::move(*taken));
  }
  return out;
}

CommandResult<Null> export_items(CallContext& ctx, const ExportItemsArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  ExportTarget target = TRY(export_target(ctx, session->db(), args.dest_dir));
  ItemExportRun run{args.ids,
                    args.options,
                    std::move(target.dest),
                    args.rename,
                    args.on_conflict == records::ConflictMode::skip,
                    std::move(session)};
  Application& app = ctx.app();
  TRY_VOID(app.jobs().spawn("export", [&app, engine = std::move(target.engine), run = std::move(run)](std::stop_token) {
    run_item_export_job(app, *engine, run);
  }));
  return Null{};
}

}  // namespace marlun::app
