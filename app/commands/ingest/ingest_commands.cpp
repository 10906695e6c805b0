/*
 * Serves the dialog's requests around a scanned card and its finished run, from state that the
 * scan command and the ingest job leave behind. Analysis and preview copy the cached scan out
 * under its lock and work on the copy. Reveal, burst folders and library ids depend on what a run
 * recorded: its revealable paths, its bursts and its copied files; library ids also accept files
 * of a run still going. The table at the end places each command on the blocking pool or in the
 * task.
 */
#include "app/commands/ingest/ingest_commands.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "app/commands/scanning/scanning_services.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/editing/vfolders.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/register_file.hpp"
#include "core/text/text_util.hpp"
#include "ingest/rating/ratings.hpp"
#include "ingest/segments/segments.hpp"
#include "ingest/template/name_template.hpp"
#include "platform/desktop/open.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

// ---- settings ----

CommandResult<IngestSettings> ingest_get_settings(CallContext& ctx, const NoArgs&) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  return load_ingest_settings_or_default(state->ingest_dir);
}

CommandResult<Null> ingest_set_settings(CallContext& ctx, const SetIngestSettingsArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  // Held until the save has finished, so that two saves take turns writing the settings.
  std::lock_guard hold(state->settings_mutex);
  if (auto saved = save_ingest_settings(state->ingest_dir, args.settings); !saved)
    return refuse(saved.error().display());
  return Null{};
}

// ---- analysis ----

CommandResult<CardAnalysis> ingest_analyze(CallContext& ctx, const AnalyzeArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  std::optional<CachedScan> copy;
  bool rated = false;
  // The scan and its rated mark are read under one hold of the cache lock, so they belong
  // together. The copy lets the slow reading of ratings run with no lock held.
  state->card_cache.with([&](CardCache& cache) {
    if (const CachedScan* found = cache.find(args.root)) {
      copy = *found;
      rated = state->rated_roots.with([&](PathSet& roots) { return roots.contains(fs::path(args.root)); });
    }
  });
  if (!copy) return refuse(std::string(kCardNotScannedText));
  if (!rated) {
    ingest::read_ratings_parallel(ctx.app().threads(), copy->scan);
    // Stored only while the cache still holds the scan that was read: a
    // newer scan must not be replaced by older files or be marked rated.
    state->card_cache.with([&](CardCache& cache) {
      // If the card was scanned again in the meantime, neither the cache nor the mark changes, and
      // this call still answers from its own copy. The next analysis then finds no mark and reads
      // the ratings of the newer scan.
      if (cache.replace_if_current(args.root, copy->generation, copy->scan))
        state->rated_roots.with([&](PathSet& roots) { roots.insert(fs::path(args.root)); });
    });
  }
  return analyze_scan(copy->scan, load_ingest_settings_or_default(state->ingest_dir), args);
}

CommandResult<NamePreview> ingest_preview_name(CallContext& ctx, const PreviewNameArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  std::optional<ingest::CardScan> scan;
  state->card_cache.with([&](CardCache& cache) {
    // A given root is looked up alone, with no fallback to another card; only a request without a
    // root takes any cached scan. When nothing is found, the preview is still made, without a
    // scan.
    const CachedScan* found = args.root ? cache.find(*args.root) : cache.any();
    if (found) scan = found->scan;
  });
  return preview_name(scan, args);
}

// ---- reveal ----

CommandResult<Null> ingest_reveal(CallContext& ctx, const IngestRevealArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  const fs::path path(args.path);
  // The path comes from the caller, so it must be one that a run recorded; run_ingest_job adds its
  // reports and show folders before it sends "ingest-done".
  const bool known = state->revealable_paths.with([&](PathSet& paths) { return paths.contains(path); });
  if (!known) return refuse(std::string(kNotIngestPathText));
  const auto& opener = ctx.services().opener;
  if (!opener) return refuse(std::string("file-manager: no file manager"));
  const RevealMode mode = args.open.value_or(false) ? RevealMode::Open : RevealMode::Select;
  if (auto shown = reveal_in_explorer(*opener, mode, path); !shown) {
    std::string text = std::move(shown.error());
    // Brings the error to a single "file-manager: " prefix: "open: no handler" loses its first 6
    // characters and becomes "file-manager: no handler", while a text that already has the prefix
    // stays as it is.
    if (text.starts_with("open: ")) text.erase(0, 6);
    if (!text.starts_with("file-manager: ")) text = "file-manager: " + text;
    return refuse(std::move(text));
  }
  return Null{};
}

// ---- bursts ----

namespace {

RegisterOne library_register_one(Application& app) { return file_registrar(app.services()); }

}  // namespace

