/*
 * Looks up the proof state and the paired client for a command body and turns a failure into a
 * refusal; paired_proof asks proof_of first, because require_proof_pairing throws when the state
 * is not managed.
 */
#include "app/commands/proof/proof_frame.hpp"

#include "app/runtime/application.hpp"

namespace marlun::app {

CommandResult<Proof*> proof_of(CallContext& ctx) {
  Proof* proof = ctx.app().states().try_get<Proof>();
  if (proof == nullptr) return refuse(state_not_managed("proof", ctx.command()));
  return proof;
}

CommandResult<PairedProof> paired_proof(CallContext& ctx) {
  TRY(proof_of(ctx));
  auto paired = require_proof_pairing(ctx.app());
  if (!paired) return refuse(std::move(paired.error()));
  return std::move(*paired);
}

CommandResult<void> refuse_when_busy(Proof& proof) {
  if (busy_proof_album(proof)) return refuse("proof-busy");
  return {};
}

}  // namespace marlun::app
