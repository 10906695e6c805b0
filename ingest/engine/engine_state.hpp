#pragma once
// What every thread of an ingest run shares: the run's counters and lists,
// the events it tells the application, its failures as values and its result.
// Each guarded list has a mutex of its own; events go out with none held.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/engine/card_history.hpp"
#include "ingest/engine/file_ops.hpp"
#include "ingest/engine/job.hpp"

namespace marlun::ingest {

struct IngestEnv;

// ---- failures ----

enum class IngestErrorCode : std::uint8_t {
  ReadCard,
  ReadFirstCopy,
  ReadDest,
  Write,
  WriteThread,
  SizeChanged,
  NameConflict,
  CardChanged,
  BackupMismatch,
  VerifyMismatch,
  VerifyRead,
  Xmp,
  NoFreeName,
  SaveRecord,
  DestCount,
  DestMissing,
  DestOnCard,
  DestSame,
  NoSpace,
};
inline constexpr std::size_t kIngestErrorCodeCount = 19;

// "readCard", ..., "noSpace".
std::string_view ingest_error_code_name(IngestErrorCode code);

struct IngestFileError {
  std::string rel;  // empty for an error of the whole run
  IngestErrorCode code = IngestErrorCode::ReadCard;
  std::string detail;
  std::optional<std::string> os;      // "notFound", "denied", "readOnly", "full"
  std::optional<std::string> osText;  // the system's message
  friend bool operator==(const IngestFileError&, const IngestFileError&) = default;
};

// The short name of an I/O failure's kind, absent for kinds without one.
std::optional<std::string> io_error_kind_name(const IoError& error);

// rel empty, detail the path's text (empty without a path), os and osText from the error.
IngestFileError file_error_from_io(IngestErrorCode code, const std::optional<std::filesystem::path>& path,
                                   const IoError& error);

// ---- hashes ----

// XXH3-64 as exactly 16 lower-case hex digits.
std::string hash_text(std::uint64_t hash);
// hash_text of XXH3-64 (seed 0) over the bytes.
std::string hash_text_of(std::string_view bytes);

// ---- jobs between threads ----

struct VerifyJob {
  std::string rel;
  std::filesystem::path dest;
  std::string expectedHash;
  std::uint64_t destIndex = 0;
};

// An unbounded channel with several sending ends: receive() waits, and gives
// nothing once every sender is closed and the queue is empty.
class VerifyChannel {
 public:
  explicit VerifyChannel(std::size_t senders = 1) : senders_(senders) {}
  void send(VerifyJob job);
  void close_sender();
  std::optional<VerifyJob> receive();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<VerifyJob> queue_;
  std::size_t senders_;
};

struct BackupJob {
  std::string rel;
  std::uint64_t size = 0;
  std::int64_t mtimeMs = 0;
  std::int64_t capturedMs = 0;
  std::int64_t correctedMs = 0;
  bool readOnly = false;
  CardFileKind kind = CardFileKind::Photo;
  bool priority = false;
  bool primary = false;
  std::filesystem::path firstCopy;  // the source of the second copy
  std::string cardHash;
  PlannedDest dest;  // the deferred entry
  std::optional<std::filesystem::path> sidecar;
  std::uint8_t stars = 0;
};

// ---- events ----

enum class IngestPhase : std::uint8_t { Card, Backup };

struct SlowWarning {
  enum class Kind : std::uint8_t { Usb2, Card, Dest };
  Kind kind = Kind::Card;
  std::uint32_t link_mbps = 0;  // usb2
  double mbps = 0;              // card, dest
  std::uint8_t index = 0;       // dest
  friend bool operator==(const SlowWarning&, const SlowWarning&) = default;
};

struct Progress {
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t skipped = 0;
  std::uint64_t errors = 0;
  double mbps = 0;
  std::optional<double> etaS;
  std::optional<std::string> current;
  std::optional<SlowWarning> slow;
  std::uint64_t verifyPending = 0;
  IngestPhase phase = IngestPhase::Card;
};

struct FileCopied {
  std::string rel;
  std::vector<std::filesystem::path> dests;
  std::string hash;
  std::int64_t correctedMs = 0;
  bool skipped = false;
  bool primary = false;
  CardFileKind kind = CardFileKind::Photo;
  std::uint8_t stars = 0;
};

struct FileError {
  IngestFileError error;
};

struct CardDone {
  CardCopyStatus status;
  std::uint64_t errors = 0;
  std::uint64_t backupFiles = 0;
};

using IngestEvent = std::variant<Progress, FileCopied, FileError, CardDone>;

// Called on the thread that produced the event, from several threads at
// once, never under a lock of EngineShared; it never fails towards the engine.
using IngestEventSink = std::function<void(const IngestEvent&)>;

// ---- the run's result ----

struct IngestOutcome {
  bool cancelled = false;
  bool cardRemoved = false;
  std::optional<IngestFileError> fatal;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::vector<IngestFileError> errors;
  std::uint64_t bytesCopied = 0;
  std::uint64_t elapsedMs = 0;
  double mbps = 0;
  CardCopyStatus status;
  std::vector<std::filesystem::path> showDirs;
  std::vector<std::filesystem::path> reports;
  std::int64_t startedMs = 0;
  std::int64_t finishedMs = 0;
  std::optional<std::int64_t> cardDoneMs;
  std::uint64_t backedUp = 0;
};

// ---- shared state ----

struct EngineShared {
  EngineShared(const IngestJob& job, const std::atomic<bool>& cancel, IngestEventSink sink, CardRecord record,
               std::filesystem::path ingest_dir)
      : job(job),
        cancel(cancel),
        sink(std::move(sink)),
        ingest_dir(std::move(ingest_dir)),
        file_map(std::move(record)) {}
  EngineShared(const EngineShared&) = delete;
  EngineShared& operator=(const EngineShared&) = delete;

