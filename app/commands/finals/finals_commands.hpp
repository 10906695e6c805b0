#pragma once
// The final review screen's commands: the client's verdicts, the review log,
// the image the client saw for an old version, reopening an approved review,
// and the album's message thread. Each talks to the proofing service for one
// album and keeps nothing but the verdicts copied into the finals store.

#include <optional>
#include <string>
#include <vector>

#include "app/commands/finals/finals_records.hpp"
#include "app/runtime/command.hpp"

namespace marlun::app {

CommandResult<std::optional<StudioFinalView>> proof_final_get(CallContext& ctx, const FinalAlbumArgs& args);
CommandResult<json::Null> proof_final_reopen(CallContext& ctx, const FinalAlbumArgs& args);
CommandResult<std::vector<FinalLogEntry>> proof_final_log(CallContext& ctx, const FinalAlbumArgs& args);
// The JPEG exactly as the service sent it, at most 4 MiB.
CommandResult<BytesReply> proof_final_evidence(CallContext& ctx, const FinalEvidenceArgs& args);

CommandResult<proof::MessageList> proof_messages(CallContext& ctx, const FinalAlbumArgs& args);
CommandResult<proof::Message> proof_post_message(CallContext& ctx, const PostMessageArgs& args);
CommandResult<json::Null> proof_mark_read(CallContext& ctx, const MarkReadArgs& args);

extern const CommandGroup kProofFinalCommands;

}  // namespace marlun::app
