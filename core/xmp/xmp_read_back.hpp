#pragma once
// One item's XMP record taken into the library, by the rules the sidecar
// sync and the sidecar writer share.
//
// What the library last took in of the item's XMP (xmp_taken: what the
// sidecar said, and what the library held of it then) is the common
// ground: a value the record changed since comes in, a value the library
// changed since stays, a value both changed apart is a conflict that the
// library's edit wins and that is named, and keywords are compared one by
// one, so a keyword added elsewhere stays beside a tag the library renamed.
// Times never decide where that ground is known. Without it (an item synced
// by an older build), the edits the library still has to write keep their
// values and everything else comes in; an item with none waiting has a
// ground made up from its event log, and only a value whose edit does not
// say what it changed from is judged by time.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/tags.hpp"
#include "core/json/codec.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_scan.hpp"
#include "core/xmp/xmp_taken.hpp"

namespace marlun {

// A value changed both in the library and elsewhere since the last read,
// which the library's edit won.
struct XmpConflict {
  std::int64_t item_id = 0;
  std::string name;   // the photo's file name
  std::string field;  // "rating", "label" or "keywords"
  std::string kept;   // the library's value, which the item keeps
  std::string other;  // the sidecar's, which was not taken
  friend bool operator==(const XmpConflict&, const XmpConflict&) = default;
};
constexpr auto json_record(const XmpConflict*) {
  using C = XmpConflict;
  return json::record<C>("struct XmpConflict", json::field<&C::item_id>("itemId"), json::field<&C::name>("name"),
                         json::field<&C::field>("field"), json::field<&C::kept>("kept"),
                         json::field<&C::other>("other"));
}

// The newest library edit of each value of an item whose sidecar the library
// has yet to write.
struct UnwrittenEdits {
  std::optional<std::int64_t> rating, label, tags;
  // Taken after the newest edit that the sidecar's text is known to hold;
  // otherwise they are the edits since the item's last sync by their times.
  bool since_write = false;
};

// The item's edits still to be written, when it waits for its sidecar: any
// actor's but the read-back's own, since what the read-back took in came
// from a sidecar already.
Result<std::optional<UnwrittenEdits>> load_unwritten_edits(db::Connection& c, std::int64_t item_id);

// The library's tags, read once per transaction and only when a change needs them.
struct ReadBackTags {
  std::optional<TagNameMap> map;
  Result<TagNameMap*> get(db::Connection& c);
};

// What the library knows of an item's XMP, read in one look: the ground,
// its own texts and what the one being written says, and whether the item
// waits for its sidecar.
struct XmpKnown {
  std::optional<XmpTaken> taken;
  OwnSidecarTexts own;
  std::optional<XmpSays> writing;
  bool pending = false;
};
Result<XmpKnown> load_xmp_known(db::Connection& c, std::int64_t item_id);

// One record to take in, with what the library knows of the item's XMP.
struct ReadBackInput {
  const XmpScanItem* item = nullptr;  // its values now; name and mtime_ms too
  const XmpRecord* record = nullptr;
  const XmpSays* theirs = nullptr;  // says_of_record of it
  std::int64_t record_ms = 0;
  std::optional<XmpTaken> taken;   // what the last read or write took in
  std::optional<XmpSays> writing;  // what a write whose end was never recorded put in place
  bool pending = false;            // the item waits for its sidecar
};

struct ReadBackOutcome {
  bool read = false;        // the record changed the item's rating, label or tags
  bool conflict = false;    // a value changed on both sides
  bool write_back = false;  // the sidecar is behind the library and is written again
  std::vector<XmpConflict> conflicts;
  // The ground for the next read: the record (what it leaves out as the old
  // ground had it), and the library's values where they now agree with it
  // (elsewhere the library's side of the old ground, so that its edits not
  // yet in the sidecar stay edits).
  XmpSays ground_sidecar;
  XmpSays ground_library;
};

// Inside the caller's write transaction on `c`: the record's changes
// applied to the item as the actor "xmp". The caller then records what was
// taken in (store_xmp_taken with ground_sidecar and ground_library).
Result<ReadBackOutcome> read_back_record(LibraryDb& db, db::Connection& c, ReadBackTags& tags, const ReadBackInput& in);

// Whether the record differs from what the item holds now: the library's
// own text that the library has changed since is behind it.
Result<bool> record_differs(db::Connection& c, const XmpScanItem& item, const XmpRecord& record);

}  // namespace marlun
