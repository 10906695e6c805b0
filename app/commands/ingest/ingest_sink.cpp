/*
 * Handles the engine's events one at a time: std::visit picks a branch by the event's type.
 * Progress and file errors are only sent on, a copied file only changes the collections and the
 * thumbnail queue in the context, and the end of the card may run the eject before its own event
 * goes out. Several threads share the context, so each thing changed has its own mutex, and no two
 * of them are held at once.
 */
#include "app/commands/ingest/ingest_sink.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

#include "app/commands/ingest/ingest_events.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

void on_file_copied(IngestSinkContext& ctx, const ingest::FileCopied& f) {
  // The first destination stands for the file in every list below, and front() on an empty list
  // would be undefined.
  if (f.dests.empty()) return;
  const fs::path& first = f.dests.front();
  const bool photo = f.kind == ingest::CardFileKind::Photo;
  if (photo || f.kind == ingest::CardFileKind::Video) {
    std::lock_guard lock(ctx.ingested_mutex);
    ctx.ingested_paths.insert(first);
  }
  // A file found from an earlier run keeps the rating the library has now.
  if (!f.skipped && photo && f.stars != 0) {
    std::lock_guard lock(ctx.rated_mutex);
    auto& list = ctx.rated_paths[f.stars];
    // A file reported twice with the same stars is listed once, and the vector keeps the order of
    // arrival.
    if (std::find(list.begin(), list.end(), first) == list.end()) list.push_back(first);
  }
  if (f.primary && photo) {
    std::lock_guard lock(ctx.thumb_mutex);
    // The sender is tested and used under one lock, so it cannot be reset under that mutex between
    // the two.
    if (ctx.thumb_sender) (void)ctx.thumb_sender->send(ThumbJob{f.rel, first, f.stars, f.correctedMs});
  }
}

void on_card_done(IngestSinkContext& ctx, const ingest::CardDone& done) {
  const bool cancelled = ctx.cancel && ctx.cancel->load();
  // One unmet condition keeps the card in: with 118 of 120 files copied it stays, even with no
  // errors. A null cancel flag counts as not cancelled.
  const bool eject = done.errors == 0 && ctx.eject && done.status.copied == done.status.total && !cancelled &&
                     ctx.card_unreadable == 0;
  EjectOutcome outcome;
  if (eject && ctx.eject_card) outcome = ctx.eject_card(ctx.card_root);
  {
    // Stored before the event is sent, so whoever reacts to the event finds the outcome already
    // here. With no eject asked for, it is the default outcome.
    std::lock_guard lock(ctx.eject_mutex);
    ctx.eject_outcome = outcome;
  }
  send_event<IngestEvents, "ingest-card-done">(
      ctx.emit, {ctx.root, ctx.label, done.status, done.errors, done.backupFiles, outcome.ejected, outcome.error}, 320);
}

}  // namespace

IngestProgress ingest_progress_of(std::string root, const ingest::Progress& p) {
  // JSON has no way to write NaN or infinity, so a speed that is not finite is sent as no value.
  return IngestProgress{
      std::move(root), p.bytesDone, p.bytesTotal, p.filesDone,
      p.filesTotal,    p.skipped,   p.errors,     std::isfinite(p.mbps) ? std::optional<double>(p.mbps) : std::nullopt,
      p.etaS,          p.current,   p.slow,       p.verifyPending,
      p.phase};
}

void ingest_event_sink(IngestSinkContext& ctx, const ingest::IngestEvent& event) {
  // The engine's copy threads call here: nothing may escape into them.
  try {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ingest::Progress>) {
            send_event<IngestEvents, "ingest-progress">(ctx.emit, ingest_progress_of(ctx.root, e), 320);
          } else if constexpr (std::is_same_v<E, ingest::FileCopied>) {
            on_file_copied(ctx, e);
          } else if constexpr (std::is_same_v<E, ingest::FileError>) {
            send_event<IngestEvents, "ingest-error">(ctx.emit, {ctx.root, e.error}, 192);
          } else {
            on_card_done(ctx, e);
          }
        },
        event);
  } catch (...) {
  }
}

IngestEmit app_ingest_emit(Application& app) {
  // The returned function holds a reference, so the application must outlive it.
  return [&app](std::string_view name, std::string_view payload) {
    (void)emit_json(app, IngestEvents::rows, name, payload);
  };
}

}  // namespace marlun::app
