/*
 * Turns failures and hashes into text and passes work, errors and history between the threads of a
 * run. Verify jobs enter a channel under its lock and leave in sending order. Errors go into a
 * shared list first and then out as events. A checkpoint copies the file map under one mutex and
 * writes that copy to disk under another.
 */
#include "ingest/engine/engine_state.hpp"

#include <xxhash.h>

#include <cerrno>

namespace marlun::ingest {

std::string_view ingest_error_code_name(IngestErrorCode code) {
  static constexpr std::string_view names[kIngestErrorCodeCount] = {
      "readCard",    "readFirstCopy",  "readDest",       "write",      "writeThread", "sizeChanged", "nameConflict",
      "cardChanged", "backupMismatch", "verifyMismatch", "verifyRead", "xmp",         "noFreeName",  "saveRecord",
      "destCount",   "destMissing",    "destOnCard",     "destSame",   "noSpace"};
  const auto i = static_cast<std::size_t>(code);
  return i < kIngestErrorCodeCount ? names[i] : std::string_view("noSpace");
}

std::optional<std::string> io_error_kind_name(const IoError& error) {
  // The code is compared as an errno, which it is only for this kind.
  if (error.kind != IoError::Kind::Os) return std::nullopt;
  switch (error.code) {
    case ENOENT:
      return "notFound";
    case EACCES:
    case EPERM:
      return "denied";
    case EROFS:
      return "readOnly";
    case ENOSPC:
    case EDQUOT:
      return "full";
    default:
      return std::nullopt;
  }
}

IngestFileError file_error_from_io(IngestErrorCode code, const std::optional<std::filesystem::path>& path,
                                   const IoError& error) {
  IngestFileError e;
  e.code = code;
  if (path) e.detail = path->string();
  e.os = io_error_kind_name(error);
  e.osText = error.display();
  return e;
}

std::string hash_text(std::uint64_t hash) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit back, so 0x2a gives fourteen zeros and then "2a".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    hash >>= 4;
  }
  return out;
}

std::string hash_text_of(std::string_view bytes) { return hash_text(XXH3_64bits(bytes.data(), bytes.size())); }

void VerifyChannel::send(VerifyJob job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void VerifyChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    // Without the check an extra close would wrap the count, and receivers would wait for ever.
    if (senders_ > 0) --senders_;
  }
  ready_.notify_all();
}

std::optional<VerifyJob> VerifyChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
  // Empty here means every sender has closed; jobs still queued at closing are handed out first.
  if (queue_.empty()) return std::nullopt;
  VerifyJob job = std::move(queue_.front());
  queue_.pop_front();
  return job;
}

void record_file_error(EngineShared& shared, std::string_view rel, IngestFileError error) {
  error.rel = std::string(rel);
  {
    std::lock_guard lock(shared.error_mutex);
    // Stores a copy because the original moves into the event; a sink calling error_count already
    // sees this error.
    shared.errors.push_back(error);
  }
  shared.send(FileError{std::move(error)});
}

std::uint64_t error_count(EngineShared& shared) {
  std::lock_guard lock(shared.error_mutex);
  return shared.errors.size();
}

std::expected<void, IoError> checkpoint_card_history(EngineShared& shared) {
  // Held across both snapshot and save, so an older snapshot cannot overwrite a newer one.
  std::lock_guard turn(shared.save_mutex);
  CardRecord copy;
  {
    std::lock_guard lock(shared.file_map_mutex);
    copy = snapshot_card_record(shared.file_map);
  }
  return save_card_history(shared.ingest_dir, copy);
}

}  // namespace marlun::ingest
