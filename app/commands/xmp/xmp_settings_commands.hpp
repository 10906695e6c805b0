#pragma once
// The open library's XMP switches as the preferences page reads and changes them.

#include "app/runtime/command.hpp"
#include "core/json/codec.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun::app {

struct SetXmpSettingsArgs {
  XmpSettings settings;
};
constexpr auto json_record(const SetXmpSettingsArgs*) {
  return json::record<SetXmpSettingsArgs>("struct SetXmpSettingsArgs",
                                          json::field<&SetXmpSettingsArgs::settings>("settings"));
}

CommandResult<XmpSettings> get_xmp_settings(CallContext& ctx, const NoArgs&);
// Stores both switches; starts no sync and no write-back by itself.
CommandResult<Null> set_xmp_settings(CallContext& ctx, const SetXmpSettingsArgs& args);

extern const CommandGroup kXmpSettingsCommands;

}  // namespace marlun::app
