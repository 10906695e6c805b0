#pragma once
// The events of the proof jobs. "proof://done" carries the album's access
// code, so only the main window's page hears it.

#include "app/commands/proof/progress.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

using ProofEvents =
    EventList<EventDecl<"proof://progress", ProofProgress>, EventDecl<"proof://done", ProofDone, EventTo::MainWindow>,
              EventDecl<"proof-albums-changed", json::Null>,
              // After pairing, unpairing, or a new studio name; the page asks again.
              EventDecl<"proof-account-changed", json::Null>>;

}  // namespace marlun::app
