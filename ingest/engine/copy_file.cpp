// One file: read once, hashed once, streamed to a writer per destination,
// committed under a name that nothing else holds.

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>
#if defined(__x86_64__)
// The library's run-time pick of the widest vector unit (AVX2, AVX-512) for
// the same hash; the plain entry points stay at SSE2 and hash at half speed.
#include <xxh_x86dispatch.h>
#endif

#include "core/base/channel.hpp"
#include "core/text/text_util.hpp"
#include "ingest/engine/engine.hpp"

namespace marlun::ingest {
namespace {

std::uint64_t ns_since(std::chrono::steady_clock::time_point t) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t).count());
}

// Its buffer comes from the run's spares and goes back there: a fresh one
// is zeroed page by page as it is first touched, which cost more than the
// copy of a file that fills a tenth of it.
struct CopyChunk {
  // The lock covers only the look at the spares; a new buffer is allocated outside it. Spares
  // carry no size of their own, so each must have been made with this run's chunk_size.
  explicit CopyChunk(EngineShared& shared) : shared(shared) {
    {
      std::lock_guard lock(shared.spare_mutex);
      if (!shared.spare_chunks.empty()) {
        bytes = std::move(shared.spare_chunks.back());
        shared.spare_chunks.pop_back();
      }
    }
    if (!bytes) bytes = std::make_unique_for_overwrite<std::byte[]>(shared.chunk_size);
  }
  // Runs on whichever thread drops the last reference, often a writer's, so the list needs its
  // lock and `shared` must outlive the chunks.
  ~CopyChunk() {
    std::lock_guard lock(shared.spare_mutex);
    shared.spare_chunks.push_back(std::move(bytes));
  }
  CopyChunk(const CopyChunk&) = delete;
  CopyChunk& operator=(const CopyChunk&) = delete;

  EngineShared& shared;
  std::unique_ptr<std::byte[]> bytes;
  // Bytes from here on are left over from earlier use or were never set, and must not be read.
  std::size_t len = 0;
};
using ChunkRef = std::shared_ptr<const CopyChunk>;

struct WriterOk {};
struct WriterDiffers {};
// The writer threw, or had no thread to run on.
struct WriterPanicked {};
using WriterOutcome = std::variant<WriterOk, WriterDiffers, WriterPanicked, IngestFileError>;

// Hashes in pieces: the result depends on the bytes and their order, not on where they were cut.
// text() gives the hash of what has come in so far and does not end the state.
class Hasher {
 public:
  Hasher() : state_(XXH3_createState()) { XXH3_64bits_reset(state_); }
  ~Hasher() { XXH3_freeState(state_); }
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(const void* p, std::size_t n) { XXH3_64bits_update(state_, p, n); }
  std::string text() const { return hash_text(XXH3_64bits_digest(state_)); }

 private:
  XXH3_state_t* state_;
};

// Reads are cut into slices this size and each is hashed as soon as it is
// in, while it is still in the processor's cache.
constexpr std::size_t kHashSlice = 256 * 1024;

