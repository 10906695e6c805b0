#include "app/commands/xmp/xmp_sync_commands.hpp"

#include "app/commands/items/item_frame.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"

namespace marlun::app {

CommandResult<XmpSyncStats> sync_xmp_folder(CallContext& ctx, const SyncXmpFolderArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // The sync finishes on the library it started with, even after a switch.
  XmpSyncStats stats = TRY(sync_folder_from_xmp_locked(session->db(), volumes_of(ctx.app()), args.folder_id));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  // The reply names what the window shows beside the counts; the event tells every page.
  tell_xmp_conflicts(ctx.app(), stats.conflicted);
  if (stats.conflicted.size() > kXmpConflictsListed) stats.conflicted.resize(kXmpConflictsListed);
  return stats;
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kXmpSyncUnits[] = {
    COMMAND(sync_xmp_folder, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kXmpSyncCommands{CommandOwner::XmpAndDevelop, kXmpSyncUnits};

}  // namespace marlun::app
