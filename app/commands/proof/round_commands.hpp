#pragma once
// The proof album list, the clients' results rounds with their history,
// report and conflicts, the check for new client activity, the clients'
// notes and regions, and the trim of hearts down to the package.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/proof/round_records.hpp"
#include "app/runtime/command.hpp"
#include "core/proof/round_history.hpp"

namespace marlun::app {

CommandResult<std::vector<ProofAlbumListEntry>> proof_albums(CallContext& ctx, const ProofAlbumsArgs& args);
CommandResult<ProofUpdateReply> proof_update(CallContext& ctx, const ProofLibAlbumArgs& args);
CommandResult<std::vector<ProofRoundHistoryEntry>> proof_history(CallContext& ctx, const ProofAlbumArgs& args);
CommandResult<std::optional<ProofApplyReport>> proof_last_report(CallContext& ctx, const ProofAlbumArgs& args);
CommandResult<std::vector<std::int64_t>> proof_resolve_conflicts(CallContext& ctx, const ResolveConflictsArgs& args);
CommandResult<std::vector<NewActivity>> proof_check_new(CallContext& ctx, const NoArgs& args);
CommandResult<std::vector<std::int64_t>> proof_noted_items(CallContext& ctx, const NoArgs& args);
CommandResult<ItemProofNotes> proof_item_notes(CallContext& ctx, const ProofItemArgs& args);
CommandResult<std::vector<ItemProofRegion>> proof_regions(CallContext& ctx, const ProofItemArgs& args);
CommandResult<std::vector<std::int64_t>> proof_album_items(CallContext& ctx, const ProofAlbumArgs& args);
CommandResult<TrimPreview> proof_trim_preview(CallContext& ctx, const ProofLibAlbumArgs& args);
CommandResult<std::uint64_t> proof_trim_apply(CallContext& ctx, const TrimApplyArgs& args);
CommandResult<std::uint64_t> proof_trim_undo(CallContext& ctx, const ProofLibAlbumArgs& args);

extern const CommandGroup kProofRoundCommands;

}  // namespace marlun::app
