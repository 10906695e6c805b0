/*
 * Lets the front end read and replace the open library's XMP settings through two commands, each
 * working on the session it took at its start.
 */
#include "app/commands/xmp/xmp_settings_commands.hpp"

#include "app/runtime/state.hpp"

namespace marlun::app {

CommandResult<XmpSettings> get_xmp_settings(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return TRY(load_xmp_settings(session->db()));
}

CommandResult<Null> set_xmp_settings(CallContext& ctx, const SetXmpSettingsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  TRY_VOID(store_xmp_settings(session->db(), args.settings));
  return Null{};
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Both bodies run on the blocking pool; only the write has the library check.
constexpr CommandUnit kXmpSettingsUnits[] = {
    COMMAND(get_xmp_settings, Body::BlockingPool, Lib::Ignored),
    COMMAND(set_xmp_settings, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kXmpSettingsCommands{CommandOwner::XmpAndDevelop, kXmpSettingsUnits};

}  // namespace marlun::app
