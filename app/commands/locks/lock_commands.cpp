#include "app/commands/locks/lock_commands.hpp"

#include <fmt/format.h>

#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"
#include "core/editing/vfolders.hpp"

namespace marlun::app {

namespace {

using StoreOp = std::function<std::expected<void, LockError>(AppLock&, const LockCrypto&)>;

// One store operation under the app-lock mutex, with the pause after a wrong
// password still under it.
CommandResult<void> run_app_lock_job(CallContext& ctx, const StoreOp& op) {
  LockGuards& guards = lock_guards(ctx.app());
  std::expected<void, LockError> done;
  {
    std::lock_guard hold(guards.app_mutex);
    AppLock* lock = ctx.app().states().try_get<AppLock>();
    if (lock == nullptr) return refuse(state_not_managed("lock", ctx.command()));
    done = op(*lock, guards.crypto);
    if (!done && done.error() == LockError::Wrong) guards.sleep(kWrongPasswordPause);
  }
  if (!done) return refuse(std::string(lock_error_text(done.error())));
  return {};
}

std::unexpected<Refusal> refuse_lock(LockError e) { return refuse(std::string(lock_error_text(e))); }

// The folder's stored hash against `password`: "notOn" without a lock,
// "wrong" after the pause when it does not match. Runs under the folder mutex.
CommandResult<void> check_vfolder_password(LockGuards& guards, LibrarySession& session, std::int64_t id,
                                           std::string_view password) {
  auto stored = get_folder_lock_hash(session.db(), id);
  if (!stored) return refuse(stored.error());
  if (!*stored) return refuse_lock(LockError::NotOn);
  if (guards.crypto.verify(**stored, password)) return {};
  guards.sleep(kWrongPasswordPause);
  return refuse_lock(LockError::Wrong);
}

// A lock inside a closed one is changed only once that one is open: a new
// lock there, set without its password, would shut its owner out of their
// own folder.
CommandResult<void> refuse_inside_closed_lock(LibrarySession& session, std::int64_t id) {
  auto guarded = session.db().read([&](db::Connection& c) { return vfolder_lock_applies(c, id, false, false); });
  if (!guarded) return refuse(guarded.error());
  if (*guarded) return refuse(CoreError::invalid_argument(std::string(kFolderLockedText)));
  return {};
}

// The body under the folder mutex, then "library-changed" once it is
// released. The body works on the one session taken here: a library opened
// meanwhile is not the one the password was checked against.
CommandResult<Null> run_folder_lock_job(CallContext& ctx,
                                        const std::function<CommandResult<void>(LockGuards&, LibrarySession&)>& body) {
  LockGuards& guards = lock_guards(ctx.app());
  CommandResult<void> done;
  {
    std::lock_guard hold(guards.folder_mutex);
    SessionHandle session = TRY(ctx.session());
    done = body(guards, *session);
  }
  if (!done) return std::unexpected(std::move(done.error()));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return Null{};
}

}  // namespace

CommandResult<AppLockStatus> app_unlock(CallContext& ctx, const AppPasswordArgs& args) {
  TRY_VOID(run_app_lock_job(
      ctx, [&](AppLock& lock, const LockCrypto& crypto) { return unlock_app_lock(lock, args.password, crypto); }));
  apply_app_lock_change(ctx.app(), false);
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return read_app_lock_status(ctx.app());
}

CommandResult<AppLockStatus> app_lock_enable(CallContext& ctx, const AppLockEnableArgs& args) {
  TRY_VOID(run_app_lock_job(ctx, [&](AppLock& lock, const LockCrypto& crypto) {
    return enable_app_lock(lock, args.password, args.hint, crypto);
  }));
  return read_app_lock_status(ctx.app());
}

CommandResult<AppLockStatus> app_lock_change(CallContext& ctx, const AppLockChangeArgs& args) {
  TRY_VOID(run_app_lock_job(ctx, [&](AppLock& lock, const LockCrypto& crypto) {
    return change_app_lock(lock, args.old, args.password, args.hint, crypto);
  }));
  return read_app_lock_status(ctx.app());
}

CommandResult<AppLockStatus> app_lock_disable(CallContext& ctx, const AppPasswordArgs& args) {
  TRY_VOID(run_app_lock_job(
      ctx, [&](AppLock& lock, const LockCrypto& crypto) { return disable_app_lock(lock, args.password, crypto); }));
  return read_app_lock_status(ctx.app());
}

CommandResult<std::vector<FolderLockRow>> vfolder_locks(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return TRY(list_folder_locks(session->db()));
}

CommandResult<Null> vfolder_lock_set(CallContext& ctx, const VfolderLockSetArgs& args) {
  return run_folder_lock_job(ctx, [&](LockGuards& guards, LibrarySession& session) -> CommandResult<void> {
    TRY_VOID(refuse_inside_closed_lock(session, args.id));
    auto stored = get_folder_lock_hash(session.db(), args.id);
    if (!stored) return refuse(stored.error());
    const bool has_lock = stored->has_value();
    if (!args.old && has_lock) return refuse_lock(LockError::AlreadyOn);
    if (args.old && !has_lock) return refuse_lock(LockError::NotOn);
    if (args.old) TRY_VOID(check_vfolder_password(guards, session, args.id, *args.old));
    auto hash = hash_new_password(guards.crypto, args.password);
    if (!hash) return refuse_lock(hash.error());
    TRY_VOID(set_folder_lock(session.db(), args.id, *hash, args.hint));
    return {};
  });
}

CommandResult<Null> vfolder_lock_remove(CallContext& ctx, const VfolderPasswordArgs& args) {
  return run_folder_lock_job(ctx, [&](LockGuards& guards, LibrarySession& session) -> CommandResult<void> {
    TRY_VOID(refuse_inside_closed_lock(session, args.id));
    TRY_VOID(check_vfolder_password(guards, session, args.id, args.password));
    TRY_VOID(delete_folder_lock(session.db(), args.id));
    return {};
  });
}

CommandResult<Null> vfolder_unlock(CallContext& ctx, const VfolderPasswordArgs& args) {
  return run_folder_lock_job(ctx, [&](LockGuards& guards, LibrarySession& session) -> CommandResult<void> {
    TRY_VOID(check_vfolder_password(guards, session, args.id, args.password));
    TRY_VOID(set_folder_unlocked(session.db(), args.id, true));
    return {};
  });
}

// A folder that is not there is "not found", one without a lock "notOn" as
// for its other lock commands; neither tells the pages of a change.
CommandResult<Null> vfolder_lock_now(CallContext& ctx, const VfolderIdArgs& args) {
  SessionHandle session = TRY(ctx.session());
  auto exists = session->db().read([&](db::Connection& c) -> Result<bool> {
    return TRY(c.query_scalar<std::int64_t>("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)", args.id)) != 0;
  });
  if (!exists) return refuse(exists.error());
  if (!*exists) return refuse(CoreError::not_found(fmt::format("vfolder {}", args.id)));
  auto stored = get_folder_lock_hash(session->db(), args.id);
  if (!stored) return refuse(stored.error());
  if (!*stored) return refuse_lock(LockError::NotOn);
  // A lock already closed changes nothing the pages show.
  if (!session->db().folder_lock_open(args.id, **stored)) return Null{};
  TRY_VOID(set_folder_unlocked(session->db(), args.id, false));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return Null{};
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kLockUnits[] = {
    COMMAND(app_lock_change, Body::BlockingPool, Lib::Ignored),
    COMMAND(app_lock_disable, Body::BlockingPool, Lib::Ignored),
    COMMAND(app_lock_enable, Body::BlockingPool, Lib::Ignored),
    COMMAND(app_unlock, Body::BlockingPool, Lib::Ignored, Callers::Main, LockGate::Passes),
    COMMAND(vfolder_lock_now, Body::BlockingPool, Lib::Ignored),
    COMMAND(vfolder_lock_remove, Body::BlockingPool, Lib::Ignored),
    COMMAND(vfolder_lock_set, Body::BlockingPool, Lib::Ignored),
    COMMAND(vfolder_locks, Body::BlockingPool, Lib::Ignored),
    COMMAND(vfolder_unlock, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

const CommandGroup kLockCommands{CommandOwner::Locks, kLockUnits};

}  // namespace marlun::app