  std::string partial_tag;
  std::uint64_t chunk_size = kDefaultChunkSize;
  const IngestJob& job;
  const std::atomic<bool>& cancel;
  std::atomic<bool> card_gone{false};
  std::atomic<bool> backup_phase{false};
  IngestEventSink sink;
  std::filesystem::path ingest_dir;

  // The current pass.
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
  std::atomic<std::uint64_t> files_total{0};
  // The whole run.
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> copied{0};
  std::atomic<std::uint64_t> backed_up{0};
  std::atomic<std::uint64_t> card_read_ns{0};
  std::atomic<std::uint64_t> card_bytes_read{0};
  std::atomic<std::uint64_t> handoff_wait_ns{0};
  std::atomic<std::uint64_t> write_ns[2]{};
  std::atomic<std::uint64_t> bytes_written[2]{};
  std::atomic<std::uint64_t> verify_pending{0};

  std::mutex current_mutex;
  std::optional<std::string> current_file;

  std::mutex error_mutex;
  std::vector<IngestFileError> errors;

  std::mutex file_map_mutex;
  CardRecord file_map;

  std::mutex reserved_mutex;
  std::set<std::string> reserved_names;  // full target paths, lower-cased

  std::mutex verify_mutex;
  std::vector<std::shared_ptr<VerifyChannel>> verify_senders;  // one per destination

  std::mutex backup_mutex;
  std::vector<BackupJob> backup_queue;

  // Checkpoints of the history take turns: the reporter's and the engine's
  // would otherwise write the same temporary file at once. Taken before, and
  // never under, the file-map mutex.
  std::mutex save_mutex;

  // Read buffers of chunk_size bytes that a finished file gave back, for
  // the next one: as many as were ever in flight at once.
  std::mutex spare_mutex;
  std::vector<std::unique_ptr<std::byte[]>> spare_chunks;

  // Every file operation of the run; tests put a failing disk here.
  FileOps* ops = &system_file_ops();
  const IngestEnv* env = nullptr;
  // Folders that received a committed file since the last history save;
  // each is flushed before a save records what lies in it.
  std::mutex dirty_mutex;
  std::set<std::filesystem::path> dirty_folders;

  void send(const IngestEvent& event) const {
    if (sink) sink(event);
  }
};

// Sets rel, appends the error under the error mutex, then sends FileError.
void record_file_error(EngineShared& shared, std::string_view rel, IngestFileError error);

// The length of the error list.
std::uint64_t error_count(EngineShared& shared);

// A snapshot of the history taken under the file-map mutex and saved after
// it, one save at a time per run; a failure is given back for the caller to ignore.
std::expected<void, IoError> checkpoint_card_history(EngineShared& shared);

}  // namespace marlun::ingest
