// The copy and backup workers, the progress reporter and the pipeline that
// runs them for one ingest run.

#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "core/text/text_util.hpp"
#include "ingest/engine/engine.hpp"
#include "ingest/engine/sidecar.hpp"

namespace marlun::ingest {
namespace {

// Several workers write this string while the reporter reads it, hence the lock. The last worker
// to start a file wins.
void set_current(EngineShared& shared, const std::string& rel) {
  std::lock_guard lock(shared.current_mutex);
  shared.current_file = rel;
}

// A root that can no longer be read is enough. If it still can, card_root_gone decides with the
// known card places, provided there is an environment.
bool card_is_gone(EngineShared& shared) {
  const std::filesystem::path& root = shared.job.root;
  if (!shared.ops->stat(root, true)) return true;
  return shared.env != nullptr && card_root_gone(root, shared.env->places);
}

// A removed card stops only the card pass. In the backup phase the source is the first copy, so
// just a cancel counts there.
bool stop_card_pass(const EngineShared& shared) {
  return shared.cancel.load() || (shared.card_gone.load() && !shared.backup_phase.load());
}

// May only be called when the job has XMP fields. A failure is recorded under the photo's name but
// doesn't undo its copy, and the file still counts as copied. Dates are written only when the job
// corrects the camera clock.
void write_sidecar(EngineShared& shared, const std::string& rel, const std::filesystem::path& path,
                   std::int64_t correctedMs, std::uint8_t stars) {
  const IngestJob& job = shared.job;
  auto written = write_ingest_sidecar(*shared.ops, path, *job.xmp, job.clockOffsetS != 0, correctedMs, stars);
  if (!written) record_file_error(shared, rel, os_error(IngestErrorCode::Xmp, path, written.error()));
}

// An engine thread that ends abnormally is waited for like the others, and its
// failure dropped: a file it had not finished stays uncounted.
ThreadBody ending_quietly(std::move_only_function<void()> body) {
  return [body = std::move(body)]() mutable {
    try {
      body();
    } catch (...) {
    }
  };
}

// Nothing more is queued for verification: the verifiers end once their queues are empty.
void close_verification(EngineShared& shared) {
  // Shares its lock with queue_verify, so nothing is sent to a closed channel. Clearing the list
  // turns later queue_verify calls, and a second call of this function, into no-ops.
  std::lock_guard lock(shared.verify_mutex);
  for (auto& sender : shared.verify_senders) sender->close_sender();
  shared.verify_senders.clear();
}

// The index chooses the destination's channel and travels along in the job. The pending count
// rises before the send, so a queued copy is never missing from the progress.
void queue_verify(EngineShared& shared, const std::string& rel, const std::filesystem::path& path,
                  const std::string& hash, std::size_t index) {
  std::lock_guard lock(shared.verify_mutex);
  if (index >= shared.verify_senders.size()) return;
  shared.verify_pending += 1;
  shared.verify_senders[index]->send(VerifyJob{rel, path, hash, index});
}

}  // namespace

// Flushes the folders that received files before it saves the history, so that the history on disk
// doesn't name a copy whose folder entry could still be lost in a crash. Returns the error text,
// or nothing on success. save_mutex lets one save run at a time, as the reporter and the pipeline
// both call this.
std::optional<std::string> save_history_durably(EngineShared& shared, const CardRecord& snapshot) {
  std::lock_guard save(shared.save_mutex);
  std::set<std::filesystem::path> folders;
  {
    // Taking the whole set at once lets workers add new folders while the slow flushes run without
    // the lock.
    std::lock_guard lock(shared.dirty_mutex);
    folders.swap(shared.dirty_folders);
  }
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (const int e = shared.ops->fsync_folder(*it); e != 0) {
      std::lock_guard lock(shared.dirty_mutex);
      // The folder that failed and those after it go back for the next attempt. With A, B and C
      // where B fails, B and C return and A is finished; the history is not saved this time.
      shared.dirty_folders.insert(it, folders.end());
      return fmt::format("{}: {} (os error {})", path_text_lossy(*it), std::strerror(e), e);
    }
  }
  if (!shared.env->save_history) return std::nullopt;
  return shared.env->save_history(snapshot);
}

