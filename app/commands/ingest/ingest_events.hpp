#pragma once
// The events of card ingest: cards that come and go, and a run's progress,
// failed files, thumbnails, the end of the card read and the end of the run.

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_records.hpp"
#include "app/commands/ingest/ingest_summary.hpp"
#include "app/runtime/event.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

// An event of the engine's about one card: the card's root first, then the
// members of the engine's record.
template <json::HasRecord T>
struct OnCard {
  std::string root;
  T event;
};

}  // namespace marlun::app

template <class T>
struct marlun::json::Codec<marlun::app::OnCard<T>> {
  static constexpr auto kRoot = record<app::OnCard<T>>("struct OnCard", field<&app::OnCard<T>::root>("root"));
  static Decoded<app::OnCard<T>> read(const Value& v, const Source& s) {
    app::OnCard<T> out;
    if (auto r = decode_fields(out, kRoot, v, s); !r) return std::unexpected(std::move(r.error()));
    if (auto r = decode_fields(out.event, record_of<T>, v, s); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
  static void write(Writer& w, const app::OnCard<T>& on) {
    w.begin_object();
    write_members(w, kRoot, on);
    write_members(w, record_of<T>, on.event);
    w.end_object();
  }
  static std::string ts(TsTypes& t) {
    const auto& root = kRoot.fields[0];
    return "{ " + ts_key(root.key) + ": " + root.ts(t) + " } & " + Codec<T>::ts(t);
  }
};

namespace marlun::app {

// The copy's progress; a speed that is not known is null.
struct IngestProgress {
  std::string root;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  std::optional<double> mbps;
  std::optional<double> etaS;
  std::optional<std::string> current;
  std::optional<ingest::SlowWarning> slow;
  std::uint64_t verifyPending = 0;
  ingest::IngestPhase phase = ingest::IngestPhase::Card;
};
constexpr auto json_record(const IngestProgress*) {
  using P = IngestProgress;
  return json::record<P>(
      "struct IngestProgress", json::field<&P::root>("root"), json::field<&P::bytesDone>("bytesDone"),
      json::field<&P::bytesTotal>("bytesTotal"), json::field<&P::filesDone>("filesDone"),
      json::field<&P::filesTotal>("filesTotal"), json::field<&P::skipped>("skipped"), json::field<&P::errors>("errors"),
      json::field<&P::mbps>("mbps"), json::field<&P::etaS>("etaS"), json::field<&P::current>("current"),
      json::field<&P::slow>("slow"), json::field<&P::verifyPending>("verifyPending"), json::field<&P::phase>("phase"));
}
IngestProgress ingest_progress_of(std::string root, const ingest::Progress& p);

struct IngestCardDone {
  std::string root;
  std::string label;
  ingest::CardCopyStatus status;
  std::uint64_t errors = 0;
  std::uint64_t backupFiles = 0;
  std::optional<bool> ejected;
  std::optional<std::string> ejectError;
};
constexpr auto json_record(const IngestCardDone*) {
  using D = IngestCardDone;
  return json::record<D>("struct IngestCardDone", json::field<&D::root>("root"), json::field<&D::label>("label"),
                         json::field<&D::status>("status"), json::field<&D::errors>("errors"),
                         json::field<&D::backupFiles>("backupFiles"), json::field<&D::ejected>("ejected"),
                         json::field<&D::ejectError>("ejectError"));
}

// One copied photo's thumbnail as a data URL.
struct IngestThumb {
  std::string root;
  std::string rel;
  std::string name;
  std::string url;
  std::string path;
  std::uint64_t stars = 0;
  std::int64_t timeMs = 0;
};
constexpr auto json_record(const IngestThumb*) {
  using T = IngestThumb;
  return json::record<T>("struct IngestThumb", json::field<&T::root>("root"), json::field<&T::rel>("rel"),
                         json::field<&T::name>("name"), json::field<&T::url>("url"), json::field<&T::path>("path"),
                         json::field<&T::stars>("stars"), json::field<&T::timeMs>("timeMs"));
}

// "ingest-card" a card that arrived while cards open the dialog,
// "ingest-card-removed" one that went (its label empty).
using IngestEvents =
    EventList<EventDecl<"ingest-card", CardRef>, EventDecl<"ingest-card-removed", CardRef>,
              EventDecl<"ingest-progress", IngestProgress>, EventDecl<"ingest-error", OnCard<ingest::IngestFileError>>,
              EventDecl<"ingest-thumb", IngestThumb>, EventDecl<"ingest-card-done", IngestCardDone>,
              EventDecl<"ingest-done", IngestDoneSummary>>;

}  // namespace marlun::app
