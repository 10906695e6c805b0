#pragma once
// The final delivery's progress, once per batch of finished files.

#include "app/commands/finals/finals_records.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

using FinalEvents = EventList<EventDecl<"proof://final-progress", FinalProgress>>;

}  // namespace marlun::app