// Workers share one counter, so each file goes to exactly one of them. A file is copied under
// partial names, its hash checked against the history, then committed, given its sidecars,
// recorded, and queued for verification and backup. This order matters: nothing is recorded before
// it is committed. The plan is shared and constant, so each worker changes paths and states in its
// own copy of the entry.
void run_copy_worker(EngineShared& shared, std::atomic<std::size_t>& next, const std::vector<PlannedFile>& files) {
  const IngestJob& job = shared.job;
  while (!stop_card_pass(shared)) {
    const std::size_t index = next.fetch_add(1);
    if (index >= files.size()) return;
    PlannedFile file = files[index];
    if (stop_card_pass(shared)) continue;

    // Active destinations are written or compared in this pass; deferred ones wait for the backup
    // phase.
    bool any_active = false, any_deferred = false;
    for (const auto& d : file.dests) {
      if (d.state != DestState::Present && d.deferred == 0) any_active = true;
      if (d.deferred != 0) any_deferred = true;
    }
    // Nothing is left to do from the card, yet a deferred second copy may still be due, so the
    // file goes to the backup queue with the hash from the history.
    if (!any_active) {
      shared.files_done += 1;
      shared.skipped += 1;
      const std::string hash = file.knownHash.value_or("");
      queue_backup_copy(shared, file, hash);
      report_file_copied(shared, file, hash, true);
      continue;
    }
    set_current(shared, file.rel);
    const std::filesystem::path source = job.root / file.rel;
    CopyOutcome outcome = copy_file_to_destination(shared, source, file, file.dests);
    // A file already at the destination holds other bytes. It is never overwritten: each
    // destination that was to be compared gets a new name and is written instead. This is tried
    // once, and a second mismatch is recorded as a name conflict.
    if (std::holds_alternative<Differs>(outcome)) {
      for (auto& d : file.dests)
        if (d.state == DestState::Compare && d.deferred == 0) {
          d.path = next_conflict_name(shared, d.path);
          d.state = DestState::Write;
        }
      outcome = copy_file_to_destination(shared, source, file, file.dests);
      if (std::holds_alternative<Differs>(outcome)) {
        shared.files_done += 1;
        record_file_error(shared, file.rel,
                          IngestFileError{{}, IngestErrorCode::NameConflict, {}, std::nullopt, std::nullopt});
        continue;
      }
    }
    // A cancelled file is neither done nor an error, so it adds to no count.
    if (std::holds_alternative<Cancelled>(outcome)) continue;
    if (auto* failed = std::get_if<Failed>(&outcome)) {
      // Checked after each failure, because a pulled card shows up first as a read error. The flag
      // stops the other copy workers too; otherwise each remaining file would add an error of its
      // own.
      if (card_is_gone(shared)) shared.card_gone = true;
      shared.files_done += 1;
      record_file_error(shared, file.rel, std::move(failed->error));
      continue;
    }
    const std::string hash = std::get<Copied>(outcome).hash;

    // Any recorded copy, kept or compared again, holds the recorded bytes.
    if (file.knownHash && !file.knownHash->empty() && hash != *file.knownHash) {
      // The partial copies hold the card's new bytes; nothing may keep them.
      for (const auto& d : file.dests)
        if (d.state == DestState::Write && d.deferred == 0)
          shared.ops->remove(partial_file_name(shared.partial_tag, d.path));
      shared.files_done += 1;
      record_file_error(shared, file.rel,
                        IngestFileError{{}, IngestErrorCode::CardChanged, {}, std::nullopt, std::nullopt});
      continue;
    }

    bool commit_failed = false;
    for (std::size_t i = 0; i < file.dests.size(); ++i) {
      PlannedDest& d = file.dests[i];
      if (d.deferred != 0) continue;
      if (d.state == DestState::Write) {
        if (auto error = commit_partial_file(shared, d)) {
          // Later partial files of this file would otherwise stay behind.
          for (std::size_t j = i + 1; j < file.dests.size(); ++j)
            if (file.dests[j].state == DestState::Write && file.dests[j].deferred == 0)
              shared.ops->remove(partial_file_name(shared.partial_tag, file.dests[j].path));
          shared.files_done += 1;
          record_file_error(shared, file.rel, std::move(*error));
          commit_failed = true;
          break;
        }
      } else if (d.state == DestState::Compare) {
        // The comparison has already read this copy and found it equal, so it counts as verified
        // and isn't queued again below.
        d.ok = 1;
      }
    }
    if (commit_failed) continue;

    if (job.xmp) {
      // Sidecars follow the commit, so a failed commit leaves no new sidecar without its photo.
      // The second one belongs to the deferred copy when there is one, and the backup worker
      // writes it.
      for (std::size_t i = 0; i < file.sidecars.size(); ++i) {
        if (i == 1 && any_deferred) continue;
        write_sidecar(shared, file.rel, file.sidecars[i], file.correctedMs, file.stars);
      }
    }

    // These point into file.dests, which must not grow or shrink while they are in use.
    std::vector<const PlannedDest*> collected;
    for (const auto& d : file.dests)
      if (d.deferred == 0) collected.push_back(&d);
    {
      // Replaces the file's earlier record. The verified flags run parallel to the destinations,
      // index by index, and stay empty when the job doesn't verify.
      FileRecord record{file.size, file.mtimeMs, hash, {}, {}, now_ms()};
      for (const auto* d : collected) {
        record.dests.push_back(path_text_lossy(d->path));
        if (job.verify) record.verified.push_back(d->ok != 0);
      }
      std::lock_guard lock(shared.file_map_mutex);
      shared.file_map.files[file.rel] = std::move(record);
    }
    if (job.verify) {
      std::size_t index = 0;
      std::size_t start = 0;
      // With a deferred second copy, the first is the only one collected, so starting at 1 queues
      // nothing. The backup worker reads that first copy back and compares its hash with the
      // card's, which does the same check. Without a deferred copy, both indices start at 0 and
      // each copy not yet marked ok goes to its own channel.
      if (any_deferred) {
        start = 1;
        index = 1;
      }
      for (std::size_t k = start; k < collected.size(); ++k, ++index)
        if (collected[k]->ok == 0) queue_verify(shared, file.rel, collected[k]->path, hash, index);
    }
    queue_backup_copy(shared, file, hash);
    shared.copied += 1;
    shared.files_done += 1;
    report_file_copied(shared, file, hash, false);
  }
}

