/*
 * Each command works on the database of the session it gets at its start and leaves the list
 * itself to the core functions. The two that write send "library-changed" only after success.
 */
#include "app/commands/libraries/quick_access_commands.hpp"

#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"

namespace marlun::app {

CommandResult<std::vector<QuickAccessEntry>> list_quick_access(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return TRY(list_quick_access_entries(session->db()));
}

CommandResult<Null> set_quick_access(CallContext& ctx, const SetQuickAccessArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // Only failure is checked here, so the event follows even if the call altered nothing.
  TRY_VOID(update_quick_access(session->db(), args.kind, args.ids, args.on));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return Null{};
}

CommandResult<Null> reorder_quick_access(CallContext& ctx, const ReorderQuickAccessArgs& args) {
  SessionHandle session = TRY(ctx.session());
  TRY_VOID(reorder_quick_access_entries(session->db(), args.entries));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return Null{};
}

}  // namespace marlun::app
