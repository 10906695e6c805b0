#pragma once
// The written record of a run: a Vietnamese text report that ends with a
// verdict on formatting the card, and a CSV row per card file, both in every
// show folder of the run.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/card/card_records.hpp"
#include "ingest/engine/card_history.hpp"
#include "ingest/engine/engine_state.hpp"
#include "ingest/engine/job.hpp"

namespace marlun::ingest {

// The paths written; never fails.
std::vector<std::filesystem::path> write_ingest_report(const CardScan& scan, const IngestJob& job,
                                                       const IngestOutcome& outcome, const CardRecord& record);
std::string format_ingest_report(const CardScan& scan, const IngestJob& job, const IngestOutcome& outcome);
std::string format_ingest_report_csv(const CardScan& scan, const CardRecord& record);
std::string describe_file_error(const IngestFileError& error);
std::string csv_field(std::string_view text);

}  // namespace marlun::ingest