// Makes the second copy from the first one, so the card may be gone by now. Each job is dressed up
// as a planned file with a single destination, which lets the card pass's copy function do the
// work.
void run_backup_worker(EngineShared& shared, std::atomic<std::size_t>& next, const std::vector<BackupJob>& jobs) {
  const IngestJob& job = shared.job;
  while (!shared.cancel.load()) {
    const std::size_t index = next.fetch_add(1);
    if (index >= jobs.size()) return;
    const BackupJob& backup = jobs[index];
    if (shared.cancel.load()) return;
    PlannedFile file;
    file.rel = backup.rel;
    file.size = backup.size;
    file.mtimeMs = backup.mtimeMs;
    file.capturedMs = backup.capturedMs;
    file.correctedMs = backup.correctedMs;
    file.kind = backup.kind;
    file.stars = backup.stars;
    set_current(shared, backup.rel);
    std::vector<PlannedDest> dests{backup.dest};
    // The mark kept this destination out of the card pass; now its turn has come.
    dests[0].deferred = 0;
    CopyOutcome outcome = copy_file_to_destination(shared, backup.firstCopy, file, dests);
    // Same way out as in the card pass: an existing file with other bytes stays, and the copy gets
    // a new name.
    if (std::holds_alternative<Differs>(outcome)) {
      dests[0].path = next_conflict_name(shared, dests[0].path);
      dests[0].state = DestState::Write;
      outcome = copy_file_to_destination(shared, backup.firstCopy, file, dests);
      if (std::holds_alternative<Differs>(outcome)) {
        shared.files_done += 1;
        record_file_error(shared, backup.rel,
                          IngestFileError{{}, IngestErrorCode::NameConflict, {}, std::nullopt, std::nullopt});
        continue;
      }
    }
    if (std::holds_alternative<Cancelled>(outcome)) continue;
    if (auto* failed = std::get_if<Failed>(&outcome)) {
      shared.files_done += 1;
      record_file_error(shared, backup.rel, std::move(failed->error));
      continue;
    }
    const std::string hash = std::get<Copied>(outcome).hash;
    PlannedDest& d = dests[0];
    // The hash was taken while reading the first copy, so a difference means that copy doesn't
    // hold what the card held. The partial file goes before the commit, so that wrong bytes don't
    // spread to the second destination.
    if (hash != backup.cardHash) {
      if (d.state == DestState::Write) shared.ops->remove(partial_file_name(shared.partial_tag, d.path));
      shared.files_done += 1;
      record_file_error(
          shared, backup.rel,
          IngestFileError{{},
                          IngestErrorCode::BackupMismatch,
                          fmt::format("{}: {} ≠ {}", path_text_lossy(backup.firstCopy), hash, backup.cardHash),
                          std::nullopt,
                          std::nullopt});
      continue;
    }
    if (d.state == DestState::Write) {
      if (auto error = commit_partial_file(shared, d)) {
        shared.files_done += 1;
        record_file_error(shared, backup.rel, std::move(*error));
        continue;
      }
    } else if (d.state == DestState::Compare) {
      d.ok = 1;
    }
    if (job.xmp && backup.sidecar) write_sidecar(shared, backup.rel, *backup.sidecar, backup.correctedMs, backup.stars);
    std::optional<std::size_t> verify_index;
    {
      std::lock_guard lock(shared.file_map_mutex);
      auto it = shared.file_map.files.find(backup.rel);
      if (it == shared.file_map.files.end()) continue;
      FileRecord& record = it->second;
      // Keeps the first copy's entry and replaces whatever followed it: [A, B] becomes [A] and
      // then [A, new path].
      record.dests.resize(std::min<std::size_t>(record.dests.size(), 1));
      record.dests.push_back(path_text_lossy(d.path));
      if (job.verify) {
        // Brings the flags into step with the paths. An empty list grows to [false], then becomes
        // [true] because the first copy's hash has just matched the card's, and ends as [true, ok
        // of the second].
        if (record.verified.empty()) record.verified.push_back(false);
        record.verified.resize(1);
        record.verified[0] = true;
        record.verified.push_back(d.ok != 0);
      }
      record.atMs = now_ms();
      // The place in the record also names the verify channel, normally 1. It is worked out under
      // the lock and used after it, so queueing doesn't hold up others who need the file map.
      if (job.verify && d.ok == 0) verify_index = record.dests.size() - 1;
    }
    if (verify_index) queue_verify(shared, backup.rel, d.path, hash, *verify_index);
    shared.backed_up += 1;
    shared.files_done += 1;
    shared.send(IngestEvent{FileCopied{
        backup.rel, {backup.firstCopy, d.path}, hash, backup.correctedMs, false, false, backup.kind, backup.stars}});
  }
}

