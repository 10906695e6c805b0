#pragma once
// This device's account with the proofing service: the status the
// preferences show, pairing by invite code and unpairing; the status starts
// the account refresh and sends "proof-account-changed" from it.

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/proof/proof_command_records.hpp"
#include "app/runtime/command.hpp"
#include "cloud/cloud_error.hpp"

namespace marlun::app {

class Application;

// The server a library without its own setting shows.
inline constexpr std::string_view kDefaultProofServerUrl = "https://proof.marlun.studio";

// "Marlun Studio – " and HOST when set and valid text, else the host name;
// "Marlun Studio" when that is blank or neither is there. A blank HOST does
// not fall through to the host name.
std::string default_device_name(const std::optional<std::string>& host_env,
                                const std::optional<std::string>& host_name);

// The text a refused pairing answers: the service's invite codes first, then
// its 429 and 400, else the error's display text. Each code is logged.
std::string map_pair_error(const cloud::CloudError& error);

CommandResult<ProofStatusReply> proof_status(CallContext& ctx, const NoArgs& args);
CommandResult<ProofPairingSummary> proof_pair_invite(CallContext& ctx, const ProofPairInviteArgs& args);
CommandResult<bool> proof_unpair(CallContext& ctx, const NoArgs& args);

extern const CommandGroup kProofAccountCommands;

}  // namespace marlun::app
