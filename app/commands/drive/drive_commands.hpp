#pragma once
// The drive commands: sign-in through the browser and sign-out, the status
// and configuration folder, the upload dialog's summary and folder name, the
// upload with its cancel, and the history of links. At most one sign-in
// ("drive-auth-busy") and one upload ("drive-busy") run at a time; their
// threads run on the application's executors, whose stop raises their flags.

#include <string>
#include <vector>

#include "app/commands/drive/drive_history.hpp"
#include "app/commands/drive/drive_records.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

using DriveEvents = EventList<EventDecl<"drive-auth-done", DriveAuthDone>, EventDecl<"drive-progress", DriveProgress>,
                              EventDecl<"drive-done", DriveDone>>;

CommandResult<Null> drive_sign_in(CallContext& ctx, const NoArgs& args);
CommandResult<Null> drive_cancel_sign_in(CallContext& ctx, const NoArgs& args);
CommandResult<bool> drive_sign_out(CallContext& ctx, const NoArgs& args);
CommandResult<DriveStatus> drive_status(CallContext& ctx, const NoArgs& args);
CommandResult<Null> drive_reveal_config_dir(CallContext& ctx, const NoArgs& args);
CommandResult<DriveSummary> drive_summary(CallContext& ctx, const DriveSummaryArgs& args);
CommandResult<std::string> drive_folder_name(CallContext& ctx, const NoArgs& args);
CommandResult<Null> drive_upload(CallContext& ctx, const DriveUploadArgs& args);
CommandResult<Null> drive_cancel_upload(CallContext& ctx, const NoArgs& args);
CommandResult<std::vector<HistoryEntry>> drive_history(CallContext& ctx, const NoArgs& args);

extern const CommandGroup kDriveCommands;

}  // namespace marlun::app
