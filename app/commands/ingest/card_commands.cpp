#include "app/commands/ingest/card_commands.hpp"

#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/ingest/ingest_settings.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "decode/decode_env.hpp"
#include "ingest/engine/card_history.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

const ingest::CardPlaces& card_places_of(Application& app) {
  if (const auto* own = app.states().try_get<CardPlacesOverride>()) return own->places;
  static const ingest::CardPlaces system = ingest::CardPlaces::system();
  return system;
}

CardRef card_ref_of(const fs::path& root) {
  return CardRef{path_text_lossy(root), root.has_filename() ? path_text_lossy(root.filename()) : std::string()};
}

CommandResult<std::vector<CardRef>> ingest_list_cards(CallContext& ctx, const NoArgs&) {
  std::vector<CardRef> out;
  for (const fs::path& root : ingest::list_volume_roots(card_places_of(ctx.app()))) out.push_back(card_ref_of(root));
  return out;
}

CardChanges diff_card_roots(const std::vector<fs::path>& before, const std::vector<fs::path>& now) {
  auto keys_of = [](const std::vector<fs::path>& roots) {
    std::unordered_set<std::string> keys;
    for (const fs::path& r : roots) keys.insert(make_path_key(r.native()));
    return keys;
  };
  const auto before_keys = keys_of(before);
  const auto now_keys = keys_of(now);
  CardChanges out;
  std::unordered_set<std::string> seen;
  for (const fs::path& r : now) {
    const std::string key = make_path_key(r.native());
    if (!before_keys.contains(key) && seen.insert(key).second) out.arrived.push_back(r);
  }
  seen.clear();
  for (const fs::path& r : before) {
    const std::string key = make_path_key(r.native());
    if (!now_keys.contains(key) && seen.insert(key).second) out.removed.push_back(r);
  }
  return out;
}

namespace {

bool auto_open_on(Application& app) {
  IngestState* state = app.states().try_get<IngestState>();
  if (state == nullptr) return default_ingest_settings().autoOpen;
  return load_ingest_settings_or_default(state->ingest_dir).autoOpen;
}

}  // namespace

void card_watch_poll(Application& app, const ingest::CardPlaces& places, std::vector<fs::path>& previous) {
  std::vector<fs::path> now = ingest::list_volume_roots(places);
  const CardChanges changes = diff_card_roots(previous, now);
  for (const fs::path& root : changes.arrived) {
    if (!auto_open_on(app)) continue;
    (void)emit_app_event_json(app, "ingest-card", json::to_json(card_ref_of(root)));
  }
  for (const fs::path& root : changes.removed)
    (void)emit_app_event_json(app, "ingest-card-removed", json::to_json(CardRef{path_text_lossy(root), ""}));
  previous = std::move(now);
}

void run_card_watcher(Application& app, const ingest::CardPlaces& places,
                      const std::function<bool(std::chrono::milliseconds)>& sleep) {
  std::vector<fs::path> previous = ingest::list_volume_roots(places);
  while (sleep(kCardWatchPeriod)) card_watch_poll(app, places, previous);
}

void start_card_watcher(Application& app) {
  auto started = app.jobs().spawn("ingest-cards", [&app](std::stop_token stop) {
    run_card_watcher(app, card_places_of(app),
                     [&stop](std::chrono::milliseconds d) { return sleep_unless_stopped(stop, d); });
  });
  if (!started) std::fputs(fmt::format("[ingest] card watcher: {}\n", started.error()).c_str(), stderr);
}

EjectOutcome eject_card(const std::string& root, const ingest::CardPlaces& places) {
  auto done = ingest::eject_card(root, places);
  if (done) return EjectOutcome{true, std::nullopt};
  // Only a card mount point was ever handed to the eject tool; anything else was not a card.
  if (ingest::in_card_folder(places, fs::path(root))) return EjectOutcome{false, done.error()};
  return EjectOutcome{};
}

// ---- scan ----

const ingest::CardFile* sample_file_of(const ingest::CardScan& scan) {
  for (const ingest::CardFile& f : scan.files)
    if (f.kind == ingest::CardFileKind::Photo) return &f;
  return scan.files.empty() ? nullptr : &scan.files.front();
}

std::string file_name_of_rel(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

CardInfo build_card_info(const ingest::CardScan& scan, const ingest::CardCopyStatus& status) {
  CardInfo info;
  info.root = path_text_lossy(fs::path(scan.root));
  info.label = scan.label;
  // A mounted card has no label of its own: its mount folder names it.
  if (info.label.empty()) info.label = card_ref_of(fs::path(make_path_key(scan.root))).label;
  info.fingerprint = scan.fingerprint;
  info.bus = scan.bus;
  info.protocol = scan.protocol;
  info.usbLinkMbps = scan.usbLinkMbps;
  info.capacity = scan.capacity;
  info.photos = scan.photos;
  info.videos = scan.videos;
  info.skippedOther = scan.skippedOther;
  info.files = scan.files.size();
  info.bytes = scan.bytes;
  info.firstMs = scan.firstMs;
  info.lastMs = scan.lastMs;
  info.cameras = scan.cameras;
  info.workers = scan.workers;
  info.status = status;
  if (const ingest::CardFile* sample = sample_file_of(scan)) {
    info.sampleName = file_name_of_rel(sample->rel);
    info.sampleMs = sample->capturedMs;
  }
  return info;
}

namespace {

std::string scan_error_text(const CoreError& e) {
  if (e.is(CoreError::Kind::Io)) return e.io_error().display();
  if (e.is(CoreError::Kind::InvalidArgument) || e.is(CoreError::Kind::NotFound)) return e.text();
  return e.display();
}

}  // namespace

CommandResult<CardInfo> ingest_scan_card(CallContext& ctx, const ScanCardArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  const ingest::CardPlaces& places = card_places_of(ctx.app());
  static const decode::DecodeEnv env = decode::machine_decode_env();
  auto scan = ingest::scan_card(args.root, places, env);
  if (!scan) return refuse(fmt::format("{}: {}", args.root, scan_error_text(scan.error())));
  const ingest::CardRecord record = ingest::load_card_history(state->ingest_dir, *scan);
  const ingest::CardCopyStatus status = ingest::card_copy_status(*scan, record, places);
  CardInfo info = build_card_info(*scan, status);
  // Together, so that an analysis never pairs the new scan with the old scan's rated mark.
  state->card_cache.with([&](CardCache& cache) {
    state->rated_roots.with([&](PathSet& roots) { roots.erase(fs::path(scan->root)); });
    cache.put(std::move(*scan));
  });
  return info;
}

}  // namespace marlun::app
