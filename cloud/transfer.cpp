/*
 * Feeds upload bodies to the HTTP client piece by piece and runs the loops that hand a job's files
 * to threads. Both readers copy through one helper and differ in what they report: a running file
 * total for a drive chunk, a delta for a proof upload. Workers draw indexes from the context's
 * atomic counter, so no index is handed out twice, and store the outcome in the slot of that
 * index. Drive outcomes also go through the tally, whose lock keeps its counts and reports in
 * step.
 */
#include "cloud/transfer.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace marlun::cloud {

namespace {

// Copies the next bytes of `data` from `position`; the cancel flag is looked
// at before every piece so a cancel ends the transfer mid-file.
std::expected<std::size_t, http::HttpError> copy_next(std::span<const std::uint8_t> data, std::uint64_t& position,
                                                      const std::atomic<bool>& cancel, std::span<char> dest) {
  if (cancel.load()) return std::unexpected(http::HttpError::cancelled());
  // position starts at 0 and grows only by n, so it never passes data.size() and the subtraction
  // cannot wrap. At the end of the data n is 0, which the callers' report checks rely on.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), data.size() - position));
  if (n > 0) std::memcpy(dest.data(), data.data() + position, n);
  position += n;
  return n;
}

}  // namespace

std::expected<std::size_t, http::HttpError> DriveChunkReader::read(std::span<char> dest) {
  auto n = copy_next(chunk_, position_, cancel_, dest);
  // A 600 KiB chunk read in 64 KiB pieces reports at 256, 512 and 600 KiB. Without the test for *n
  // > 0, a further read at the end would repeat the last report.
  if (n && *n > 0 && (position_ == chunk_.size() || position_ - last_reported_ >= kDriveReportBytes)) {
    last_reported_ = position_;
    if (hook_) hook_(base_ + position_);
  }
  return n;
}

std::expected<std::size_t, http::HttpError> ProofUploadReader::read(std::span<char> dest) {
  auto n = copy_next(data_, position_, cancel_, dest);
  if (n && *n > 0 && (position_ == data_.size() || position_ - last_reported_ >= kProofReportBytes)) {
    // Taken before last_reported_ moves, so the deltas add up without gap or overlap: 150 KiB read
    // in 50 KiB pieces reports 100 KiB, then 50 KiB.
    const std::uint64_t delta = position_ - last_reported_;
    last_reported_ = position_;
    if (progress_) progress_(delta);
  }
  return n;
}

void report_upload_progress(UploadTally& tally, std::size_t index, const std::filesystem::path& path,
                            std::uint64_t file_size, UploadEvent event, std::optional<std::uint64_t> bytes) {
  std::lock_guard lock(tally.mutex);
  if (index >= tally.file_bytes.size()) return;
  // Overwrites rather than adds, so a retried chunk may restate a lower total. Failed comes
  // without bytes and leaves the file's last count in the sum.
  if (bytes) tally.file_bytes[index] = std::min(*bytes, file_size);
  if (event == UploadEvent::Done) ++tally.done;
  if (event == UploadEvent::Failed) ++tally.failed;
  const std::uint64_t sent = std::accumulate(tally.file_bytes.begin(), tally.file_bytes.end(), std::uint64_t{0});
  if (!tally.progress || !*tally.progress) return;
  (*tally.progress)(UploadProgress{path, tally.file_bytes[index], file_size, sent, tally.bytes_total, tally.done,
                                   tally.failed, tally.file_count, event});
}

void drive_upload_worker(DriveWorkerContext& context) {
  for (;;) {
    const std::size_t i = context.next.fetch_add(1);
    if (i >= context.files.size()) return;
    // Stands as the result when the cancel flag is already up: the loop then drains the remaining
    // indexes without uploading, and each still gets a result.
    CloudResult<std::string> result = fail(CloudError::cancelled());
    if (!context.cancel->load()) {
      try {
        result = context.upload(i);
      } catch (...) {
        // One broken file must not take the job's other files with it.
        result = fail(CloudError::file_read("lỗi nội bộ khi tải file"));
      }
      const bool cancelled = !result && result.error().is(CloudError::Kind::Cancelled);
      if (!cancelled && context.tally) {
        try {
          if (result)
            report_upload_progress(*context.tally, i, context.files[i], context.sizes[i], UploadEvent::Done,
                                   context.sizes[i]);
          else
            report_upload_progress(*context.tally, i, context.files[i], context.sizes[i], UploadEvent::Failed,
                                   std::nullopt);
        } catch (...) {
          // A failing progress sink loses a report, never an upload.
        }
      }
    }
    std::lock_guard lock(context.results_mutex);
    context.results[i] = std::move(result);
  }
}

void spawn_drive_upload_workers(Workers& workers, std::size_t count, DriveWorkerContext& context) {
  // Sized before a worker starts, since workers index both vectors and never grow them. Sizes
  // already measured are kept; missing ones become 0.
  context.results.resize(context.files.size());
  context.sizes.resize(context.files.size(), 0);
  WorkerGroup group(workers);
  for (std::size_t w = 0; w < std::max<std::size_t>(count, 1); ++w)
    group.start("drive-upload", [&context] { drive_upload_worker(context); });
  group.wait();
}

void proof_upload_worker(ProofWorkerContext& context) {
  for (;;) {
    const std::size_t i = context.next.fetch_add(1);
    if (i >= context.slots.size()) return;
    CloudResult<void> result = context.cancel->load() ? fail(CloudError::cancelled()) : context.upload(i);
    // Each slot has its own lock, held only for the store, so workers finishing different items do
    // not wait for each other.
    std::lock_guard lock(context.slots[i].mutex);
    context.slots[i].result = std::move(result);
  }
}

}  // namespace marlun::cloud
