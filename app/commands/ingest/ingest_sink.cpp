#include "app/commands/ingest/ingest_sink.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "app/commands/ingest/ingest_records.hpp"
#include "app/runtime/events.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

void write_slow(json::Writer& w, const ingest::SlowWarning& s) {
  w.begin_object();
  w.field("kind", ingest::slow_warning_kind_name(s.kind));
  switch (s.kind) {
    case ingest::SlowWarning::Kind::Usb2:
      w.field("link_mbps", s.link_mbps);
      break;
    case ingest::SlowWarning::Kind::Card:
      w.field("mbps", s.mbps);
      break;
    case ingest::SlowWarning::Kind::Dest:
      w.field("index", static_cast<std::uint64_t>(s.index));
      w.field("mbps", s.mbps);
      break;
  }
  w.end_object();
}

void on_file_copied(IngestSinkContext& ctx, const ingest::FileCopied& f) {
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
    if (std::find(list.begin(), list.end(), first) == list.end()) list.push_back(first);
  }
  if (f.primary && photo) {
    std::lock_guard lock(ctx.thumb_mutex);
    if (ctx.thumb_sender) (void)ctx.thumb_sender->send(ThumbJob{f.rel, first, f.stars, f.correctedMs});
  }
}

void on_card_done(IngestSinkContext& ctx, const ingest::CardDone& done) {
  const bool cancelled = ctx.cancel && ctx.cancel->load();
  const bool eject = done.errors == 0 && ctx.eject && done.status.copied == done.status.total && !cancelled;
  EjectOutcome outcome;
  if (eject && ctx.eject_card) outcome = ctx.eject_card(ctx.card_root);
  {
    std::lock_guard lock(ctx.eject_mutex);
    ctx.eject_outcome = outcome;
  }
  if (ctx.emit) ctx.emit("ingest-card-done", ingest_card_done_payload(ctx.root, ctx.label, done, outcome));
}

}  // namespace

std::string ingest_progress_payload(std::string_view root, const ingest::Progress& p) {
  json::Writer w(320);
  w.begin_object();
  w.field("root", root);
  w.field("bytesDone", p.bytesDone);
  w.field("bytesTotal", p.bytesTotal);
  w.field("filesDone", p.filesDone);
  w.field("filesTotal", p.filesTotal);
  w.field("skipped", p.skipped);
  w.field("errors", p.errors);
  w.field("mbps", p.mbps);
  w.field("etaS", p.etaS);
  w.field("current", p.current);
  w.key("slow");
  if (p.slow)
    write_slow(w, *p.slow);
  else
    w.null();
  w.field("verifyPending", p.verifyPending);
  w.field("phase", ingest::ingest_phase_name(p.phase));
  w.end_object();
  return w.take();
}

std::string ingest_error_payload(std::string_view root, const ingest::IngestFileError& e) {
  json::Writer w(192);
  w.begin_object();
  w.field("root", root);
  json::write_members(w, json::record_of<ingest::IngestFileError>, e);
  w.end_object();
  return w.take();
}

std::string ingest_card_done_payload(std::string_view root, std::string_view label, const ingest::CardDone& done,
                                     const EjectOutcome& outcome) {
  json::Writer w(320);
  w.begin_object();
  w.field("root", root);
  w.field("label", label);
  w.key("status");
  json::Codec<ingest::CardCopyStatus>::write(w, done.status);
  w.field("errors", done.errors);
  w.field("backupFiles", done.backupFiles);
  w.field("ejected", outcome.ejected);
  w.field("ejectError", outcome.error);
  w.end_object();
  return w.take();
}

void ingest_event_sink(IngestSinkContext& ctx, const ingest::IngestEvent& event) {
  // The engine's copy threads call here: nothing may escape into them.
  try {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ingest::Progress>) {
            if (ctx.emit) ctx.emit("ingest-progress", ingest_progress_payload(ctx.root, e));
          } else if constexpr (std::is_same_v<E, ingest::FileCopied>) {
            on_file_copied(ctx, e);
          } else if constexpr (std::is_same_v<E, ingest::FileError>) {
            if (ctx.emit) ctx.emit("ingest-error", ingest_error_payload(ctx.root, e.error));
          } else {
            on_card_done(ctx, e);
          }
        },
        event);
  } catch (...) {
  }
}

IngestEmit app_ingest_emit(Application& app) {
  return [&app](std::string_view name, std::string_view payload) { (void)emit_app_event_json(app, name, payload); };
}

}  // namespace marlun::app
