#pragma once
// One batch conversion: every file of the work list converted on a pool of
// three workers of its own, registered as a new item of the library and given
// the source item's tags, rating, label, note, link and virtual folders.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/convert/convert_progress.hpp"
#include "app/runtime/event.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/state.hpp"
#include "core/json/codec.hpp"
#include "core/records/convert_options.hpp"
#include "decode/transcode/file_conversion.hpp"

namespace marlun::app {

using records::ConvertKind;
using records::ConvertOptions;

inline constexpr unsigned kConvertWorkers = 3;

struct ConvertItem {
  std::filesystem::path source;
  std::int64_t item_id = 0;
  std::uint64_t size = 0;  // as the library records it
  friend bool operator==(const ConvertItem&, const ConvertItem&) = default;
};

struct ConvertFailure {
  std::string name;
  std::string error;
  friend bool operator==(const ConvertFailure&, const ConvertFailure&) = default;
};
constexpr auto json_record(const ConvertFailure*) {
  return json::record<ConvertFailure>("struct ConvertFailure", json::field<&ConvertFailure::name>("name"),
                                      json::field<&ConvertFailure::error>("error"));
}

// The job's result; also the payload of "convert-done", keys in its order.
struct ConvertSummary {
  std::vector<std::int64_t> ids;  // the new items, in work-list order
  std::uint64_t made = 0;
  std::vector<ConvertFailure> failed;  // cancelled entries left out
  std::uint64_t skipped = 0;           // the command's count
  bool cancelled = false;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::optional<std::string> dir;
  std::optional<std::string> error;  // only when the pool could not be built
  friend bool operator==(const ConvertSummary&, const ConvertSummary&) = default;
};
constexpr auto json_record(const ConvertSummary*) {
  using S = ConvertSummary;
  return json::record<S>("struct ConvertSummary", json::field<&S::ids>("ids"), json::field<&S::made>("made"),
                         json::field<&S::failed>("failed"), json::field<&S::skipped>("skipped"),
                         json::field<&S::cancelled>("cancelled"), json::field<&S::bytes_before>("bytesBefore"),
                         json::field<&S::bytes_after>("bytesAfter"), json::field<&S::dir>("dir"),
                         json::field<&S::error>("error"));
}

using ConvertEvents =
    EventList<EventDecl<"convert-progress", ConvertProgressEvent>, EventDecl<"convert-done", ConvertSummary>>;

// Starts one named worker thread, or the reason it cannot be started.
using ConvertWorkerSpawner = std::function<std::expected<void, std::string>(std::string name, std::function<void()>)>;

// What the job calls besides the library; the application's own by default.
struct ConvertBatchEnv {
  ConvertWorkerSpawner spawn;                   // empty: the application's jobs
  RegisterFilePath register_file;               // empty: as file_registrar picks
  const decode::ConvertSeams* seams = nullptr;  // null: the system's
  ConvertProgress::Clock clock;                 // empty: the steady clock
};

// No output folder: each copy goes beside its source. Keeps `session` to the
// end and writes into its library even after a switch; only the events stop.
ConvertSummary run_convert_batch(Application& app, const SessionHandle& session, const ConvertOptions& options,
                                 const std::vector<ConvertItem>& items,
                                 const std::optional<std::filesystem::path>& output,
                                 const std::shared_ptr<std::atomic<bool>>& cancel, const ConvertBatchEnv& env = {});

}  // namespace marlun::app
