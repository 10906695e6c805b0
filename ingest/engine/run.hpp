#pragma once
// One ingest run: destination checks, planning, the copy engine, the card's
// copy status, reports and the history.

#include <atomic>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "ingest/engine/engine.hpp"

namespace marlun::ingest {

// What a group's names are rendered from.
struct GroupNaming {
  std::string show;
  std::string client;
  std::string card;
  std::string camera;
  std::string original;
  std::string segment;
  std::uint32_t segment_number = 0;
  std::int64_t capturedMs = 0;
  std::int64_t show_date_ms = 0;
  std::uint64_t sequence = 0;
};
// The folder path below a destination and the base name of a group.
struct GroupNames {
  std::string folder;
  std::string base;
};
using GroupNamer = std::function<GroupNames(const IngestJob&, const GroupNaming&)>;

std::vector<PlannedFile> plan_ingest_targets(const IngestJob& job, const std::map<std::string, FileRecord>& history,
                                             std::unordered_set<std::string>& reserved, FileOps& ops,
                                             const GroupNamer& namer);

IngestOutcome run_ingest(const IngestJob& job, const std::filesystem::path& ingest_folder,
                         const std::atomic<bool>& cancel, const EventSink& sink, const IngestEnv& env,
                         const GroupNamer& namer);

}  // namespace marlun::ingest