// read_full that also hashes what it reads; read_ns gains the time spent in
// the reads alone.
std::expected<std::size_t, int> read_full_hashed(FileOps& ops, int fd, std::span<std::byte> into, Hasher& hasher,
                                                 std::uint64_t& read_ns) {
  // A result shorter than `into` means the end of the file, since short reads are continued. For
  // 600 KiB in a larger buffer, full reads bring 256, 256 and 88 KiB, then one of 0 ends the loop.
  // Callers rely on this to spot the last chunk.
  std::size_t got = 0;
  while (got < into.size()) {
    const auto t = std::chrono::steady_clock::now();
    auto n = ops.read(fd, into.subspan(got, std::min(kHashSlice, into.size() - got)));
    read_ns += ns_since(t);
    if (!n) {
      if (n.error() == EINTR) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    hasher.update(into.data() + got, *n);
    got += *n;
  }
  return got;
}

// Checks that a file already under the destination name equals the source, chunk by chunk, and
// writes nothing. Failing to open it is an error of its own; a failed read, a shorter file or
// other bytes count as different.
WriterOutcome compare_writer(EngineShared& shared, const PlannedDest& dest, Channel<ChunkRef>& chunks) {
  FileOps& ops = *shared.ops;
  auto fd = ops.open_read(dest.path);
  if (!fd) return os_error(IngestErrorCode::ReadDest, dest.path, fd.error());
  // Compare with what the disk holds, not with pages a writer left in memory.
  ops.drop_cache(*fd);
  std::vector<std::byte> buffer;
  WriterOutcome outcome = WriterOk{};
  while (auto chunk = chunks.receive()) {
    const CopyChunk& c = **chunk;
    if (buffer.size() < c.len) buffer.resize(c.len);
    auto got = read_full(ops, *fd, std::span(buffer.data(), c.len));
    if (!got || *got != c.len || std::memcmp(buffer.data(), c.bytes.get(), c.len) != 0) {
      outcome = WriterDiffers{};
      break;
    }
  }
  if (std::holds_alternative<WriterOk>(outcome)) {
    // A longer file under the name is another file, even with the same start.
    std::byte extra[1];
    auto more = read_full(ops, *fd, std::span(extra, 1));
    if (!more || *more != 0) outcome = WriterDiffers{};
  }
  // After a difference the reading side may still be sending; this makes its sends fail instead of
  // waiting for a receiver that has left.
  chunks.hang_up();
  ops.close(*fd);
  return outcome;
}

// Writes to the partial file beside the target and leaves it there; commit_partial_file gives it
// the real name later. `slot` is the index among all destinations of the file, not among the
// active ones.
WriterOutcome write_writer(EngineShared& shared, const PlannedDest& dest, std::size_t slot, std::int64_t mtimeMs,
                           Channel<ChunkRef>& chunks) {
  FileOps& ops = *shared.ops;
  const std::filesystem::path partial = partial_file_name(shared.partial_tag, dest.path);
  // Hanging up releases a reader that may be blocked in send. The error number is passed in, so
  // the calls here and a close before them cannot change it.
  auto fail = [&](int err) -> WriterOutcome {
    chunks.hang_up();
    return os_error(IngestErrorCode::Write, partial, err);
  };
  // The name follows from tag and target, so an older partial may hold it and would be in the way
  // of create_new.
  if (const int e = ops.remove(partial); e != 0 && e != ENOENT) return fail(e);
  auto fd = ops.create_new(partial);
  if (!fd) return fail(fd.error());
  // Counters come in two: the first destination has its own, the others share the second.
  const std::size_t pair = slot == 0 ? 0 : 1;
  while (auto chunk = chunks.receive()) {
    const auto t = std::chrono::steady_clock::now();
    const int e = write_all(ops, *fd, std::span<const std::byte>((*chunk)->bytes.get(), (*chunk)->len));
    shared.write_ns[pair] += ns_since(t);
    if (e != 0) {
      ops.close(*fd);
      return fail(e);
    }
    shared.bytes_written[pair] += (*chunk)->len;
  }
  (void)ops.set_mtime(*fd, mtimeMs);
  // The time is set after the last write, because writing would change it again. The flush has to
  // come before drop_cache: pages not yet on the disk would stay in memory.
  if (const int e = ops.fsync(*fd); e != 0) {
    ops.close(*fd);
    return fail(e);
  }
  // The read-back must come from the disk, not from the pages just written.
  ops.drop_cache(*fd);
  // Some file systems report a failed write only at close, so its result counts.
  if (const int e = ops.close(*fd); e != 0) return fail(e);
  return WriterOk{};
}

// Destinations under comparison have no partial, and the file at their path must stay. A partial
// that was not created is no problem, as the result of remove is not looked at.
void remove_partials(EngineShared& shared, const std::vector<PlannedDest>& dests,
                     const std::vector<std::size_t>& active) {
  for (std::size_t i : active)
    if (dests[i].state == DestState::Write) shared.ops->remove(partial_file_name(shared.partial_tag, dests[i].path));
}

}  // namespace

// Names that differ only in case share a key, as they would collide on a file system that ignores
// case: "IMG_1.JPG" and "img_1.jpg" count as one.
std::string reserved_key(const std::filesystem::path& path) { return lowercase_text(path_text_lossy(path)); }

// For tag "t1", "/a/IMG.JPG" gives "/a/.IMG.JPG.t1.marlun-part". Being in the same folder, it can
// be renamed onto the target without copying. Writer, commit and clean-up each work the name out
// anew, so they must use the same tag and path.
std::filesystem::path partial_file_name(std::string_view tag, const std::filesystem::path& target) {
  const std::string name = target.has_filename() ? path_text_lossy(target.filename()) : std::string();
  return target.parent_path() / fmt::format(".{}.{}.marlun-part", name, tag);
}

