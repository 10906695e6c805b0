#pragma once
// The JSON forms of the engine's records that ingest events and replies
// carry: a failed file, how safe a card's files are, and why a copy is slow.

#include <array>
#include <span>
#include <string_view>

#include "core/json/codec.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/engine/engine_state.hpp"

// {"kind": "usb2", "link_mbps": ...}, {"kind": "card", "mbps": ...} or
// {"kind": "dest", "index": ..., "mbps": ...}.
template <>
struct marlun::json::Codec<marlun::ingest::SlowWarning> {
  static Decoded<ingest::SlowWarning> read(const Value& v, const Source& s);
  static void write(Writer& w, const ingest::SlowWarning& slow);
  static std::string ts(TsTypes& t);
};

namespace marlun::ingest {

inline constexpr std::array<std::string_view, 19> kIngestErrorCodeNames = {
    "readCard",    "readFirstCopy",  "readDest",       "write",      "writeThread", "sizeChanged", "nameConflict",
    "cardChanged", "backupMismatch", "verifyMismatch", "verifyRead", "xmp",         "noFreeName",  "saveRecord",
    "destCount",   "destMissing",    "destOnCard",     "destSame",   "noSpace"};
constexpr std::span<const std::string_view> json_enum_names(const IngestErrorCode*) { return kIngestErrorCodeNames; }

inline constexpr std::array<std::string_view, 4> kCardCopyStateNames = {"new", "partial", "oneCopy", "safe"};
constexpr std::span<const std::string_view> json_enum_names(const CardCopyState*) { return kCardCopyStateNames; }

inline constexpr std::array<std::string_view, 5> kCardBusNames = {"sd", "cfExpress", "usb", "internal", "unknown"};
constexpr std::span<const std::string_view> json_enum_names(const CardBus*) { return kCardBusNames; }

inline constexpr std::array<std::string_view, 2> kIngestPhaseNames = {"card", "backup"};
constexpr std::span<const std::string_view> json_enum_names(const IngestPhase*) { return kIngestPhaseNames; }

constexpr auto json_record(const IngestFileError*) {
  using R = IngestFileError;
  return json::record<R>("struct IngestFileError", json::field<&R::rel>("rel"), json::field<&R::code>("code"),
                         json::field<&R::detail>("detail"), json::field<&R::os>("os"),
                         json::field<&R::osText>("osText"));
}

// Written as the value of a "status" key; the front end calls it CardCopyState.
constexpr auto json_record(const CardCopyStatus*) {
  using R = CardCopyStatus;
  return json::record<R>("struct CardCopyState", json::field<&R::state>("state"), json::field<&R::total>("total"),
                         json::field<&R::copied>("copied"), json::field<&R::safe>("safe"),
                         json::field<&R::twoCopies>("twoCopies"), json::field<&R::missingBytes>("missingBytes"),
                         json::field<&R::destOffline>("destOffline"), json::field<&R::unreadable>("unreadable"),
                         json::field<&R::lastIngestMs>("lastIngestMs"), json::field<&R::lastShow>("lastShow"));
}

}  // namespace marlun::ingest
