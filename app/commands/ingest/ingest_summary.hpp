#pragma once
// The account of one finished ingest run: the payload of "ingest-done" and an
// element of `ingest_state`'s `lastDone`. Its fields come with the job thread.

namespace marlun::app {

struct IngestDoneSummary {};

}  // namespace marlun::app
