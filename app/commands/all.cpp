/*
 * Gathers the command groups and event lists that the subsystems declare into two lookup tables,
 * and derives the pages' permissions from the command table. Each table is a static inside its
 * function, so the first call builds it, callers arriving at the same moment wait for that one
 * construction, and later calls get the same object. app_permissions, command_table and
 * find_command go through app_commands, so whichever runs first builds the command table. A group
 * or event list that is not named in the arrays here does not reach the tables.
 */
#include "app/commands/all.hpp"

#include <array>

#include "app/commands/ai/ai_host.hpp"
#include "app/commands/collect/collect_commands.hpp"
#include "app/commands/collect/collect_events.hpp"
#include "app/commands/convert/convert_commands.hpp"
#include "app/commands/cull/cull_commands.hpp"
#include "app/commands/drive/drive_commands.hpp"
#include "app/commands/finals/final_views.hpp"
#include "app/commands/finals/finals_commands.hpp"
#include "app/commands/finals/finals_events.hpp"
#include "app/commands/ingest/ingest_commands.hpp"
#include "app/commands/ingest/ingest_events.hpp"
#include "app/commands/ingest/ingest_run_commands.hpp"
#include "app/commands/items/item_commands.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/libraries/library_commands.hpp"
#include "app/commands/libraries/library_events.hpp"
#include "app/commands/locks/lock_commands.hpp"
#include "app/commands/maintenance/maintenance_commands.hpp"
#include "app/commands/maintenance/similar_scan.hpp"
#include "app/commands/plugins/plugin_call.hpp"
#include "app/commands/plugins/plugin_commands.hpp"
#include "app/commands/plugins/plugin_events.hpp"
#include "app/commands/plugins/plugin_window_commands.hpp"
#include "app/commands/proof/drive_delivery.hpp"
#include "app/commands/proof/proof_account.hpp"
#include "app/commands/proof/proof_album_commands.hpp"
#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_studio_commands.hpp"
#include "app/commands/proof/round_commands.hpp"
#include "app/commands/scanning/scanning_commands.hpp"
#include "app/commands/scanning/scanning_events.hpp"
#include "app/commands/shell/shell_commands.hpp"
#include "app/commands/shell/shell_events.hpp"
#include "app/commands/shell/window_commands.hpp"
#include "app/commands/side/pin_commands.hpp"
#include "app/commands/side/pinterest_commands.hpp"
#include "app/commands/tags/tag_commands.hpp"
#include "app/commands/xmp/develop_commands.hpp"
#include "app/commands/xmp/xmp_settings_commands.hpp"
#include "app/commands/xmp/xmp_sync_commands.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/events.hpp"

namespace marlun::app {

const CommandTable& app_commands() {
  // The groups are constants defined in other translation units, kCollectCommands among them.
  // Gathering them at the first call and not at load keeps the table independent of the order in
  // which those units are initialised, as long as nothing asks for it during static
  // initialisation.
  static const CommandGroup groups[] = {
      kShellCommands,        kWindowCommands,       kLibraryCommands,     kItemCommands,           kTagCommands,
      kCollectCommands,      kScanningCommands,     kXmpSettingsCommands, kXmpSyncCommands,        kDevelopCommands,
      kMaintenanceCommands,  kLockCommands,         kConvertCommands,     kIngestCommands,         kIngestRunCommands,
      kCullCommands,         kSideWindowCommands,   kRescanCommands,      kDriveCommands,          kPluginCommands,
      kPluginCallCommands,   kProofAccountCommands, kProofAlbumCommands,  kProofStudioCommands,    kProofRoundCommands,
      kPluginWindowCommands, kPinterestCommands,    kCaptureCommands,     kProofFinalViewCommands, kProofFinalCommands,
      kProofDeliveryCommands};
  static const CommandTable table(groups);
  return table;
}

const context::PermissionAuthority& app_permissions() {
  // The initialiser itself calls app_commands, so the command table is finished before its grants
  // are read. Being finished later, the authority is also destroyed earlier than the table.
  static const context::PermissionAuthority authority(app_commands().grants());
  return authority;
}

std::span<const CommandInfo> command_table() { return app_commands().rows(); }

const CommandInfo* find_command(std::string_view name) { return app_commands().find(name); }

const EventTable& app_events() {
  // A span owns nothing: each entry views rows that belong to its event list, and the array of
  // spans is static so that it lasts as long as the table built from it.
  static const std::span<const EventRow> lists[] = {
      RuntimeEvents::rows, AppLockEvents::rows, LibraryEvents::rows,     ScanningEvents::rows,
      ItemEvents::rows,    ConvertEvents::rows, MaintenanceEvents::rows, CullEvents::rows,
      IngestEvents::rows,  ShellEvents::rows,   DriveEvents::rows,       CollectEvents::rows,
      ProofEvents::rows,   AiEvents::rows,      PluginEvents::rows,      FinalEvents::rows};
  static const EventTable table(lists);
  return table;
}

}  // namespace marlun::app
