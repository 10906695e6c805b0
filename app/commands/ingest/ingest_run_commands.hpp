/*
 * Declares the argument and reply records of the run commands with their JSON forms. A root
 * reported in the running list is what a caller sends back to cancel that run, since the running
 * jobs are looked up by it.
 */
#pragma once
// The commands that start, follow and stop ingest runs: `ingest_start`,
// `ingest_state` (the running jobs and each card's last summary) and
// `ingest_cancel` (sets the run's cancel flag).

#include <string>
#include <vector>

#include "app/commands/ingest/ingest_start.hpp"
#include "app/commands/ingest/ingest_summary.hpp"
#include "app/runtime/command.hpp"

namespace marlun::app {

struct RunningIngestView {
  std::string root;
  std::string label;
  std::string show;
  std::vector<std::string> dests;
};
// The record carries the name RunningIngest, without the "View" of the C++ type.
constexpr auto json_record(const RunningIngestView*) {
  using R = RunningIngestView;
  return json::record<R>("struct RunningIngest", json::field<&R::root>("root"), json::field<&R::label>("label"),
                         json::field<&R::show>("show"), json::field<&R::dests>("dests"));
}

struct IngestStateReply {
  std::vector<RunningIngestView> running;
  std::vector<IngestDoneSummary> lastDone;
};
constexpr auto json_record(const IngestStateReply*) {
  using R = IngestStateReply;
  return json::record<R>("struct IngestStateReply", json::field<&R::running>("running"),
                         json::field<&R::lastDone>("lastDone"));
}

struct IngestCancelArgs {
  std::string root;
};
constexpr auto json_record(const IngestCancelArgs*) {
  using A = IngestCancelArgs;
  // The root is decoded with read_path, not as a plain string, and must then equal the key of the
  // running job exactly, or nothing is cancelled.
  return json::record<A>("struct IngestCancelArgs", json::field<&A::root, json::read_path>("root"));
}

CommandResult<IngestStateReply> ingest_state(CallContext& ctx, const NoArgs& args);
CommandResult<Null> ingest_cancel(CallContext& ctx, const IngestCancelArgs& args);

extern const CommandGroup kIngestRunCommands;

}  // namespace marlun::app
