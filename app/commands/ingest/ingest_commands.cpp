#include "app/commands/ingest/ingest_commands.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <limits>

#include <fmt/format.h>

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
  std::lock_guard hold(settings_mutex());
  if (auto saved = save_ingest_settings(state->ingest_dir, args.settings); !saved)
    return refuse(saved.error().display());
  return Null{};
}

// ---- analysis ----

CardAnalysis analyze_scan(const ingest::CardScan& scan, const IngestSettings& settings, const AnalyzeArgs& args) {
  CardAnalysis out;
  std::vector<SegmentDef> defs;
  const std::string show(trim_unicode_white_space(args.show));
  auto saved = settings.showSegments.values.find(show);
  if (saved != settings.showSegments.values.end() && !saved->second.empty() && !args.resplit.value_or(false)) {
    defs = saved->second;
    out.fromShow = true;
  } else {
    defs = ingest::suggest_segments(scan, args.clockOffsetS, args.gapMin);
  }
  for (const ingest::CardFile& f : scan.files) {
    if (f.kind != ingest::CardFileKind::Photo) continue;
    if (f.rating != 0) ++out.rated;
    if (f.readOnly) ++out.locked;
  }
  if (!scan.cameras.empty()) {
    auto offset = settings.clockOffsets.values.find(scan.cameras.front());
    if (offset != settings.clockOffsets.values.end()) out.savedOffset = offset->second;
  }
  out.segments = ingest::assign_segments(scan, args.clockOffsetS, defs);
  return out;
}

CommandResult<CardAnalysis> ingest_analyze(CallContext& ctx, const AnalyzeArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  std::optional<CachedScan> copy;
  bool rated = false;
  state->card_cache.with([&](CardCache& cache) {
    if (const CachedScan* found = cache.find(args.root)) {
      copy = *found;
      rated = state->rated_roots.with([&](PathSet& roots) { return roots.contains(fs::path(args.root)); });
    }
  });
  if (!copy) return refuse(std::string(kCardNotScannedText));
  if (!rated) {
    ingest::read_ratings_parallel(copy->scan);
    // Stored only while the cache still holds the scan that was read: a
    // newer scan must not be replaced by older files or be marked rated.
    state->card_cache.with([&](CardCache& cache) {
      if (cache.replace_if_current(args.root, copy->generation, copy->scan))
        state->rated_roots.with([&](PathSet& roots) { roots.insert(fs::path(args.root)); });
    });
  }
  return analyze_scan(copy->scan, load_ingest_settings_or_default(state->ingest_dir), args);
}

// ---- name preview ----

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::int64_t saturating_ms(std::int64_t seconds) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &out))
    return seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

constexpr std::string_view kPreviewSampleName = "DSC00001.ARW";

}  // namespace

NamePreview preview_name(const std::optional<ingest::CardScan>& scan, const PreviewNameArgs& args) {
  const std::int64_t offset_ms = saturating_ms(args.clockOffsetS.value_or(0));
  const std::vector<SegmentDef> defs = ingest::normalize_segments(args.segments.value_or(std::vector<SegmentDef>{}));

  std::string name(kPreviewSampleName);
  std::int64_t capture_ms = 0;
  ingest::NameContext ctx;
  ctx.card = "CARD";
  if (scan) {
    ctx.card = scan->label;
    if (!scan->cameras.empty()) ctx.camera = scan->cameras.front();
    if (const ingest::CardFile* sample = sample_file_of(*scan)) {
      name = file_name_of_rel(sample->rel);
      capture_ms = sample->capturedMs;
    }
  }
  std::string extension;
  bool has_extension = false;
  if (const auto dot = name.rfind('.'); dot != std::string::npos) {
    extension = name.substr(dot + 1);
    has_extension = true;
    name.resize(dot);
  }
  ctx.show = args.show;
  ctx.client = args.client;
  ctx.original = name;
  ctx.captureMs = saturating_add(capture_ms, offset_ms);
  ctx.showDateMs = saturating_add(scan && scan->firstMs ? *scan->firstMs : 0, offset_ms);
  ctx.seq = 1;
  if (auto index = ingest::segment_index_of(defs, ctx.captureMs)) {
    ctx.segment = defs[*index].name;
    ctx.segmentNo = *index + 1;
  }

  const std::string folder = ingest::render_folder_path(args.folderTemplate, ctx);
  std::string file = ingest::render_file_name(args.fileTemplate, ctx);
  if (has_extension && !extension.empty()) file += "." + extension;

  NamePreview out;
  out.path = folder.empty() ? file : folder + "/" + file;
  out.path = path_text_lossy(fs::path(out.path));
  out.unknown = ingest::parse_name_template(args.folderTemplate);
  for (std::string& n : ingest::parse_name_template(args.fileTemplate))
    if (std::find(out.unknown.begin(), out.unknown.end(), n) == out.unknown.end()) out.unknown.push_back(std::move(n));
  return out;
}

CommandResult<NamePreview> ingest_preview_name(CallContext& ctx, const PreviewNameArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  std::optional<ingest::CardScan> scan;
  state->card_cache.with([&](CardCache& cache) {
    const CachedScan* found = args.root ? cache.find(*args.root) : cache.any();
    if (found) scan = found->scan;
  });
  return preview_name(scan, args);
}

// ---- reveal ----

