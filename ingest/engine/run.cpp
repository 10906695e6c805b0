// run_ingest: the one entry point of a card's copy.

#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "core/text/text_util.hpp"
#include "ingest/card/card_scan.hpp"
#include "ingest/engine/report.hpp"
#include "ingest/engine/run.hpp"

namespace marlun::ingest {
namespace {

// Resolves links and dot parts so that two spellings of one folder compare equal. Where the path
// can't be resolved, for instance because it doesn't exist, it comes back as given and is then
// compared by its text.
std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::canonical(p, ec);
  return ec ? p : c;
}

// Compares whole path components, not characters: /media/card2 does not lie within /media/card,
// while /media/card/DCIM does. A folder also counts as within itself, and the destination checks
// below rely on that.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

IngestFileError fatal(IngestErrorCode code, std::string detail) {
  return IngestFileError{{}, code, std::move(detail), std::nullopt, std::nullopt};
}

std::string gb(std::uint64_t bytes) { return fmt::format("{:.2f} GB", static_cast<double>(bytes) / 1e9); }

}  // namespace

CardScan scan_of_job(const IngestJob& job) {
  CardScan scan = card_of_job(job);
  scan.files = job.files;
  // The report's totals are the job's files', which the job does not carry.
  count_card_files(scan);
  scan.usbLinkMbps = job.usbLinkMbps;
  scan.firstMs = job.firstMs;
  scan.workers = job.workers;
  scan.skippedOther = job.skippedOther;
  scan.unreadable = job.unreadable;
  scan.unreadableNamed = job.unreadableNamed;
  return scan;
}

// The callbacks hold their own copies of the ingest folder and the places, so they stay usable
// after this function's arguments are gone. The workers are held by pointer and must outlive the
// returned environment.
IngestEnv default_ingest_env(Workers& workers, const std::filesystem::path& ingest_folder, CardPlaces places) {
  IngestEnv env;
  env.workers = &workers;
  env.places = places;
  env.load_history = [ingest_folder](const IngestJob& job) {
    return load_card_history(ingest_folder, card_of_job(job));
  };
  // The result is turned round here: no value means saved, a text is the error to show.
  env.save_history = [ingest_folder](const CardRecord& record) -> std::optional<std::string> {
    auto saved = save_card_history(ingest_folder, record);
    if (!saved) return CoreError::io(saved.error()).display();
    return std::nullopt;
  };
  env.copy_status = [places](const IngestJob& job, const CardRecord& record) {
    return card_copy_status(scan_of_job(job), record, places);
  };
  env.write_report = [](const IngestJob& job, const IngestOutcome& outcome, const CardRecord& record) {
    return write_ingest_report(scan_of_job(job), job, outcome, record);
  };
  return env;
}

