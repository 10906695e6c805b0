/*
 * Moves the card's facts between a scan and a job field by field; the request's fields are left
 * alone.
 */
#include "ingest/engine/job.hpp"

namespace marlun::ingest {

void fill_job_from_scan(IngestJob& job, const CardScan& scan) {
  job.root = scan.root;
  job.label = scan.label;
  job.fingerprint = scan.fingerprint;
  job.files = scan.files;
  job.cameras = scan.cameras;
  job.firstMs = scan.firstMs;
  job.usbLinkMbps = scan.usbLinkMbps;
  job.workers = scan.workers;
  job.skippedOther = scan.skippedOther;
  job.unreadable = scan.unreadable;
  job.unreadableNamed = scan.unreadableNamed;
}

// Sets just four fields; files and times keep their defaults, so this cannot stand for a full
// scan.
CardScan card_of_job(const IngestJob& job) {
  CardScan card;
  card.root = job.root.string();
  card.label = job.label;
  card.fingerprint = job.fingerprint;
  card.cameras = job.cameras;
  return card;
}

}  // namespace marlun::ingest