// Sends a progress event about four times a second, with speed, remaining time and a guess at what
// slows the run, and saves the history now and then. It only reads the workers' counters, so the
// figures in one event may be moments apart.
void run_progress_reporter(EngineShared& shared, const std::atomic<bool>& done, ReporterInput input) {
  using clock = std::chrono::steady_clock;
  const IngestJob& job = shared.job;
  const std::uint64_t threads = std::max<std::uint64_t>(input.copy_threads, 1);
  std::deque<std::pair<clock::time_point, std::uint64_t>> samples;
  auto last_checkpoint = clock::now();
  while (true) {
    // Read before the counters. Once it is true, this pass picks up the final figures, sends them
    // and then returns.
    const bool finished = done.load();
    const auto now = clock::now();
    const std::uint64_t bytesDone = shared.bytes_done.load();
    // The speed is an average over roughly the last three seconds. At least two samples stay, so
    // there is still a span to measure after a long pause.
    samples.emplace_back(now, bytesDone);
    while (samples.size() >= 3 && now - samples.front().first > std::chrono::seconds(3)) samples.pop_front();
    const double window = std::chrono::duration<double>(now - samples.front().first).count();
    // The byte count falls back to 0 when the backup phase begins; an unsigned subtraction would
    // then give a huge speed.
    const std::uint64_t delta = bytesDone > samples.front().second ? bytesDone - samples.front().second : 0;
    // The first pass has a window of 0, which must not be divided by. Otherwise 600 MB over 3 s
    // gives 200 MB/s, and 10 GB still to go gives 50 s.
    const double rate = window >= 0.2 ? static_cast<double>(delta) / window : 0.0;

    Progress p;
    p.bytesDone = bytesDone;
    p.bytesTotal = shared.bytes_total.load();
    p.mbps = rate / 1e6;
    if (rate > 1.0) p.etaS = static_cast<double>(p.bytesTotal > bytesDone ? p.bytesTotal - bytesDone : 0) / rate;
    p.filesDone = shared.files_done.load();
    p.filesTotal = shared.files_total.load();
    p.skipped = shared.skipped.load();
    p.verifyPending = shared.verify_pending.load();
    {
      std::lock_guard lock(shared.error_mutex);
      p.errors = shared.errors.size();
    }
    {
      std::lock_guard lock(shared.current_mutex);
      p.current = shared.current_file;
    }
    if (shared.backup_phase.load()) {
      p.phase = IngestPhase::Backup;
    } else {
      p.phase = IngestPhase::Card;
      const auto since_start =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - input.started).count());
      const std::uint64_t card_bytes = shared.card_bytes_read.load();
      const std::uint64_t card_ns = shared.card_read_ns.load();
      // The read time is taken as the sum over all copy threads, so the quotient is the speed of
      // one thread and is multiplied by their number. With 1 GB read in 8 s of summed time, one
      // thread makes 125 MB/s and four make 500 MB/s.
      auto card_form = [&] {
        const double speed = card_ns == 0 ? 0.0
                                          : static_cast<double>(card_bytes) / (static_cast<double>(card_ns) / 1e9) /
                                                1e6 * static_cast<double>(threads);
        return SlowWarning{SlowWarning::Kind::Card, 0, speed, 0};
      };
      // A link at USB 2 speed, 480 Mbit/s or less, explains a slow run by itself and goes before
      // any measurement.
      if (job.usbLinkMbps && *job.usbLinkMbps < 481) {
        // Below 8 MiB read from the card there is too little to judge by, so no cause is given.
        p.slow = SlowWarning{SlowWarning::Kind::Usb2, *job.usbLinkMbps, 0, 0};
      } else if (card_bytes < 8388608 || since_start == 0) {
      } else {
        std::uint64_t product = 0;
        // Elapsed time times threads is the thread time available. A destination is blamed only if
        // more than a quarter of it went into waiting to hand data over: after 10 s with 4
        // threads, more than 10 s of the 40. An overflowing product, or no destination, puts it
        // down to the card.
        const bool overflow = __builtin_mul_overflow(since_start, threads, &product);
        if (overflow || 4 * shared.handoff_wait_ns.load() <= product || job.dests.empty()) {
          p.slow = card_form();
        } else {
          auto speed = [&](int i) -> std::optional<double> {
            const std::uint64_t ns = shared.write_ns[i].load();
            if (ns == 0) return std::nullopt;
            const double s =
                static_cast<double>(shared.bytes_written[i].load()) / (static_cast<double>(ns) / 1e9) / 1e6;
            if (s <= 0) return std::nullopt;
            return s;
          };
          // With a later backup, only the first destination is written during the card pass, so
          // the second has no say.
          const std::size_t dest_count = job.backupLater ? 1 : job.dests.size();
          const auto s0 = speed(0);
          const auto s1 = dest_count >= 2 ? speed(1) : std::nullopt;
          // Names the slower of the two destinations, and the first when they are equal. If
          // neither has a usable speed yet, the card's figures are given instead.
          if (s0 && s1)
            p.slow = *s1 < *s0 ? SlowWarning{SlowWarning::Kind::Dest, 0, *s1, 1}
                               : SlowWarning{SlowWarning::Kind::Dest, 0, *s0, 0};
          else if (s0)
            p.slow = SlowWarning{SlowWarning::Kind::Dest, 0, *s0, 0};
          else if (s1)
            p.slow = SlowWarning{SlowWarning::Kind::Dest, 0, *s1, 1};
          else
            p.slow = card_form();
        }
      }
    }
    shared.send(IngestEvent{std::move(p)});

    if (clock::now() - last_checkpoint > std::chrono::seconds(2)) {
      // The map is copied under the lock and saved without it, so workers can go on recording
      // files during the slow flush. A failure is dropped here because the run saves once more at
      // its end and reports that error.
      CardRecord snapshot;
      {
        std::lock_guard lock(shared.file_map_mutex);
        snapshot = shared.file_map;
      }
      (void)save_history_durably(shared, snapshot);
      // Set after the save, so that saves which take longer than two seconds don't follow one
      // another without a break.
      last_checkpoint = clock::now();
    }
    if (finished) return;
    // Sleeps in slices, so that the end of a run is not held up by a full pause.
    for (int slice = 0; slice < 25 && !done.load(); ++slice) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts the verifiers and the reporter first, then runs the card pass and, if asked for, the
