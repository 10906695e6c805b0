/*
 * Runs culling over a folder scope and looks after the model pack those runs load. The engine and
 * pack work goes through CullServices, taken from the application or, when none is set there, from
 * a standard set built for the call. The shared Cull state holds two flags, each held by a
 * FlagGuard for the length of a command: a run takes busy, an install takes pack_busy, a removal
 * takes both. Settings live in the library's database and are range-checked before they are
 * written.
 */
#include "app/commands/cull/cull_commands.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "app/commands/cull/cull_helper_engine.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/state.hpp"
#include "core/base/diag.hpp"
#include "core/database/cull_store.hpp"
#include "core/database/folders.hpp"
#include "cull/ml/installed_pack.hpp"
#include "cull/pack/download.hpp"
#include "cull/pack/files.hpp"
#include "cull/pack/manifest.hpp"
#include "cull/pack/remove.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

// Every use of the pack under `file`'s manifest, the helper's included.
void use_manifest(CullServices& cull, const fs::path& file, std::shared_ptr<const cull::ml::ModelsManifest> manifest) {
  // Each callback holds its own share of the manifest, so it stays alive as long as any copy of
  // the services does.
  cull.pack_state = [manifest](const fs::path& folder) { return cull::pack::read_cull_pack_state(folder, *manifest); };
  cull.load_models = [manifest](Workers& workers, const fs::path& folder) {
    return cull::load_installed_models(workers, folder, *manifest);
  };
  cull.remove_pack = [manifest](const fs::path& folder) { return cull::pack::remove_cull_pack(folder, *manifest); };
  // The sources and options are copied at this moment. A store address set on the services later
  // would not reach this callback, so it has to be set before use_manifest is called.
  cull.install_pack = [manifest, sources = cull.pack_sources, options = cull.install_options](
                          const fs::path& folder, const std::atomic<bool>& cancel,
                          const cull::pack::ProgressFn& progress) -> std::expected<void, cull::CullError> {
    if (!sources.store_base) return std::unexpected(cull::CullError::network("no model pack address is set"));
    return cull::pack::install_cull_pack_direct(*sources.store_base, folder, *manifest, cancel, progress, options);
  };
  // The helper cannot share the manifest in memory, so it is told the file and reads it itself.
  cull.start_helper = [file](Workers& workers, const fs::path& helper, const fs::path& pack_folder,
                             std::uint64_t threads) {
    return start_helper_engine_with(workers, helper, pack_folder, threads, {"--manifest", file.string()});
  };
}

}  // namespace

std::expected<void, std::string> install_cull_services(Services& services, bool test_settings) {
  if (services.cull) return {};
  // Built aside and published only at the end: when the manifest cannot be read, the services are
  // left without a cull set rather than with half of one.
  auto cull = std::make_shared<CullServices>(standard_cull_services());
  if (test_settings) {
    if (const char* store = test_setting("MARLUN_CULL_PACK_STORE")) cull->pack_sources.store_base = store;
    if (const char* file = test_setting("MARLUN_CULL_PACK_MANIFEST")) {
      auto manifest = cull::ml::read_models_manifest_file(file);
      if (!manifest) return std::unexpected(fmt::format("MARLUN_CULL_PACK_MANIFEST: {}", manifest.error()));
      // Made absolute because the path is kept and passed to the helper later, when a relative one
      // would depend on the working directory.
      const fs::path path = fs::absolute(file);
      use_manifest(*cull, path, std::make_shared<const cull::ml::ModelsManifest>(std::move(*manifest)));
    }
  }
  services.cull = std::move(cull);
  return {};
}

namespace {

// A flag taken by one exchange and given back when the job that took it ends.
class FlagGuard {
 public:
  // exchange returns the old value: false means the flag was free and is now held here, true means
  // another guard has it and it simply stays true.
  explicit FlagGuard(std::atomic<bool>& flag) : flag_(&flag), held_(!flag.exchange(true)) {}
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  ~FlagGuard() {
    // Only the holder gives the flag back; a refused guard doing so would let a third caller in
    // beside the real holder. The release order makes the finished job's writes visible to whoever
    // takes the flag next.
    if (held_) flag_->store(false, std::memory_order_release);
  }
  bool held() const { return held_; }

