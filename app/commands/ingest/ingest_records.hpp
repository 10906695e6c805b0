#pragma once
// The JSON forms of the engine's failed-file record and card copy status, as
// every ingest event and reply carries them.

#include <array>
#include <span>
#include <string_view>

#include "core/json/codec.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/engine/engine_state.hpp"
#include "ingest/segments/segments.hpp"

namespace marlun::ingest {

inline constexpr std::array<std::string_view, kIngestErrorCodeCount> kIngestErrorCodeNames = {
    "readCard",    "readFirstCopy",  "readDest",       "write",      "writeThread", "sizeChanged", "nameConflict",
    "cardChanged", "backupMismatch", "verifyMismatch", "verifyRead", "xmp",         "noFreeName",  "saveRecord",
    "destCount",   "destMissing",    "destOnCard",     "destSame",   "noSpace"};
constexpr std::span<const std::string_view> json_enum_names(const IngestErrorCode*) { return kIngestErrorCodeNames; }

inline constexpr std::array<std::string_view, 4> kCardCopyStateNames = {"new", "partial", "oneCopy", "safe"};
constexpr std::span<const std::string_view> json_enum_names(const CardCopyState*) { return kCardCopyStateNames; }

constexpr auto json_record(const IngestFileError*) {
  using E = IngestFileError;
  return json::record<E>("struct IngestFileError", json::field<&E::rel>("rel"), json::field<&E::code>("code"),
                         json::field<&E::detail>("detail"), json::field<&E::os>("os"),
                         json::field<&E::osText>("osText"));
}

constexpr auto json_record(const CardCopyStatus*) {
  using S = CardCopyStatus;
  return json::record<S>("struct CardCopyState", json::field<&S::state>("state"), json::field<&S::total>("total"),
                         json::field<&S::copied>("copied"), json::field<&S::safe>("safe"),
                         json::field<&S::missingBytes>("missingBytes"), json::field<&S::destOffline>("destOffline"),
                         json::field<&S::lastIngestMs>("lastIngestMs"), json::field<&S::lastShow>("lastShow"));
}

constexpr auto json_record(const SegmentDef*) {
  using D = SegmentDef;
  return json::record<D>("struct SegmentDef", json::field<&D::startMs>("startMs"), json::field<&D::name>("name"));
}

}  // namespace marlun::ingest
