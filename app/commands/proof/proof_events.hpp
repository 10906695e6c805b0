#pragma once
// The events of the proof jobs. "proof://done" carries the album's access
// code, so only the main window's page hears it.

#include "app/commands/proof/progress.hpp"
#include "app/commands/proof/proof_command_records.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

using ProofEvents =
    EventList<EventDecl<"proof://progress", ProofProgress>, EventDecl<"proof://done", ProofDone, EventTo::MainWindow>,
              EventDecl<"proof-albums-changed", json::Null>,
              // After pairing, unpairing, or a new studio name; the page asks again.
              EventDecl<"proof-account-changed", json::Null>,
              // A Drive delivery kept for the service, sent, or refused again; the board asks again.
              EventDecl<"proof-delivery-changed", ProofDeliveryChanged>>;

}  // namespace marlun::app
