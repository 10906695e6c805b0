#pragma once
// An album's life on this device outside the round sync: made from chosen
// items and handed to the publish job, resumed, cancelled, published by
// hand, its print limit changed, deleted; the cover proposal for a new
// album; and the migration of hearts and smart folders.

#include <cstdint>
#include <optional>
#include <string>

#include "app/commands/proof/proof_command_records.hpp"
#include "app/runtime/command.hpp"
#include "core/database/library_db.hpp"

namespace marlun::app {

class XmpServices;

inline constexpr std::size_t kMaxCoverEntries = 5000;

// What the cover proposal knows of one item; 0 for an unknown side.
struct CoverCandidate {
  std::int64_t item_id = 0;
  std::int64_t rating = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// Stars first, then a landscape shape (best from 1.3 to 1.8), then up to 10
// for size (30 megapixels and more); none without both sides.
std::optional<std::int64_t> cover_score(const CoverCandidate& c);

// The album's smart-folder group; true when made now. A failure is logged
// and answers false.
bool create_album_smart_folders(LibraryDb& db, std::int64_t album_id);
// Hearts moved to each album's picked tag, with the sidecars of the changed
// items when XMP writing is on; true when items changed. Never fails: each
// failure is a diagnostic line.
bool move_heart_tag(LibraryDb& db, XmpServices* xmp);

CommandResult<std::int64_t> proof_create_album(CallContext& ctx, const ProofCreateAlbumArgs& args);
CommandResult<Null> proof_retry_failed(CallContext& ctx, const ProofAlbumIdArgs& args);
CommandResult<Null> proof_cancel(CallContext& ctx, const NoArgs& args);
// Null, or "proof-deleted-here-only" when the album's server is not the
// paired one and only the local album and its code went.
CommandResult<std::optional<std::string>> proof_delete_album(CallContext& ctx, const ProofAlbumIdArgs& args);
CommandResult<std::string> proof_publish(CallContext& ctx, const ProofPublishArgs& args);
CommandResult<std::int64_t> proof_set_print_limit(CallContext& ctx, const ProofPrintLimitArgs& args);
CommandResult<std::optional<std::int64_t>> proof_suggest_cover(CallContext& ctx, const ProofSuggestCoverArgs& args);
CommandResult<std::uint64_t> proof_migrate_hearts(CallContext& ctx, const NoArgs& args);

extern const CommandGroup kProofAlbumCommands;

}  // namespace marlun::app
