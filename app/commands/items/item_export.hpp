#pragma once
// The export job of `export_items`: every planned item handed to the export
// engine on the data-parallel pool, with progress and result events.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/items/export_plan.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/state.hpp"
#include "core/records/export_options.hpp"

namespace marlun::app {

// "$O" is the stem, "%" followed by k "N" the number padded to min(k, 12) digits.
std::string expand_rename_pattern(std::string_view pattern, std::string_view stem, std::uint32_t number);

struct ItemExportRun {
  std::vector<std::int64_t> ids;
  records::ExportOptions options;
  std::filesystem::path dest;  // canonical
  std::optional<records::ExportRename> rename;
  bool skip_taken = false;
  SessionHandle session;
};
// The whole job: the items on a pool of four workers of its own,
// "export-progress" at most every 200 ms and once more at the end, then one
// "export-done". It runs to its end; nothing cancels it.
void run_item_export_job(Application& app, ExportEngine& engine, const ItemExportRun& run);

}  // namespace marlun::app