// backup phase, and blocks until all threads have ended. Files flow from the shared plan through
// the copy workers to the verify channels and the backup queue. Expects an environment with
// workers in the shared state.
void run_ingest_engine(EngineShared& shared, const std::vector<PlannedFile>& files,
                       std::vector<std::shared_ptr<VerifyChannel>> verify_receivers, std::uint64_t copies,
                       std::chrono::steady_clock::time_point started, std::optional<std::int64_t>& cardDoneMs) {
  const IngestJob& job = shared.job;
  Workers& threads = *shared.env->workers;
  WorkerGroup verifiers(threads);
  for (std::size_t d = 0; d < verify_receivers.size(); ++d)
    verifiers.start(fmt::format("ingest-verify-{}", d), ending_quietly([&shared, receiver = verify_receivers[d]] {
                      run_verify_worker(shared, *receiver);
                    }));
  std::atomic<bool> done{false};
  WorkerGroup reporter(threads);
  reporter.start("ingest-progress", ending_quietly([&] {
                   run_progress_reporter(shared, done, ReporterInput{copies, started});
                 }));
  // Should the pipeline end by a throw, the verifiers and the reporter still
  // learn that nothing more comes before they are waited for.
  struct EndOnExit {
    EngineShared& shared;
    std::atomic<bool>& done;
    // The guard is declared after both groups and so is destroyed before them. In the other order,
    // a throw would leave them waiting for threads that were never told to stop. After a normal
    // end it runs as well and changes nothing.
    ~EndOnExit() {
      close_verification(shared);
      done = true;
    }
  } end_on_exit{shared, done};

  std::atomic<std::size_t> next{0};
  {
    WorkerGroup workers(threads);
    for (std::uint64_t i = 0; i < copies; ++i)
      workers.start(fmt::format("ingest-copy-{}", i), ending_quietly([&] { run_copy_worker(shared, next, files); }));
    // Once this returns, no copy worker can add to the backup queue, so it can be taken over
    // whole.
    workers.wait();
  }

  std::vector<BackupJob> backups;
  {
    std::lock_guard lock(shared.backup_mutex);
    backups.swap(shared.backup_queue);
  }
  if (job.backupLater && job.dests.size() == 2) {
    CardRecord snapshot;
    {
      std::lock_guard lock(shared.file_map_mutex);
      snapshot = shared.file_map;
    }
    (void)save_history_durably(shared, snapshot);
    CardCopyStatus status = shared.env->copy_status ? shared.env->copy_status(job, snapshot) : CardCopyStatus{};
    // Marks the end of the card pass, set only when backups are made later. The history save comes
    // first, so that the card isn't announced as done before its copies have been put on record.
    cardDoneMs = now_ms();
    std::uint64_t errors = 0;
    {
      std::lock_guard lock(shared.error_mutex);
      errors = shared.errors.size();
    }
    shared.send(IngestEvent{CardDone{status, errors, backups.size()}});
    // A cancelled run still sends CardDone, with the number of backups outstanding, but starts
    // none of them.
    if (!backups.empty() && !shared.cancel.load()) {
      std::uint64_t total = 0;
      for (const auto& b : backups) total += b.size;
      // Progress starts afresh for the backups, with totals of their own. No copy worker is
      // running any more that could add to these counters.
      shared.bytes_total = total;
      shared.files_total = backups.size();
      shared.bytes_done = 0;
      shared.files_done = 0;
      shared.backup_phase = true;
      std::atomic<std::size_t> next_job{0};
      WorkerGroup backup(threads);
      for (int i = 0; i < 2; ++i)
        backup.start(fmt::format("ingest-backup-{}", i),
                     ending_quietly([&] { run_backup_worker(shared, next_job, backups); }));
      backup.wait();
    }
  }
  // Has to wait for the backup workers, since they queue copies for verification too. The
  // verifiers end only after their channels are closed, so waiting for them first would never
  // return.
  close_verification(shared);
  verifiers.wait();
  // Set after the verifiers have ended, so that the reporter's last event carries their final
  // counts and errors.
  done = true;
  reporter.wait();
}

}  // namespace marlun::ingest
