#pragma once
// The byte side of uploads, shared by the drive and proofing clients: the
// request bodies the HTTP client pulls from (they stop a transfer the moment
// the job's cancel flag is up and report progress at a fixed cadence, never
// per read), a drive job's progress tally, and the worker loops that hand a
// job's files out one at a time to a few threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cloud/cloud_error.hpp"
#include "cloud/http/client.hpp"
#include "core/base/threads.hpp"

namespace marlun::cloud {

// A drive chunk reports at most once per this many bytes, and at its end.
inline constexpr std::uint64_t kDriveReportBytes = 256 * 1024;
// A proof upload likewise.
inline constexpr std::uint64_t kProofReportBytes = 64 * 1024;

// One chunk of a resumable drive upload. `hook` gets the file's bytes sent
// so far: the chunk's file offset plus what this reader has given. A retried
// chunk gets a new reader, whose first report restates the total.
class DriveChunkReader final : public http::BodyReader {
 public:
  DriveChunkReader(std::span<const std::uint8_t> chunk, std::uint64_t base, const std::atomic<bool>& cancel,
                   std::function<void(std::uint64_t)> hook)
      : chunk_(chunk), base_(base), cancel_(cancel), hook_(std::move(hook)) {}
  std::expected<std::size_t, http::HttpError> read(std::span<char> dest) override;

 private:
  std::span<const std::uint8_t> chunk_;
  std::uint64_t base_;
  const std::atomic<bool>& cancel_;
  std::function<void(std::uint64_t)> hook_;
  std::uint64_t position_ = 0;
  std::uint64_t last_reported_ = 0;
};

// One file sent to a proofing upload ticket. `progress` gets byte deltas,
// which add up to the file's length.
class ProofUploadReader final : public http::BodyReader {
 public:
  ProofUploadReader(std::span<const std::uint8_t> data, const std::atomic<bool>& cancel,
                    std::function<void(std::uint64_t)> progress)
      : data_(data), cancel_(cancel), progress_(std::move(progress)) {}
  std::expected<std::size_t, http::HttpError> read(std::span<char> dest) override;

 private:
  std::span<const std::uint8_t> data_;
  const std::atomic<bool>& cancel_;
  std::function<void(std::uint64_t)> progress_;
  std::uint64_t position_ = 0;
  std::uint64_t last_reported_ = 0;
};

enum class UploadEvent : std::uint8_t { None = 0, Done = 1, Failed = 2 };

// One report of a drive job's progress; valid during the callback only.
struct UploadProgress {
  const std::filesystem::path& path;
  std::uint64_t file_bytes;
  std::uint64_t file_size;
  std::uint64_t bytes_sent;
  std::uint64_t bytes_total;
  std::uint64_t done;
  std::uint64_t failed;
  std::uint64_t file_count;
  UploadEvent event;
};

using UploadProgressFn = std::function<void(const UploadProgress&)>;

// A drive job's progress, shared by its workers.
struct UploadTally {
  UploadTally(std::shared_ptr<const UploadProgressFn> progress, std::uint64_t bytes_total, std::size_t file_count)
      : progress(std::move(progress)), bytes_total(bytes_total), file_count(file_count), file_bytes(file_count, 0) {}

  const std::shared_ptr<const UploadProgressFn> progress;
  const std::uint64_t bytes_total;
  const std::uint64_t file_count;
  std::mutex mutex;
  std::vector<std::uint64_t> file_bytes;  // per file, never above its size
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
};

// Records a file's bytes (when given, capped at its size) and its event, and
// reports under the tally's lock, so reports never overlap and each sees one
// consistent state.
void report_upload_progress(UploadTally& tally, std::size_t index, const std::filesystem::path& path,
                            std::uint64_t file_size, UploadEvent event, std::optional<std::uint64_t> bytes);

// One drive job's files as its workers share them. `upload` sends file i and
// gives its drive id; the job fills everything before the workers start.
struct DriveWorkerContext {
  std::atomic<std::size_t> next{0};
  std::vector<std::filesystem::path> files;
  std::vector<std::uint64_t> sizes;  // as the job measured them; 0 when it could not
  const std::atomic<bool>* cancel = nullptr;
  UploadTally* tally = nullptr;
  std::function<CloudResult<std::string>(std::size_t index)> upload;
  std::mutex results_mutex;
  std::vector<std::optional<CloudResult<std::string>>> results;  // one per file
};

// Takes files until none is left; never fails itself.
void drive_upload_worker(DriveWorkerContext& context);
// Runs `count` workers on threads of `workers` and returns when all ended;
// a worker without a thread runs on the caller. Every file has a result then.
void spawn_drive_upload_workers(Workers& workers, std::size_t count, DriveWorkerContext& context);

// One proofing upload run: `upload` sends item i.
struct ProofWorkerContext {
  explicit ProofWorkerContext(std::size_t count) : slots(count) {}
  struct Slot {
    std::mutex mutex;
    std::optional<CloudResult<void>> result;
  };
  std::atomic<std::size_t> next{0};
  const std::atomic<bool>* cancel = nullptr;
  std::function<CloudResult<void>(std::size_t index)> upload;
  std::vector<Slot> slots;  // one per item
};

// Takes items until none is left; a failed item never stops the others.
void proof_upload_worker(ProofWorkerContext& context);

}  // namespace marlun::cloud
