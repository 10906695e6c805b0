#pragma once
// One ingest run: destination checks, planning, the copy engine, the card's
// copy status, reports and the history.

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ingest/card/card_scan.hpp"
#include "ingest/engine/engine.hpp"

namespace marlun::ingest {

std::vector<PlannedFile> plan_ingest_targets(const IngestJob& job, const std::map<std::string, FileRecord>& history,
                                             std::set<std::string>& reserved, FileOps& ops);

// The card of a job with its files, as the copy status and the reports judge it.
CardScan scan_of_job(const IngestJob& job);

// The history in the ingest folder, the card places' copy status, the
// reports in the show folders, the operating system's files, the engine's
// threads from `workers`.
IngestEnv default_ingest_env(Workers& workers, const std::filesystem::path& ingest_folder, CardPlaces places);

IngestOutcome run_ingest(const IngestJob& job, const std::filesystem::path& ingest_folder,
                         const std::atomic<bool>& cancel, const IngestEventSink& sink, const IngestEnv& env);

}  // namespace marlun::ingest
