/*
 * Lists the mounted card roots, polls them for changes, ejects a card and scans one into the
 * shared ingest state. The list command, the watcher and the scan take their CardPlaces from the
 * same lookup, so an override redirects them together. The watcher job carries one list of roots
 * from poll to poll and turns the differences into events. A scan is first matched with the card's
 * history and cached last, where the analysis and the name preview pick it up.
 */
#include "app/commands/ingest/card_commands.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "app/commands/ingest/ingest_events.hpp"
#include "app/commands/ingest/ingest_settings.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "core/base/diag.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"
#include "decode/io/decode_env.hpp"
#include "ingest/engine/card_history.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

// The system places are built on the first call that finds no override and then live until the
// program ends. A reference to an override's places is good only while that entry stays in
// app.states().
const ingest::CardPlaces& card_places_of(Application& app) {
  if (const auto* own = app.states().try_get<CardPlacesOverride>()) return own->places;
  static const ingest::CardPlaces system = ingest::CardPlaces::system();
  return system;
}

CommandResult<std::vector<CardRef>> ingest_list_cards(CallContext& ctx, const NoArgs&) {
  std::vector<CardRef> out;
  for (const fs::path& root : ingest::list_volume_roots(card_places_of(ctx.app()))) out.push_back(card_ref_of(root));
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
  card_watch_step(
      ingest::list_volume_roots(places), previous, [&app] { return auto_open_on(app); },
      [&app](std::string_view event, const CardRef& card) {
        (void)emit_json(app, IngestEvents::rows, event, json::to_json(card));
      });
}

void run_card_watcher(Application& app, const ingest::CardPlaces& places,
                      const std::function<bool(std::chrono::milliseconds)>& sleep) {
  // Taken before the first sleep, so a card mounted during that sleep already differs from this
  // list and shows up in the first poll.
  std::vector<fs::path> previous = ingest::list_volume_roots(places);
  while (sleep(kCardWatchPeriod)) card_watch_poll(app, places, previous);
}

void start_card_watcher(Application& app) {
  auto started = app.jobs().spawn("ingest-cards", [&app](std::stop_token stop) {
    run_card_watcher(app, card_places_of(app),
                     [&stop](std::chrono::milliseconds d) { return sleep_unless_stopped(stop, d); });
  });
  if (!started) diag::error("[ingest]", fmt::format("card watcher: {}", started.error()));
}

// Gives {true, none} after an eject, {false, error} when a card mount could not be ejected, and
// {none, none} for a root outside the card folders, whose error text is dropped.
EjectOutcome eject_card_outcome(const std::string& root, const ingest::CardPlaces& places) {
  auto done = ingest::eject_card(root, places);
  if (done) return EjectOutcome{true, std::nullopt};
  // Only a card mount point was ever handed to the eject tool; anything else was not a card.
  if (ingest::in_card_folder(places, fs::path(root))) return EjectOutcome{false, done.error()};
  return EjectOutcome{};
}

// ---- scan ----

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
  const decode::DecodeEnv env = decode::machine_decode_env(ctx.app().threads());
  auto scan = ingest::scan_card(ctx.app().threads(), args.root, places, env);
  if (!scan) return refuse(fmt::format("{}: {}", args.root, scan_error_text(scan.error())));
  // History and status are worked out before the cache lock is taken, and the info is built while
  // *scan still holds its data, because the put below moves it away.
  const ingest::CardRecord record = ingest::load_card_history(state->ingest_dir, *scan);
  const ingest::CardCopyStatus status = ingest::card_copy_status(*scan, record, places);
  CardInfo info = build_card_info(*scan, status);
  // Together, so that an analysis never pairs the new scan with the old scan's rated mark.
  state->card_cache.with([&](CardCache& cache) {
    // rated_roots is locked inside card_cache, as in ingest_analyze; nesting them the other way
    // round could deadlock. The erase reads scan->root, so it must come before the move.
    state->rated_roots.with([&](PathSet& roots) { roots.erase(fs::path(scan->root)); });
    cache.put(std::move(*scan));
  });
  return info;
}

}  // namespace marlun::app