// Tries "IMG_2.JPG", "IMG_3.JPG" and so on for "IMG.JPG", up to 99999. The lock is held over the
// whole search, so two threads cannot settle on the same name, and the one found stays reserved.
std::filesystem::path next_conflict_name(EngineShared& shared, const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const std::string name = path_text_lossy(target.filename());
  std::string stem = name, ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  std::lock_guard lock(shared.reserved_mutex);
  for (int n = 2; n <= 99999; ++n) {
    const std::string candidate_name =
        ext.empty() ? fmt::format("{}_{}", stem, n) : fmt::format("{}_{}.{}", stem, n, ext);
    std::filesystem::path candidate = folder / candidate_name;
    std::string key = reserved_key(candidate);
    // A reserved name may not exist on the disk yet, so both this and the stat are needed.
    if (shared.reserved_names.contains(key)) continue;
    if (shared.ops->stat(candidate, false)) continue;
    shared.reserved_names.insert(std::move(key));
    return candidate;
  }
  // Nothing was free. The target comes back unchanged, and commit_partial_file finds it taken
  // again until its attempts run out.
  return target;
}

std::optional<IngestFileError> commit_partial_file(EngineShared& shared, PlannedDest& dest) {
  FileOps& ops = *shared.ops;
  // Worked out before the loop: a conflict changes dest.path, while the partial keeps the name the
  // writer gave it.
  const std::filesystem::path partial = partial_file_name(shared.partial_tag, dest.path);
  for (int attempt = 0; attempt < 5; ++attempt) {
    bool taken = static_cast<bool>(ops.stat(dest.path, false));
    if (!taken) {
      const int e = ops.rename_no_replace(partial, dest.path);
      if (e == 0) {
        std::lock_guard lock(shared.dirty_mutex);
        shared.dirty_folders.insert(dest.path.parent_path());
        return std::nullopt;
      }
      // Another program may take the name between the stat and the rename. The rename then fails
      // with EEXIST instead of replacing that file, and the next name is tried.
      if (e != EEXIST) {
        ops.remove(partial);
        return os_error(IngestErrorCode::Write, dest.path, e);
      }
      taken = true;
    }
    // Stored in `dest`, so the caller sees the name really used. Numbering starts from the current
    // name: if "IMG_2.JPG" is taken as well, "IMG_2_2.JPG" follows.
    dest.path = next_conflict_name(shared, dest.path);
  }
  ops.remove(partial);
  return IngestFileError{{}, IngestErrorCode::NoFreeName, path_text_lossy(dest.path), std::nullopt, std::nullopt};
}

