#pragma once
// What the proof commands share around their bodies: the `Proof` state of
// the call's application and the paired client, each as a refusal when
// missing.

#include <string>

#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/side_states.hpp"

namespace marlun::app {

// "state not managed for field `proof` ..." before set-up registered it.
CommandResult<Proof*> proof_of(CallContext& ctx);
// "proof-not-paired", or the display text of a pairing that cannot be read.
CommandResult<PairedProof> paired_proof(CallContext& ctx);
// "proof-busy" while a publish job holds the slot.
CommandResult<void> refuse_when_busy(Proof& proof);

}  // namespace marlun::app
