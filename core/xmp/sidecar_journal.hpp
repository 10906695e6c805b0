#pragma once
// The library's memory of its own sidecar writes, kept beside the items:
// - which text it has put in place for an item, or is about to (by hash), so
//   that a sidecar the library wrote is never read back as an edit made
//   elsewhere, even when the process died between the rename and recording
//   the sidecar's time;
// - which items still wait for their sidecar, so that edits acknowledged
//   before a kill, and writes that failed (a full disk), are written later.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// XXH3-64 of a sidecar's text, as SQLite stores it.
std::int64_t sidecar_text_hash(std::string_view text);

// The texts of one item's sidecar that are the library's own: the one last
// known in place, and the one a write is putting there.
struct OwnSidecarTexts {
  std::optional<std::int64_t> on_disk;
  std::optional<std::int64_t> writing;
  bool holds(std::int64_t hash) const { return on_disk == hash || writing == hash; }
};

// The item's, inside the caller's transaction, with what the text being
// written says (encode_says): a kill after its rename leaves that write
// unconfirmed, and a save elsewhere on top of it is read against it.
struct OwnSidecarWrites {
  OwnSidecarTexts texts;
  std::optional<std::string> writing_says;
};
Result<OwnSidecarWrites> load_own_sidecar_writes(db::Connection& c, std::int64_t item_id);

// The read-back has met a text that is neither: whatever the write being
// made was, the sidecar on disk is what it took in now.
Status forget_unconfirmed_write(db::Connection& c, std::int64_t item_id);

// The read-back found the library's own text in place: it is the one on disk now.
Status note_own_sidecar_in_place(db::Connection& c, std::int64_t item_id, std::int64_t hash);

// Asks for the items' sidecars to be written, in transactions of its own and
// whatever the switch says: an item asked for again moves to the end. What
// the writer read before an ask never settles it. An edit asks inside its
// own transaction instead (ask_for_sidecars, core/database/sidecar_asks.hpp).
Status mark_xmp_pending(LibraryDb& db, std::span<const std::int64_t> ids);

// Every item still waiting, in the order asked.
Result<std::vector<std::int64_t>> list_xmp_pending(LibraryDb& db);

// The source folders that hold an item still waiting, by id, with their paths.
Result<std::vector<std::pair<std::int64_t, std::string>>> list_xmp_pending_folders(LibraryDb& db);

}  // namespace marlun
