#pragma once
// The thread "ingest" of one card: in-camera ratings, the thumbnail worker,
// the engine with the event sink, then ratings into the open library, bursts,
// the eject, the run recorded in IngestState and "ingest-done".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/ingest/ingest_sink.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "app/commands/ingest/ingest_summary.hpp"
#include "app/commands/ingest/ingest_thumbs.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/card/card_scan.hpp"
#include "ingest/engine/job.hpp"

namespace marlun::app {

// What ingest_start moves into the thread.
struct IngestJob {
  ingest::CardScan scan;
  ingest::IngestJob options;  // the request's run options; the card's part is filled from the scan
  std::string root;           // the request's root text: the key in IngestState
  std::string label;
  std::string show;  // trimmed
  std::shared_ptr<std::atomic<bool>> cancel;
  bool eject = false;
  bool bursts = false;
};

// The seams of the thread; app_ingest_job_tools gives the real ones.
struct IngestJobTools {
  std::function<void(ingest::CardScan&)> read_ratings;
  std::function<ingest::IngestOutcome(const ingest::IngestJob&, const std::filesystem::path& ingest_dir,
                                      const std::atomic<bool>& cancel, const ingest::IngestEventSink&)>
      run;
  ThumbWorkerTools thumbs;
  CardEjector eject;
  IngestEmit emit;
};

IngestJobTools app_ingest_job_tools(Application& app, ingest::CardPlaces places);

// Bursts among the thumbnailed photos: by capture time, neighbours at most
// 2 s apart, of one orientation, with hashes at most 8 bits apart; groups of
// three or more.
std::vector<std::vector<BurstShot>> find_bursts(const std::vector<ThumbResult>& results);

// The thread's body.
void run_ingest_job(Application& app, IngestJob job, const IngestJobTools& tools);

}  // namespace marlun::app