// Reads the source on the calling thread and passes the same chunks to one writer per active
// destination, then weighs the read result, the writers' results and the byte count. On success
// new files are still partials and need commit_partial_file. With no active destination the source
// is still read, for its hash.
CopyOutcome copy_file_to_destination(EngineShared& shared, const std::filesystem::path& source, const PlannedFile& file,
                                     std::vector<PlannedDest>& dests) {
  FileOps& ops = *shared.ops;
  const bool backup = shared.backup_phase.load();
  const IngestErrorCode read_code = backup ? IngestErrorCode::ReadFirstCopy : IngestErrorCode::ReadCard;

  // Maps writer number to destination: present files need no work, and deferred ones are left to
  // the backup queue. With destinations 0 present and 1 to write, writer 0 serves destination 1.
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < dests.size(); ++i)
    if (dests[i].state != DestState::Present && dests[i].deferred == 0) active.push_back(i);

  for (std::size_t i : active) {
    const std::filesystem::path folder = dests[i].path.parent_path();
    if (const int e = ops.make_folders(folder); e != 0) return Failed{os_error(IngestErrorCode::Write, folder, e)};
  }

  auto src = ops.open_read(source);
  if (!src) return Failed{os_error(read_code, std::nullopt, src.error())};
  // The first copy is read back from the disk, like any verification.
  if (backup) ops.drop_cache(*src);

  const std::int64_t mtimeMs = file.mtimeMs < 0 ? 0 : file.mtimeMs;
  std::vector<std::unique_ptr<Channel<ChunkRef>>> channels;
  // Each writer sets only its own element, so no lock is needed. The vector must keep its size
  // while they run and is read after writers.wait().
  std::vector<WriterOutcome> outcomes(active.size(), WriterOk{});
  WorkerGroup writers(*shared.env->workers);
  // Should the reading end by a throw, the writers still see the end of their chunks.
  struct CloseChannels {
    std::vector<std::unique_ptr<Channel<ChunkRef>>>& channels;
    ~CloseChannels() {
      for (auto& channel : channels) channel->close();
    }
  } close_channels{channels};
  bool writers_started = false;
  // The channels exist before a writer starts, since run_writer finds its own by index.
  for (std::size_t k = 0; k < active.size(); ++k) channels.push_back(std::make_unique<Channel<ChunkRef>>(4));
  auto run_writer = [&](std::size_t k) {
    const std::size_t i = active[k];
    try {
      outcomes[k] = dests[i].state == DestState::Compare ? compare_writer(shared, dests[i], *channels[k])
                                                         : write_writer(shared, dests[i], i, mtimeMs, *channels[k]);
    } catch (...) {
      // The reading must not wait on a writer that is gone.
      channels[k]->hang_up();
      outcomes[k] = WriterPanicked{};
    }
  };
  auto start_writers = [&] {
    writers_started = true;
    for (std::size_t k = 0; k < active.size(); ++k) {
      // A writer without a thread gets the same outcome as one that threw; the hang-up before it
      // makes the reading stop at the next send.
      if (writers.try_start(fmt::format("ingest-write-{}", k), [&run_writer, k] { run_writer(k); })) continue;
      channels[k]->hang_up();
      outcomes[k] = WriterPanicked{};
    }
  };
  // With one place to write, the writer starts on its own thread only once a
  // second chunk shows the file to need a pipeline; a file of one chunk is
  // written here after its read. Two thread wake-ups per file cost more than
  // its copy on a busy machine, and one chunk cannot overlap with itself.
  const bool write_here = active.size() == 1;
  if (!write_here) start_writers();

  Hasher hasher;
  std::uint64_t total = 0;
  std::optional<CopyOutcome> reading;
  while (true) {
    // A missing card does not stop the backup phase, which reads the first copy instead.
    if (shared.cancel.load() || (shared.card_gone.load() && !backup)) {
      reading = Cancelled{};
      break;
    }
    // A new chunk per round: writers may still be using the previous ones.
    auto chunk = std::make_shared<CopyChunk>(shared);
    std::uint64_t read_ns = 0;
    auto got = read_full_hashed(ops, *src, std::span(chunk->bytes.get(), shared.chunk_size), hasher, read_ns);
    shared.card_read_ns += read_ns;
    if (!got) {
      reading = Failed{os_error(read_code, std::nullopt, got.error())};
      break;
    }
    chunk->len = *got;
    shared.card_bytes_read += *got;
    // Reached for an empty file, or when the size is a multiple of the chunk size: two full chunks
    // are followed by a read of 0.
    if (*got == 0) break;
    total += *got;
    shared.bytes_done += *got;
    // After the first chunk total equals *got; the second makes it larger. The first chunk is then
    // already waiting in the channel, so a channel must hold at least one with nobody receiving.
    if (write_here && !writers_started && total > *got) start_writers();
    ChunkRef ref = chunk;
    bool refused = false;
    for (auto& channel : channels) {
      // try_send gets a reference of its own, because `ref` is still needed for the blocking send
      // and the other channels.
      ChunkRef copy = ref;
      bool this_refused = false;
      if (channel->try_send(copy, this_refused)) continue;
      if (this_refused) {
        refused = true;
        break;
      }
      // Not sent and not refused means the channel is full. Only this blocking send counts as
      // waiting time.
      const auto w = std::chrono::steady_clock::now();
      const bool sent = channel->send(ref);
      shared.handoff_wait_ns += ns_since(w);
      if (!sent) {
        refused = true;
        break;
      }
    }
    if (refused || *got < shared.chunk_size) break;
  }
  ops.close(*src);
  // Has to come before the wait: the writers' loops end when their channel is closed and empty.
  for (auto& channel : channels) channel->close();
  // The one chunk, if there is one, is waiting in the closed channel. An empty file passes through
  // here too and gets an empty partial.
  if (write_here && !writers_started) run_writer(0);
  writers.wait();

  // A lost writer or a difference replaces an earlier result, and between those two the later
  // destination decides. A plain error is kept only if nothing came before it: an error followed
  // by a difference gives Differs.
  std::optional<CopyOutcome> merged;
  for (auto& outcome : outcomes) {
    if (std::holds_alternative<WriterPanicked>(outcome))
      merged = Failed{IngestFileError{{}, IngestErrorCode::WriteThread, {}, std::nullopt, std::nullopt}};
    else if (std::holds_alternative<WriterDiffers>(outcome))
      merged = Differs{};
    else if (auto* error = std::get_if<IngestFileError>(&outcome); error && !merged)
      merged = Failed{*error};
  }

  CopyOutcome result = Cancelled{};
  // A read failure or a cancel comes first, since it also cuts the writers short: a comparison
  // that ends early finds more bytes in the existing file and reports a difference that may not be
  // real. Writer results come next, because a refused chunk ends the reading early and the total
  // would look like a changed size.
  if (reading) {
    result = *reading;
    shared.bytes_done -= total;
  } else if (merged) {
    result = *merged;
    shared.bytes_done -= total;
  } else if (total == file.size) {
    result = Copied{hasher.text()};
  } else {
    result = Failed{IngestFileError{
        {}, IngestErrorCode::SizeChanged, fmt::format("{} → {} byte", file.size, total), std::nullopt, std::nullopt}};
  }
  // Partials stay only after a full copy, for the commit to rename.
  if (!std::holds_alternative<Copied>(result)) remove_partials(shared, dests, active);
  return result;
}