 private:
  std::atomic<bool>* flag_;
  bool held_;
};

CommandResult<Cull*> cull_state(CallContext& ctx) {
  Cull* cull = ctx.app().states().try_get<Cull>();
  if (cull == nullptr) return refuse(state_not_managed("cull", ctx.command()));
  return cull;
}

// The result refers either to the application's services or to the caller's `fallback`, so
// `fallback` has to live as long as the reference is used.
const CullServices& services_of(CallContext& ctx, CullServices& fallback) {
  if (ctx.services().cull) return *ctx.services().cull;
  fallback = standard_cull_services();
  return fallback;
}

// The pack lies under the application's data folder, not in a library, which is why the pack
// commands ask for the state but no session.
fs::path pack_folder_of(const AppState& state) { return state.data_dir / cull::pack::kPackFolderName; }

CullPackStatus status_reply(const cull::pack::CullPackState& s) {
  // Filled by position: the order must match the fields of CullPackStatus. The three byte counts
  // share a type, so swapping them would still compile.
  return CullPackStatus{s.pack, s.supported, s.ready, s.missing, s.download_bytes, s.disk_bytes, s.installed_bytes};
}

}  // namespace

CommandResult<CullRunSummary> cull_start(CallContext& ctx, const CullStartArgs& args) {
  AppState* state = TRY(ctx.state());
  SessionHandle session = TRY(ctx.session());
  Cull* cull = TRY(cull_state(ctx));
  // Taken before the engine loads the models, so a removal cannot delete the pack beneath it, and
  // given back on every return below.
  FlagGuard busy(cull->busy);
  if (!busy.held()) return refuse("cull-busy");
  // Cleared only once the flag is held; otherwise a refused second start would wipe out a cancel
  // meant for the running one.
  cull->cancel.store(false);

  CullServices fallback;
  const CullServices& services = services_of(ctx, fallback);
  Application& app = ctx.app();
  auto items = list_folder_items_for_cull(session->db(), args.folder_id, args.sub_dir, args.recursive);
  if (!items) return refuse(cull_error_to_code(items.error().display()));
  // Four threads unless the caller names a number; the same value goes to the engine's start and
  // to the run.
  const std::uint64_t threads = args.threads.value_or(4);
  auto engine = start_cull_engine(app, services, pack_folder_of(*state), threads);
  if (!engine) return refuse(cull_error_to_code(engine.error()));

  CullRunHooks hooks;
  // The run should go on only while nobody has cancelled and its library is still the open one, so
  // switching libraries ends it as well.
  hooks.keep_going = [&app, &session, cull] { return !cull->cancel.load() && is_open_library(app, session); };
  // The hooks refer to locals of this call, which holds because run_cull_job returns its summary
  // before they go out of scope.
  hooks.progress = [&app, &session](std::uint64_t done, std::uint64_t total) {
    if (is_open_library(app, session)) (void)emit<CullEvents, "cull-progress">(app, {done, total});
  };
  hooks.now = ctx.services().clock;
  auto summary = run_cull_job(session->db(), *items, **engine, threads, hooks);
  // The engine ends, its helper terminated and waited for, before the run
  // gives the flag back: the next run or a removal of the pack never meets
  // this run's helper still holding the models.
  engine->reset();
  if (!summary) return refuse(cull_error_to_code(summary.error()));
  return *summary;
}

// Takes neither flag, so results can be asked for while a run or an install is going on.
CommandResult<CullResults> cull_results(CallContext& ctx, const CullResultsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(build_cull_results(session->db(), args.folder_id, args.sub_dir, args.recursive, args.settings));
}

CommandResult<cull::CullSettings> cull_get_settings(CallContext& ctx, const CullGetSettingsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return load_cull_settings(session->db(), args.folder_id);
}

CommandResult<Null> cull_set_settings(CallContext& ctx, const CullSetSettingsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // Stored settings are read back by every later run and result: nothing out of their meaning goes in.
  if (auto wrong = cull::settings_out_of_range(args.settings))
    return refuse(CoreError::invalid_argument("settings: " + *wrong).display());
  // A given folder must exist before anything is stored under its key. Without a folder id this
  // check is skipped and the key is built from the empty id.
  if (args.folder_id) TRY_VOID(require_folder(session->db(), *args.folder_id));
  TRY(set_cull_settings_json(session->db(), cull_settings_key(args.folder_id),
                             cull::write_cull_settings(args.settings)));
  return Null{};
}

namespace {

// Logged in full, a cancel aside; the page gets the code and, where its
// message cannot say it, the reason.
std::string log_cull_error(const cull::CullError& e) {
  if (e.kind() != cull::CullError::Kind::Cancelled) diag::warn("cull:", fmt::format("pack: {}", e.display()));
  return cull_refusal(cull::cull_error_code(e), e.display());
}

}  // namespace

