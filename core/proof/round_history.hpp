#pragma once
// What the stored rounds of an album tell afterwards: the round history with
// the hearts and prints gained and dropped from round to round, the last
// apply report, the newest round's revision, and taking the client's stars
// over the studio's after a conflict.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/proof/apply_report.hpp"
#include "core/proof/round_sync.hpp"

namespace marlun {

// One round of the history. Named apart from the round summary of the
// check for new client activity (submissions.hpp), which is another record.
struct ProofRoundHistoryEntry {
  std::int64_t seq = 0;
  std::optional<std::string> clientName;
  std::int64_t submittedMs = 0;
  std::int64_t fetchedMs = 0;
  std::optional<std::int64_t> appliedMs;
  std::int64_t heartCount = 0;  // hearted photos; the service's pickedCount when none
  std::int64_t printCount = 0;
  std::int64_t notes = 0;
  std::string generalNote;
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> printsAdded;
  std::vector<std::string> printsRemoved;
  std::optional<std::string> digest;  // cleaned
  // Only "kind", "os", "browser", "city" and "country", cleaned texts: the
  // object comes from the client and goes on to the front end.
  std::optional<json::Value> device;
  friend bool operator==(const ProofRoundHistoryEntry&, const ProofRoundHistoryEntry&) = default;
};

constexpr auto json_record(const ProofRoundHistoryEntry*) {
  using R = ProofRoundHistoryEntry;
  using json::field;
  return json::record<R>(
      "struct ProofRoundHistoryEntry", field<&R::seq>("seq"), field<&R::clientName>("clientName"),
      field<&R::submittedMs>("submittedMs"), field<&R::fetchedMs>("fetchedMs"), field<&R::appliedMs>("appliedMs"),
      field<&R::heartCount>("heartCount"), field<&R::printCount>("printCount"), field<&R::notes>("notes"),
      field<&R::generalNote>("generalNote"), field<&R::added>("added"), field<&R::removed>("removed"),
      field<&R::printsAdded>("printsAdded"), field<&R::printsRemoved>("printsRemoved"), field<&R::digest>("digest"),
      field<&R::device>("device"));
}

// Photo id -> display name.
using ProofPhotoMap = std::map<std::string, std::string>;

// Names of `map` whose id `other` lacks (all without `other`), stably by
// lower-cased name, photo-id order among equals.
std::vector<std::string> names_absent_from(const ProofPhotoMap& map, const ProofPhotoMap* other);

// Newest first.
Result<std::vector<ProofRoundHistoryEntry>> list_proof_rounds(LibraryDb& db, std::int64_t album_id);
// The report of the newest applied round; none when it does not read.
Result<std::optional<ProofApplyReport>> load_last_proof_report(LibraryDb& db, std::int64_t album_id);
// "rev" of the newest stored round; 0 when none reads.
Result<std::int64_t> latest_round_rev(LibraryDb& db, std::int64_t album_id);

// Gives the client's stars of the latest applied round to the chosen photos'
// items and twins (all photos without a list), asking for their sidecars in
// the same transaction; the sidecars are written after it. The items whose
// rating changed, once per change, in photo order.
Result<std::vector<std::int64_t>> resolve_proof_conflicts(LibraryDb& db, std::int64_t album_id,
                                                          const std::optional<std::vector<std::int64_t>>& item_ids,
                                                          const ProofSidecarWriter& sidecars = {});

// Moves every album not yet marked to the heart tag, in one writer
// transaction, which also asks for the sidecars of the items whose tags
// changed; those items, ascending. An album whose settings text does not
// read is passed over with a warning and stays unmarked: rebuilding it would
// lose what it holds.
Result<std::vector<std::int64_t>> migrate_album_hearts(LibraryDb& db);
Result<std::vector<std::int64_t>> migrate_albums_to_heart_tag(db::Connection& c, std::int64_t now_ms);

}  // namespace marlun