void queue_backup_copy(EngineShared& shared, const PlannedFile& file, const std::string& hash) {
  const PlannedDest* deferred = nullptr;
  for (const auto& d : file.dests)
    if (d.deferred != 0) {
      deferred = &d;
      break;
    }
  // The backup is made from the first destination, so that one must not be deferred itself, and
  // the hash is needed to tell whether it still matches the card.
  if (deferred == nullptr || hash.empty() || file.dests.empty() || file.dests.front().deferred != 0) return;
  BackupJob job;
  job.rel = file.rel;
  job.size = file.size;
  job.mtimeMs = file.mtimeMs;
  job.capturedMs = file.capturedMs;
  job.correctedMs = file.correctedMs;
  job.readOnly = file.readOnly;
  job.kind = file.kind;
  job.priority = file.priority;
  job.primary = file.primary;
  job.firstCopy = file.dests.front().path;
  job.cardHash = hash;
  job.dest = *deferred;
  if (file.sidecars.size() >= 2) job.sidecar = file.sidecars[1];
  job.stars = file.stars;
  std::lock_guard lock(shared.backup_mutex);
  shared.backup_queue.push_back(std::move(job));
}

void report_file_copied(EngineShared& shared, const PlannedFile& file, const std::string& hash, bool skipped) {
  FileCopied event{file.rel, {}, hash, file.correctedMs, skipped, file.primary, file.kind, file.stars};
  for (const auto& d : file.dests)
    if (d.deferred == 0) event.dests.push_back(d.path);
  shared.send(IngestEvent{std::move(event)});
}

// Runs until the channel ends. Each destination is read in full from the disk and its hash
// compared with the expected one; the buffer is reused from job to job.
void run_verify_worker(EngineShared& shared, VerifyChannel& jobs) {
  FileOps& ops = *shared.ops;
  std::vector<std::byte> buffer(shared.chunk_size);
  while (auto job = jobs.receive()) {
    auto fd = ops.open_read(job->dest);
    std::optional<IngestFileError> error;
    std::string got;
    if (!fd) {
      error = os_error(IngestErrorCode::VerifyRead, job->dest, fd.error());
    } else {
      ops.drop_cache(*fd);
      Hasher hasher;
      std::uint64_t read_ns = 0;
      while (true) {
        auto n = read_full_hashed(ops, *fd, buffer, hasher, read_ns);
        if (!n) {
          error = os_error(IngestErrorCode::VerifyRead, job->dest, n.error());
          break;
        }
        // A short read is the end of the file. At an exact multiple of the buffer size one more
        // read returns 0 and ends the loop here.
        if (*n < buffer.size()) break;
      }
      ops.close(*fd);
      got = hasher.text();
    }
    if (!error && got != job->expectedHash)
      error =
          IngestFileError{{}, IngestErrorCode::VerifyMismatch, path_text_lossy(job->dest), std::nullopt, std::nullopt};
    if (error) {
      record_file_error(shared, job->rel, std::move(*error));
    } else {
      // The record may be missing, or its list too short for this destination; then there is
      // nothing to mark.
      std::lock_guard lock(shared.file_map_mutex);
      auto it = shared.file_map.files.find(job->rel);
      if (it != shared.file_map.files.end() && job->destIndex < it->second.verified.size())
        it->second.verified[job->destIndex] = true;
    }
    // Lowered after the result is recorded, on success and failure alike, so a job no longer
    // pending has its outcome in place.
    shared.verify_pending -= 1;
  }
}

}  // namespace marlun::ingest
