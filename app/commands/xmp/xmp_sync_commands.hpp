#pragma once
// Reading the XMP of one source folder into the library on the user's request.

#include <cstdint>

#include "app/runtime/command.hpp"
#include "core/json/codec.hpp"
#include "core/xmp/xmp_sync.hpp"

namespace marlun::app {

struct SyncXmpFolderArgs {
  std::int64_t folder_id = 0;
};
constexpr auto json_record(const SyncXmpFolderArgs*) {
  return json::record<SyncXmpFolderArgs>("struct SyncXmpFolderArgs",
                                         json::field<&SyncXmpFolderArgs::folder_id>("folderId"));
}

// Under the library's scan lock; "library-changed" after every success.
CommandResult<XmpSyncStats> sync_xmp_folder(CallContext& ctx, const SyncXmpFolderArgs& args);

extern const CommandGroup kXmpSyncCommands;

}  // namespace marlun::app
