#pragma once
// The batch conversion's commands: one conversion at a time, prepared on the
// blocking pool (the convertible items and the output folder, which becomes a
// library folder first) and run on its own thread "convert", which ends with
// "library-changed" and "convert-done".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/convert/convert_batch.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/job_states.hpp"
#include "core/records/export_options.hpp"

namespace marlun::app {

inline constexpr const char* kConvertFolderName = "Chuyển đổi";

struct ConvertPlan {
  std::vector<ConvertItem> items;               // in the order of the ids
  std::uint64_t skipped = 0;                    // ids not taken
  std::optional<std::filesystem::path> output;  // none: beside each source
};

// Takes the ids that name a present, untrashed item of the kind's source
// type that no closed virtual-folder lock hides, and resolves the output
// folder. Errors are the command's rejection texts.
std::expected<ConvertPlan, std::string> prepare_conversion(Application& app, const SessionHandle& session,
                                                           const std::vector<std::int64_t>& ids, ConvertKind kind,
                                                           const records::Dest& dest);

// The canonical folder, made a source folder of the library (with its watcher
// and scan) unless it already lies in one.
std::expected<std::filesystem::path, std::string> ensure_output_folder(Application& app, const SessionHandle& session,
                                                                       const std::filesystem::path& path, bool create);

// The thread "convert": the batch, then the slot emptied, "library-changed"
// and, while the library is still open, "convert-done".
void run_convert_thread(Application& app, const SessionHandle& session, const ConvertOptions& options,
                        const ConvertPlan& plan, const std::shared_ptr<std::atomic<bool>>& cancel, Conversion& slot,
                        const ConvertBatchEnv& env = {});

struct ConvertStartArgs {
  std::vector<std::int64_t> ids;
  ConvertOptions options;
  records::Dest dest;
};
constexpr auto json_record(const ConvertStartArgs*) {
  using A = ConvertStartArgs;
  return json::record<A>("struct ConvertStartArgs", json::field<&A::ids>("ids"), json::field<&A::options>("options"),
                         json::field<&A::dest, records::deserialize_dest>("dest"));
}

// How many files the batch will convert; 0 is an answer too.
CommandResult<std::uint64_t> convert_start(CallContext& ctx, const ConvertStartArgs& args);
CommandResult<Null> convert_cancel(CallContext& ctx, const NoArgs& args);

extern const CommandGroup kConvertCommands;

}  // namespace marlun::app
