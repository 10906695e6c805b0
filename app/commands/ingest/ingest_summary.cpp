/*
 * Copies the engine's outcome field by field into a new summary; the summary's fields from root to
 * media keep their defaults here and are left for the caller to fill.
 */
#include "app/commands/ingest/ingest_summary.hpp"

namespace marlun::app {

IngestDoneSummary summary_of_outcome(const ingest::IngestOutcome& o) {
  IngestDoneSummary s;
  s.cancelled = o.cancelled;
  s.cardRemoved = o.cardRemoved;
  s.fatal = o.fatal;
  s.copied = o.copied;
  s.skipped = o.skipped;
  s.errors = o.errors;
  s.bytesCopied = o.bytesCopied;
  s.elapsedMs = o.elapsedMs;
  s.mbps = o.mbps;
  s.status = o.status;
  s.showDirs = o.showDirs;
  s.reports = o.reports;
  s.startedMs = o.startedMs;
  s.finishedMs = o.finishedMs;
  s.cardDoneMs = o.cardDoneMs;
  s.backedUp = o.backedUp;
  return s;
}

}  // namespace marlun::app