CommandResult<Null> ingest_reveal(CallContext& ctx, const IngestRevealArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  const fs::path path(args.path);
  const bool known = state->revealable_paths.with([&](PathSet& paths) { return paths.contains(path); });
  if (!known) return refuse(std::string(kNotIngestPathText));
  const auto& opener = ctx.services().opener;
  if (!opener) return refuse(std::string("file-manager: no file manager"));
  const RevealMode mode = args.open.value_or(false) ? RevealMode::Open : RevealMode::Select;
  if (auto shown = reveal_in_explorer(*opener, mode, path); !shown) {
    std::string text = std::move(shown.error());
    if (text.starts_with("open: ")) text.erase(0, 6);
    if (!text.starts_with("file-manager: ")) text = "file-manager: " + text;
    return refuse(std::move(text));
  }
  return Null{};
}

// ---- bursts ----

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

RegisterOne library_register_one(Application& app) {
  const RegisterFilePath& hook = app.services().scanning.register_file_path;
  if (hook) return RegisterOne(hook);
  return RegisterOne([](LibraryDb& db, const fs::path& p) { return register_file_path(db, p); });
}

}  // namespace

std::string burst_time_text(std::int64_t time_ms) {
  std::int64_t seconds = time_ms / 1000;
  if (time_ms % 1000 < 0) --seconds;  // floor, not truncation
  std::int64_t of_day = seconds % 86400;
  if (of_day < 0) of_day += 86400;
  return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, of_day % 3600 / 60, of_day % 60);
}

std::string burst_parent_name(std::string_view tmpl, std::string_view show) {
  std::string out(tmpl);
  replace_all(out, "{show}", show);
  return out;
}

std::string burst_child_name(std::string_view tmpl, std::size_t number, std::int64_t first_ms, std::size_t shots) {
  std::string out(tmpl);
  replace_all(out, "{i}", fmt::format("{:02}", number));
  replace_all(out, "{time}", burst_time_text(first_ms));
  replace_all(out, "{n}", std::to_string(shots));
  return out;
}

CommandResult<std::uint64_t> ingest_group_bursts(CallContext& ctx, const GroupBurstsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  std::optional<std::pair<std::string, std::vector<std::vector<BurstShot>>>> run;
  state->last_runs.with([&](auto& runs) {
    if (auto it = runs.find(args.root); it != runs.end()) run.emplace(it->second.show, it->second.bursts);
  });
  if (!run) return refuse(std::string(kNoRunResultText));
  const auto& [show, bursts] = *run;
  if (bursts.empty()) return std::uint64_t{0};

  LibraryDb& db = session->db();
  const VFolderRow parent = TRY(insert_vfolder(db, std::nullopt, burst_parent_name(args.parent, show)));
  const RegisterOne register_one = library_register_one(ctx.app());
  for (std::size_t i = 0; i < bursts.size(); ++i) {
    const auto& shots = bursts[i];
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

bool path_order_less(const std::string& a, const std::string& b) {
  const auto ca = path_components(a);
  const auto cb = path_components(b);
  const bool abs_a = a.starts_with('/');
  const bool abs_b = b.starts_with('/');
  if (abs_a != abs_b) return abs_a;
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool running_job_accepts_path(IngestState& state, const std::string& root, const std::string& path) {
  return state.running_jobs.with([&](auto& jobs) {
    auto it = jobs.find(root);
    if (it == jobs.end() || it->second.dests.empty()) return false;
    for (std::string_view c : path_components(path))
      if (c == "..") return false;
    if (!path_lies_inside(path, it->second.dests.front())) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  });
}

std::vector<std::string> ingest_paths_to_map(IngestState& state, const LibraryIdsArgs& args) {
  return state.last_runs.with([&](auto& runs) {
    const IngestedRun* run = nullptr;
    if (auto it = runs.find(args.root); it != runs.end()) run = &it->second;
    std::vector<std::string> out;
    if (!args.paths) {
      if (run)
        for (const fs::path& p : run->copied.paths()) out.push_back(p.native());
      std::sort(out.begin(), out.end(), path_order_less);
      return out;
    }
    for (const std::string& p : *args.paths)
      if ((run && run->copied.contains(fs::path(p))) || running_job_accepts_path(state, args.root, p)) out.push_back(p);
    return out;
  });
}

CommandResult<std::vector<std::int64_t>> ingest_library_ids(CallContext& ctx, const LibraryIdsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  const std::vector<std::string> kept = ingest_paths_to_map(*state, args);
  if (kept.empty()) return std::vector<std::int64_t>{};
  std::vector<fs::path> paths(kept.begin(), kept.end());
  return register_file_paths(session->db(), paths, library_register_one(ctx.app()));
}

// ---- the group ----

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kUnits[] = {
    command<ingest_analyze>({"ingest_analyze", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<ingest_get_settings>({"ingest_get_settings", Kind::Async, Body::InTask, Lib::Ignored}),
    command<ingest_group_bursts>({"ingest_group_bursts", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<ingest_library_ids>({"ingest_library_ids", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<ingest_list_cards>({"ingest_list_cards", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<ingest_preview_name>({"ingest_preview_name", Kind::Async, Body::InTask, Lib::Ignored}),
    command<ingest_reveal>({"ingest_reveal", Kind::Async, Body::InTask, Lib::Ignored}),
    command<ingest_scan_card>({"ingest_scan_card", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<ingest_set_settings>({"ingest_set_settings", Kind::Async, Body::InTask, Lib::Ignored}),
};

}  // namespace

const CommandGroup kIngestCommands{CommandOwner::Ingest, kUnits};

}  // namespace marlun::app
