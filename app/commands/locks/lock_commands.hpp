#pragma once
// The application lock's password commands and the password locks of
// virtual folders. Password checks of one kind run one at a time, each
// wrong one followed by a pause under the same mutex.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/app_lock.hpp"
#include "app/runtime/command.hpp"
#include "core/database/folder_locks.hpp"
#include "core/json/codec.hpp"

namespace marlun {

constexpr auto json_record(const FolderLockRow*) {
  using R = FolderLockRow;
  return json::record<R>("struct FolderLockRow", json::field<&R::vfolder_id>("vfolderId"),
                         json::field<&R::hint>("hint"), json::field<&R::unlocked>("unlocked"));
}

}  // namespace marlun

namespace marlun::app {

struct AppPasswordArgs {
  std::string password;
};
constexpr auto json_record(const AppPasswordArgs*) {
  return json::record<AppPasswordArgs>("struct AppPasswordArgs", json::field<&AppPasswordArgs::password>("password"));
}

struct AppLockEnableArgs {
  std::string password;
  std::string hint;
};
constexpr auto json_record(const AppLockEnableArgs*) {
  using R = AppLockEnableArgs;
  return json::record<R>("struct AppLockEnableArgs", json::field<&R::password>("password"),
                         json::field<&R::hint>("hint"));
}

struct AppLockChangeArgs {
  std::string old;
  std::string password;
  std::string hint;
};
constexpr auto json_record(const AppLockChangeArgs*) {
  using R = AppLockChangeArgs;
  return json::record<R>("struct AppLockChangeArgs", json::field<&R::old>("old"), json::field<&R::password>("password"),
                         json::field<&R::hint>("hint"));
}

struct VfolderLockSetArgs {
  std::int64_t id = 0;
  std::string password;
  std::string hint;
  std::optional<std::string> old;  // the current password when changing
};
constexpr auto json_record(const VfolderLockSetArgs*) {
  using R = VfolderLockSetArgs;
  return json::record<R>("struct VfolderLockSetArgs", json::field<&R::id>("id"), json::field<&R::password>("password"),
                         json::field<&R::hint>("hint"), json::field<&R::old>("old"));
}

struct VfolderPasswordArgs {
  std::int64_t id = 0;
  std::string password;
};
constexpr auto json_record(const VfolderPasswordArgs*) {
  using R = VfolderPasswordArgs;
  return json::record<R>("struct VfolderPasswordArgs", json::field<&R::id>("id"),
                         json::field<&R::password>("password"));
}

struct VfolderIdArgs {
  std::int64_t id = 0;
};
constexpr auto json_record(const VfolderIdArgs*) {
  return json::record<VfolderIdArgs>("struct VfolderIdArgs", json::field<&VfolderIdArgs::id>("id"));
}

// A successful unlock shows the hidden windows again and sends
// "library-changed", also when nothing was locked.
CommandResult<AppLockStatus> app_unlock(CallContext& ctx, const AppPasswordArgs& args);
CommandResult<AppLockStatus> app_lock_enable(CallContext& ctx, const AppLockEnableArgs& args);
CommandResult<AppLockStatus> app_lock_change(CallContext& ctx, const AppLockChangeArgs& args);
CommandResult<AppLockStatus> app_lock_disable(CallContext& ctx, const AppPasswordArgs& args);

// The open library's locks, by folder id; never a hash.
CommandResult<std::vector<FolderLockRow>> vfolder_locks(CallContext& ctx, const NoArgs&);
// A new lock (no `old`), or a new password and hint for an existing one
// (`old` the current password); the lock is closed afterwards either way.
// Setting and removing are refused inside a closed lock ("folderLocked").
CommandResult<Null> vfolder_lock_set(CallContext& ctx, const VfolderLockSetArgs& args);
CommandResult<Null> vfolder_lock_remove(CallContext& ctx, const VfolderPasswordArgs& args);
CommandResult<Null> vfolder_unlock(CallContext& ctx, const VfolderPasswordArgs& args);
// Closes the folder's lock again; a folder without one is left as it is.
CommandResult<Null> vfolder_lock_now(CallContext& ctx, const VfolderIdArgs& args);

extern const CommandGroup kLockCommands;

}  // namespace marlun::app
