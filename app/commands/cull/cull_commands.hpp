#pragma once
// The culling commands: a run over a folder scope, its results, the settings
// per folder, and the model pack's status, install and removal. A run and a
// removal exclude each other ("cull-busy"), an install and a removal too
// ("cull-pack-busy").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/cull/cull_results.hpp"
#include "app/commands/cull/cull_run.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

// The program's cull services: the standard ones. Only with test settings
// (`--automation`) are the pack store and manifest taken from the environment:
// MARLUN_CULL_PACK_STORE (a store's base address) and MARLUN_CULL_PACK_MANIFEST
// (a manifest file in place of the compiled-in one, given to the helper too).
// Leaves services a test put in.
std::expected<void, std::string> install_cull_services(Services& services, bool test_settings);

struct CullStartArgs {
  std::int64_t folder_id = 0;
  std::string sub_dir;
  bool recursive = false;
  std::optional<std::uint64_t> threads;
};
constexpr auto json_record(const CullStartArgs*) {
  using A = CullStartArgs;
  return json::record<A>("struct CullStartArgs", json::field<&A::folder_id>("folderId"),
                         json::field<&A::sub_dir>("subDir"), json::field<&A::recursive>("recursive"),
                         json::field<&A::threads>("threads"));
}

struct CullResultsArgs {
  std::int64_t folder_id = 0;
  std::string sub_dir;
  bool recursive = false;
  std::optional<cull::CullSettings> settings;
};
constexpr auto json_record(const CullResultsArgs*) {
  using A = CullResultsArgs;
  return json::record<A>("struct CullResultsArgs", json::field<&A::folder_id>("folderId"),
                         json::field<&A::sub_dir>("subDir"), json::field<&A::recursive>("recursive"),
                         json::field<&A::settings>("settings"));
}

struct CullGetSettingsArgs {
  std::int64_t folder_id = 0;
};
constexpr auto json_record(const CullGetSettingsArgs*) {
  return json::record<CullGetSettingsArgs>("struct CullGetSettingsArgs",
                                           json::field<&CullGetSettingsArgs::folder_id>("folderId"));
}

struct CullSetSettingsArgs {
  std::optional<std::int64_t> folder_id;
  cull::CullSettings settings;
};
constexpr auto json_record(const CullSetSettingsArgs*) {
  using A = CullSetSettingsArgs;
  return json::record<A>("struct CullSetSettingsArgs", json::field<&A::folder_id>("folderId"),
                         json::field<&A::settings>("settings"));
}

struct CullPackStatus {
  std::string pack;
  bool supported = false;
  bool ready = false;
  std::vector<std::string> missing;
  std::uint64_t download_bytes = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t installed_bytes = 0;
};
constexpr auto json_record(const CullPackStatus*) {
  using S = CullPackStatus;
  return json::record<S>("struct CullPackState", json::field<&S::pack>("pack"), json::field<&S::supported>("supported"),
                         json::field<&S::ready>("ready"), json::field<&S::missing>("missing"),
                         json::field<&S::download_bytes>("downloadBytes"), json::field<&S::disk_bytes>("diskBytes"),
                         json::field<&S::installed_bytes>("installedBytes"));
}

struct CullPackProgress {
  std::string file;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
constexpr auto json_record(const CullPackProgress*) {
  using P = CullPackProgress;
  return json::record<P>("struct CullPackProgress", json::field<&P::file>("file"), json::field<&P::done>("done"),
                         json::field<&P::total>("total"));
}

using CullEvents =
    EventList<EventDecl<"cull-progress", CullProgress>, EventDecl<"cull-pack-progress", CullPackProgress>>;

CommandResult<CullRunSummary> cull_start(CallContext& ctx, const CullStartArgs& args);
CommandResult<CullResults> cull_results(CallContext& ctx, const CullResultsArgs& args);
CommandResult<cull::CullSettings> cull_get_settings(CallContext& ctx, const CullGetSettingsArgs& args);
CommandResult<Null> cull_set_settings(CallContext& ctx, const CullSetSettingsArgs& args);
CommandResult<CullPackStatus> cull_pack_status(CallContext& ctx, const NoArgs& args);
CommandResult<CullPackStatus> cull_pack_install(CallContext& ctx, const NoArgs& args);
CommandResult<std::uint64_t> cull_pack_remove(CallContext& ctx, const NoArgs& args);

extern const CommandGroup kCullCommands;

}  // namespace marlun::app
