/*
 * Answers which ingest runs are going and how earlier ones ended, and asks a run to stop. Both
 * commands work on the shared IngestState under its locks, and the table at the end registers them
 * together with ingest_start.
 */
#include "app/commands/ingest/ingest_run_commands.hpp"

#include "app/commands/ingest/ingest_state.hpp"

namespace marlun::app {

CommandResult<IngestStateReply> ingest_state(CallContext& ctx, const NoArgs&) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  IngestStateReply reply;
  // Both lists from one moment: the done lock is taken inside the running one.
  state->running_jobs.with([&](auto& running) {
    // The reply gets its own copies, so it can be used after both locks are released.
    for (const auto& [root, job] : running) reply.running.push_back({job.root, job.label, job.show, job.dests});
    state->last_done.with([&](auto& done) {
      for (const auto& [root, summary] : done) reply.lastDone.push_back(summary);
    });
  });
  return reply;
}

CommandResult<Null> ingest_cancel(CallContext& ctx, const IngestCancelArgs& args) {
  IngestState* state = TRY(ingest_state_of(ctx.app()));
  state->running_jobs.with([&](auto& running) {
    // A root without a running job is not an error, and the reply does not wait for the run to
    // stop.
    if (auto it = running.find(args.root); it != running.end() && it->second.cancel) it->second.cancel->store(true);
  });
  return Null{};
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kIngestRunUnits[] = {
    COMMAND(ingest_cancel, Body::InTask, Lib::Ignored),
    COMMAND(ingest_start, Body::BlockingPool, Lib::Ignored),
    COMMAND(ingest_state, Body::InTask, Lib::Ignored),
};

}  // namespace

const CommandGroup kIngestRunCommands{CommandOwner::Ingest, kIngestRunUnits};

}  // namespace marlun::app
