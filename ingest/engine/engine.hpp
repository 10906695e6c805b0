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
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ingest/engine/channel.hpp"
#include "ingest/engine/file_ops.hpp"
#include "ingest/engine/records.hpp"

namespace marlun::ingest {

using EventSink = std::function<void(const IngestEvent&)>;

// What a run needs besides its job: the file system seam and the card
// history, both replaceable by tests.
struct IngestEnv {
  FileOps* ops = &system_file_ops();
  std::function<CardRecord(const IngestJob&)> load_history;
  // Error text on failure.
  std::function<std::optional<std::string>(const CardRecord&)> save_history;
  std::function<CardCopyStatus(const IngestJob&, const CardRecord&)> copy_status;
  std::function<std::vector<std::filesystem::path>(const IngestJob&, const IngestOutcome&, const CardRecord&,
                                                   const std::vector<std::filesystem::path>& showDirs)>
      write_report;
};

struct EngineShared {
  const IngestJob* job = nullptr;
  const IngestEnv* env = nullptr;
  FileOps* ops = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  const EventSink* sink = nullptr;

  std::string partial_tag;
  std::size_t chunk_size = 4 << 20;

  std::atomic<std::uint64_t> bytes_done{0}, bytes_total{0}, files_done{0}, files_total{0};
  std::atomic<std::uint64_t> skipped{0}, copied{0}, backed_up{0};
  std::atomic<std::uint64_t> card_read_ns{0}, card_bytes{0}, handoff_wait_ns{0};
  std::atomic<std::uint64_t> dest_write_ns[2]{}, dest_bytes[2]{};
  std::atomic<std::uint64_t> verify_pending{0};
  std::atomic<bool> card_gone{false}, backup_phase{false};

  std::mutex current_mutex;
  std::optional<std::string> current;

  std::mutex errors_mutex;
  std::vector<IngestFileError> errors;

  std::mutex files_mutex;
  CardRecord record;

  std::mutex reserved_mutex;
  std::unordered_set<std::string> reserved;

  std::mutex verify_mutex;
  std::vector<std::shared_ptr<Channel<VerifyJob>>> verify_senders;

  std::mutex backup_mutex;
  std::vector<BackupJob> backup_queue;

  // Folders that received a committed file since the last history save;
  // each is flushed before a save records what lies in it.
  std::mutex dirty_mutex;
  std::set<std::filesystem::path> dirty_folders;
  // One history save at a time: checkpoints, the card-done snapshot and the
  // final save write the same file.
  std::mutex save_mutex;
};

std::string hash_text(std::uint64_t value);
std::string reserved_key(const std::filesystem::path& path);

IngestFileError file_error_from_io(IngestErrorCode code, const std::optional<std::filesystem::path>& path, int err);
void record_file_error(EngineShared& shared, const std::string& rel, IngestFileError error);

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

CopyOutcome copy_file_to_destination(EngineShared& shared, const std::filesystem::path& source,
                                     const PlannedFile& file, std::vector<PlannedDest>& dests);

void queue_backup_copy(EngineShared& shared, const PlannedFile& file, const std::string& hash);
void report_file_copied(EngineShared& shared, const PlannedFile& file, const std::string& hash, bool skipped);

void run_verify_worker(EngineShared& shared, Channel<VerifyJob>& jobs);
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
                       std::vector<std::shared_ptr<Channel<VerifyJob>>> verify_receivers, std::uint64_t copies,
                       std::chrono::steady_clock::time_point started, std::optional<std::int64_t>& cardDoneMs);

std::int64_t wall_clock_ms();

}  // namespace marlun::ingest