// A fatal error doesn't return early. It leaves the plan empty and skips the engine and the
// reports, but the outcome is still filled in and the run still enters the card's log and history.
IngestOutcome run_ingest(const IngestJob& job, const std::filesystem::path& ingest_folder,
                         const std::atomic<bool>& cancel, const IngestEventSink& sink, const IngestEnv& env) {
  IngestOutcome outcome;
  outcome.startedMs = now_ms();
  // The duration comes from the steady clock because the wall clock may be set while the copy
  // runs; startedMs only dates the run.
  const auto started = std::chrono::steady_clock::now();
  FileOps& ops = *env.ops;

  CardRecord record;
  if (env.load_history) record = env.load_history(job);
  std::set<std::string> reserved;

  std::optional<IngestFileError> fatal_error;
  if (job.dests.empty() || job.dests.size() > 2) {
    fatal_error = fatal(IngestErrorCode::DestCount, std::to_string(job.dests.size()));
  } else {
    const std::filesystem::path root = canonical_or_same(job.root);
    for (const auto& dest : job.dests) {
      auto meta = ops.stat(dest, true);
      if (!meta || !meta->is_dir) {
        fatal_error = fatal(IngestErrorCode::DestMissing, path_text_lossy(dest));
        break;
      }
      // Tested after the stat, since only an existing folder can be resolved through its links. A
      // link elsewhere that leads back to the card is caught this way.
      if (within(canonical_or_same(dest), root)) {
        fatal_error = fatal(IngestErrorCode::DestOnCard, path_text_lossy(dest));
        break;
      }
    }
    // Refuses equal folders and nesting in either direction, such as /a with /a/b.
    if (!fatal_error && job.dests.size() == 2) {
      const auto a = canonical_or_same(job.dests[0]);
      const auto b = canonical_or_same(job.dests[1]);
      if (within(a, b) || within(b, a)) fatal_error = fatal(IngestErrorCode::DestSame, {});
    }
  }

  std::vector<PlannedFile> plan;
  // Planning reads the record's files, so it has to come before the record is moved into the
  // shared state. The names it reserves go there too, so that the engine knows them.
  if (!fatal_error) plan = plan_ingest_targets(job, record.files, reserved, ops);

  // A destination without room for what it still has to take fails before
  // anything is written, rather than with a full disk in the middle of a card.
  if (!fatal_error) {
    for (std::size_t d = 0; d < job.dests.size() && !fatal_error; ++d) {
      // Files already present cost nothing: of three 10 GB files with one present, 20 GB are
      // needed. Deferred copies do count, because this same run writes them later.
      std::uint64_t needed = 0;
      for (const auto& f : plan)
        if (d < f.dests.size() && f.dests[d].state == DestState::Write) needed += f.size;
      if (needed == 0) continue;
      // When the free space can't be found out, the destination passes this check.
      auto free = ops.free_bytes(job.dests[d]);
      if (free && *free < needed)
        fatal_error = fatal(IngestErrorCode::NoSpace,
                            fmt::format("{}: {} / {}", path_text_lossy(job.dests[d]), gb(needed), gb(*free)));
    }
    if (fatal_error) plan.clear();
  }

  // From here on the history lives in shared.file_map; the local record has been moved from and
  // must not be read again.
  EngineShared shared(job, cancel, sink, std::move(record), ingest_folder);
  shared.env = &env;
  shared.ops = &ops;
  shared.reserved_names = std::move(reserved);

  // Each file counts once, however many destinations take it: 2 GB going to two folders adds 2 GB.
  // A file whose only open copy is deferred adds nothing, as the backup phase sets a total of its
  // own.
  std::uint64_t bytesTotal = 0;
  for (const auto& f : plan) {
    bool pending = false;
    for (const auto& d : f.dests) pending |= d.state != DestState::Present && d.deferred == 0;
    if (pending) bytesTotal += f.size;
  }
  // The job's own number goes before its worker count, and both are held to 1 to 16: 0 becomes 1,
  // and 40 becomes 16.
  std::uint64_t copies = job.copies.value_or(job.workers);
  copies = std::clamp<std::uint64_t>(copies, 1, 16);
  std::vector<std::shared_ptr<VerifyChannel>> verify;
  // One channel per destination, in the job's order; queue_verify picks the channel by that index.
  // Without verification the list stays empty and queue_verify does nothing.
  if (job.verify && !fatal_error)
    for (std::size_t i = 0; i < job.dests.size(); ++i) verify.push_back(std::make_shared<VerifyChannel>(1));
  // A requested size is held between 64 KiB and 64 MiB; without one it is 4 MiB.
  shared.chunk_size = job.chunkSize ? std::clamp<std::uint64_t>(*job.chunkSize, 65536, 67108864) : 4194304;
  // The tag becomes part of partial file names, so only letters and digits enter it, ten at most;
  // "ab/1-2" gives "ab12". The cast is needed because isalnum is undefined for negative char
  // values.
  for (char c : job.fingerprint)
    if (std::isalnum(static_cast<unsigned char>(c)) && shared.partial_tag.size() < 10) shared.partial_tag += c;

  // Finds the folder to show for each destination. If all files go to Show/A and Show/B, it is the
  // destination's Show folder; a single file lying directly in the destination, or under another
  // first folder, makes it the destination itself.
  for (std::size_t d = 0; d < job.dests.size(); ++d) {
    std::vector<std::vector<std::string>> folders;
    for (const auto& f : plan) {
      if (d >= f.dests.size()) continue;
      const auto rel = f.dests[d].path.lexically_relative(job.dests[d]);
      if (rel.empty() || *rel.begin() == "..") continue;
      std::vector<std::string> parts;
      for (const auto& c : rel.parent_path()) parts.push_back(path_text_lossy(c));
      folders.push_back(std::move(parts));
    }
    std::filesystem::path show = job.dests[d];
    if (!folders.empty() && !folders.front().empty()) {
      bool shared_first = true;
      for (const auto& parts : folders) shared_first &= !parts.empty() && parts.front() == folders.front().front();
      if (shared_first) show /= folders.front().front();
    }
    outcome.showDirs.push_back(show);
  }

  shared.bytes_total = bytesTotal;
  shared.files_total = plan.size();
  shared.verify_senders = verify;

  // Returns only after its threads have ended, which is why file_map can be read without its lock
  // from here on.
  if (!fatal_error) run_ingest_engine(shared, plan, verify, copies, started, outcome.cardDoneMs);

  outcome.finishedMs = now_ms();
  if (env.copy_status) outcome.status = env.copy_status(job, shared.file_map);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  outcome.elapsedMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  outcome.bytesCopied = shared.bytes_done.load();
  const double secs = std::chrono::duration<double>(elapsed).count();
  outcome.mbps = secs > 0 ? static_cast<double>(outcome.bytesCopied) / secs / 1e6 : 0.0;
  outcome.cancelled = cancel.load();
  outcome.cardRemoved = shared.card_gone.load();
  outcome.copied = shared.copied.load();
  outcome.skipped = shared.skipped.load();
  outcome.backedUp = shared.backed_up.load();
  outcome.fatal = fatal_error;
  {
    std::lock_guard lock(shared.error_mutex);
    outcome.errors = shared.errors;
  }
  // A run that neither copied, skipped nor failed on a file writes no report. Reports come before
  // the log entry, which lists their paths.
  if (!fatal_error && (outcome.copied > 0 || outcome.skipped > 0 || !outcome.errors.empty()) && env.write_report)
    outcome.reports = env.write_report(job, outcome, shared.file_map);

  RunLog log{outcome.startedMs, outcome.finishedMs,    job.show, outcome.copied,
             outcome.skipped,   outcome.errors.size(), {}};
  for (const auto& r : outcome.reports) log.reports.push_back(path_text_lossy(r));
  // The log entry has to be in the record before the record is saved. An error from that save
  // therefore reaches the caller's outcome, but not the log's error count or the reports.
  append_run_log(shared.file_map, std::move(log));
  if (auto error = save_history_durably(shared, shared.file_map))
    outcome.errors.push_back(IngestFileError{{}, IngestErrorCode::SaveRecord, *error, std::nullopt, std::nullopt});
  return outcome;
}

}  // namespace marlun::ingest