CommandResult<CullPackStatus> cull_pack_status(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(ctx.state());
  CullServices fallback;
  // pack_state is called without a test, unlike install_pack and remove_pack, so every set of
  // services has to supply it.
  auto s = services_of(ctx, fallback).pack_state(pack_folder_of(*state));
  if (!s) return refuse(log_cull_error(s.error()));
  return status_reply(*s);
}

CommandResult<CullPackStatus> cull_pack_install(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(ctx.state());
  Cull* cull = TRY(cull_state(ctx));
  FlagGuard busy(cull->pack_busy);
  if (!busy.held()) return refuse("cull-pack-busy");
  // Cleared after the flag is taken, so that a refused install leaves the running one's cancel
  // alone.
  cull->pack_cancel.store(false, std::memory_order_relaxed);

  CullServices fallback;
  const CullServices& services = services_of(ctx, fallback);
  Application& app = ctx.app();
  const auto clock = ctx.services().clock;
  // The first report always goes out.
  std::mutex last_mutex;
  auto last = clock() - std::chrono::seconds(1);
  auto progress = [&](const cull::pack::PackProgress& p) {
    // The lock covers the emit too, so events leave in the order their reports were let through,
    // even if the installer reports from several threads.
    std::lock_guard lock(last_mutex);
    const auto now = clock();
    // A clock reading at or before the last one counts as no time passed, rather than as a
    // negative span.
    const auto since = now > last ? now - last : std::chrono::steady_clock::duration::zero();
    // At most one report per 250 ms: after one at 0 ms, one at 100 ms is dropped and one at 260 ms
    // goes out. A report with done equal to total always passes, so the end of a file is not lost.
    if (since < std::chrono::milliseconds(250) && p.done != p.total) return;
    last = clock();
    (void)emit<CullEvents, "cull-pack-progress">(app, {p.file, p.done, p.total});
  };
  const fs::path folder = pack_folder_of(*state);
  // A set of services without its own installer falls back to the one working from the configured
  // sources.
  auto installed = services.install_pack
                       ? services.install_pack(folder, cull->pack_cancel, progress)
                       : cull::pack::install_configured_cull_pack(services.pack_sources, folder, cull->pack_cancel,
                                                                  progress, services.install_options);
  if (!installed) {
    // A cancel is the user's own doing and gets a plain code, without passing through the log.
    if (installed.error().kind() == cull::CullError::Kind::Cancelled) return refuse("cancelled");
    return refuse(log_cull_error(installed.error()));
  }
  // The state is read again after the install, so the reply describes what is in the folder now.
  auto s = services.pack_state(folder);
  if (!s) return refuse(log_cull_error(s.error()));
  return status_reply(*s);
}

CommandResult<std::uint64_t> cull_pack_remove(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(ctx.state());
  Cull* cull = TRY(cull_state(ctx));
  // Both flags are needed, since an install writes the folder and a run reads it. Taking a flag
  // never waits, so the order cannot deadlock, and if busy is refused, the pack flag is given back
  // on return.
  FlagGuard pack_busy(cull->pack_busy);
  if (!pack_busy.held()) return refuse("cull-pack-busy");
  FlagGuard busy(cull->busy);
  if (!busy.held()) return refuse("cull-busy");
  CullServices fallback;
  const CullServices& services = services_of(ctx, fallback);
  const fs::path folder = pack_folder_of(*state);
  auto freed = services.remove_pack ? services.remove_pack(folder) : cull::pack::remove_cull_pack(folder);
  if (!freed) return refuse(log_cull_error(freed.error()));
  return *freed;
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// cull_start and cull_pack_install do all their work inside the command body, so each occupies its
// pool thread until it finishes.
constexpr CommandUnit kCullUnits[] = {
    COMMAND(cull_get_settings, Body::BlockingPool, Lib::Ignored),
    COMMAND(cull_pack_install, Body::BlockingPool, Lib::Ignored),
    COMMAND(cull_pack_remove, Body::BlockingPool, Lib::Ignored),
    COMMAND(cull_pack_status, Body::BlockingPool, Lib::Ignored),
    COMMAND(cull_results, Body::BlockingPool, Lib::Ignored),
    COMMAND(cull_set_settings, Body::BlockingPool, Lib::Checked),
    COMMAND(cull_start, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kCullCommands{CommandOwner::Cull, kCullUnits};

}  // namespace marlun::app