CommandResult<std::uint64_t> ingest_group_bursts(CallContext& ctx, const GroupBurstsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  // Copied out so that the database work below does not hold last_runs, which a finishing job
  // needs to record its result.
  std::optional<std::pair<std::string, std::vector<std::vector<BurstShot>>>> run;
  state->last_runs.with([&](auto& runs) {
    if (auto it = runs.find(args.root); it != runs.end()) run.emplace(it->second.show, it->second.bursts);
  });
  if (!run) return refuse(std::string(kNoRunResultText));
  const auto& [show, bursts] = *run;
  // A run without bursts is a success with count 0, and it leaves no empty parent folder in the
  // library.
  if (bursts.empty()) return std::uint64_t{0};

  LibraryDb& db = session->db();
  const VFolderRow parent = TRY(insert_vfolder(db, std::nullopt, burst_parent_name(args.parent, show)));
  const RegisterOne register_one = library_register_one(ctx.app());
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    const auto& shots = bursts[i];
    // Keeps shots.front() below valid. The number in a child's name is the burst's place in the
    // run, starting at 1, so a skipped entry would leave a gap in the numbering.
    if (shots.empty()) continue;
    const VFolderRow child =
        TRY(insert_vfolder(db, parent.id, burst_child_name(args.child, i + 1, shots.front().timeMs, shots.size())));
    std::vector<fs::path> paths;
    paths.reserve(shots.size());
    for (const BurstShot& shot : shots) paths.push_back(shot.path);
    const std::vector<std::int64_t> ids = register_file_paths(db, paths, register_one);
    TRY(set_vfolder_membership(db, child.id, ids, true));
  }
  emit_library_changed(ctx.app(), session);
  return static_cast<std::uint64_t>(bursts.size());
}

// ---- library ids ----

bool running_job_accepts_path(IngestState& state, const std::string& root, const std::string& path) {
  return state.running_jobs.with([&](auto& jobs) {
    auto it = jobs.find(root);
    if (it == jobs.end() || it->second.dests.empty()) return false;
    // Only a whole ".." component is refused: "a/../b.jpg" fails, "a..b.jpg" passes.
    for (std::string_view c : path_components(path))
      if (c == "..") return false;
    // A link is no file of the ingest, and the prefix test is made on the
    // resolved path, so that a linked folder cannot lead out of the destination.
    struct stat st {};
    // lstat looks at the last component itself, so a symbolic link fails S_ISREG even when it
    // points to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::error_code ec;
    // With destination /photos/show and a folder link /photos/show/x to /etc, the path
    // /photos/show/x/hosts resolves to /etc/hosts and fails the prefix test.
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    // The destination is resolved too, since a destination reached through a link would otherwise
    // not match the resolved file path.
    const fs::path dest = fs::weakly_canonical(it->second.dests.front(), ec);
    if (ec) return false;
    return path_lies_inside(real.native(), dest.native());
  });
}

std::vector<std::string> ingest_paths_to_map(IngestState& state, const LibraryIdsArgs& args) {
  return state.last_runs.with([&](auto& runs) {
    const IngestedRun* run = nullptr;
    if (auto it = runs.find(args.root); it != runs.end()) run = &it->second;
    std::vector<std::string> out;
    // Without a list the answer is everything the last finished run copied, sorted so that it does
    // not depend on the set's own order. Files of a running job are left out here; they must be
    // asked for by path.
    if (!args.paths) {
      if (run)
        for (const fs::path& p : run->copied.paths()) out.push_back(p.native());
      std::sort(out.begin(), out.end(), path_order_less);
      return out;
    }
    // Keeps the caller's order and drops the paths that neither the finished run nor the running
    // job accounts for. Both are asked because an earlier run's record stays in last_runs while a
    // new job for the same card is going.
    for (const std::string& p : *args.paths)
      if ((run && run->copied.contains(fs::path(p))) || running_job_accepts_path(state, args.root, p)) out.push_back(p);
    return out;
  });
}

CommandResult<std::vector<std::int64_t>> ingest_library_ids(CallContext& ctx, const LibraryIdsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  const std::vector<std::string> kept = ingest_paths_to_map(*state, args);
  // Paths may have been dropped above, so the ids cannot be matched to args.paths by position.
  if (kept.empty()) return std::vector<std::int64_t>{};
  std::vector<fs::path> paths(kept.begin(), kept.end());
  return register_file_paths(session->db(), paths, library_register_one(ctx.app()));
}

// ---- the group ----

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// A command can be reached through this group only if it has a row here, including the two defined
// with the card commands. Work on cards, photo files or library rows goes to the blocking pool.
constexpr CommandUnit kIngestUnits[] = {
    COMMAND(ingest_analyze, Body::BlockingPool, Lib::Ignored),
    COMMAND(ingest_get_settings, Body::InTask, Lib::Ignored),
    COMMAND(ingest_group_bursts, Body::BlockingPool, Lib::Ignored),
    COMMAND(ingest_library_ids, Body::BlockingPool, Lib::Ignored),
    COMMAND(ingest_list_cards, Body::BlockingPool, Lib::Ignored),
    COMMAND(ingest_preview_name, Body::InTask, Lib::Ignored),
    COMMAND(ingest_reveal, Body::InTask, Lib::Ignored),
    COMMAND(ingest_scan_card, Body::BlockingPool, Lib::Ignored),
    COMMAND(ingest_set_settings, Body::InTask, Lib::Ignored),
};

}  // namespace

// Gets external linkage from the extern declaration in the header; a const at namespace scope
// would otherwise be local to this file.
const CommandGroup kIngestCommands{CommandOwner::Ingest, kIngestUnits};

}  // namespace marlun::app
