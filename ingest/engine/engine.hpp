#pragma once
// The copy engine of an ingest run: per-file copy through partial files,
// destination writers, read-back verification, the copy and backup workers,
// the progress reporter and the pipeline that runs them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/threads.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/card/card_scan.hpp"
#include "ingest/engine/card_history.hpp"
#include "ingest/engine/engine_state.hpp"
#include "ingest/engine/file_ops.hpp"
#include "ingest/engine/job.hpp"

namespace marlun::ingest {

// What a run needs besides its job: the file system seam, the card places,
// the card history, the copy status and the reports; tests replace any of them.
struct IngestEnv {
  FileOps* ops = &system_file_ops();
  // Where the engine's threads come from (copy, verify, backup, progress and
  // destination writers); a run needs it.
  Workers* workers = nullptr;
  // Where cards are mounted: a card whose mount went away can leave an empty
  // folder behind that still stats, so a failed read asks these too.
  CardPlaces places;
  std::function<CardRecord(const IngestJob&)> load_history;
  // The error's text on failure.
  std::function<std::optional<std::string>(const CardRecord&)> save_history;
  std::function<CardCopyStatus(const IngestJob&, const CardRecord&)> copy_status;
  std::function<std::vector<std::filesystem::path>(const IngestJob&, const IngestOutcome&, const CardRecord&)>
      write_report;
};

// An ingest error from an errno.
inline IngestFileError os_error(IngestErrorCode code, const std::optional<std::filesystem::path>& path, int err) {
  return file_error_from_io(code, path, IoError::from_errno(err));
}

// The text key of a target in the reserved-name set.
std::string reserved_key(const std::filesystem::path& path);

std::filesystem::path partial_file_name(std::string_view tag, const std::filesystem::path& target);
std::filesystem::path next_conflict_name(EngineShared& shared, const std::filesystem::path& target);
std::optional<IngestFileError> commit_partial_file(EngineShared& shared, PlannedDest& dest);

struct Copied {
  std::string hash;
};
struct Differs {};
struct Cancelled {};
struct Failed {
  IngestFileError error;
};
using CopyOutcome = std::variant<Copied, Differs, Cancelled, Failed>;

CopyOutcome copy_file_to_destination(EngineShared& shared, const std::filesystem::path& source, const PlannedFile& file,
                                     std::vector<PlannedDest>& dests);

void queue_backup_copy(EngineShared& shared, const PlannedFile& file, const std::string& hash);
void report_file_copied(EngineShared& shared, const PlannedFile& file, const std::string& hash, bool skipped);

void run_verify_worker(EngineShared& shared, VerifyChannel& jobs);
void run_copy_worker(EngineShared& shared, std::atomic<std::size_t>& next, const std::vector<PlannedFile>& files);
void run_backup_worker(EngineShared& shared, std::atomic<std::size_t>& next, const std::vector<BackupJob>& jobs);

struct ReporterInput {
  std::uint64_t copy_threads = 1;
  std::chrono::steady_clock::time_point started;
};
void run_progress_reporter(EngineShared& shared, const std::atomic<bool>& done, ReporterInput input);

// Flushes the folders of committed copies, then saves the history: a record
// must never name a file whose directory entry a power cut could still undo.
std::optional<std::string> save_history_durably(EngineShared& shared, const CardRecord& snapshot);

void run_ingest_engine(EngineShared& shared, const std::vector<PlannedFile>& files,
                       std::vector<std::shared_ptr<VerifyChannel>> verify_receivers, std::uint64_t copies,
                       std::chrono::steady_clock::time_point started, std::optional<std::int64_t>& cardDoneMs);

}  // namespace marlun::ingest
