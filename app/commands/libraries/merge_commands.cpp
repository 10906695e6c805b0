/*
 * Runs two kinds of transfer between library files through hooks in the services, which
 * install_merging fills. A merge into the open library runs as a background job:
 * start_library_merge raises a flag, run_library_merge does the work, reports progress by events,
 * lowers the flag and sends the result as "merge-done". A copy into a registered library runs
 * within the call and returns its report, with a second flag keeping out a parallel copy. Both
 * flags live in the Merging state and are taken by an atomic exchange. The codec at the end reads
 * and writes the scope of such a copy as tagged JSON.
 */
#include "app/commands/libraries/merge_commands.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "app/commands/libraries/library_events.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/library_registry.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/merge/library_merge.hpp"
#include "core/merge/merge_source.hpp"
#include "core/merge/subset_export.hpp"
#include "core/paths/paths.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

// A hook that is already set stays as it is, so a caller can put in its own before this runs. The
// lambdas hold `workers` by reference, so it must outlive the hooks.
void install_merging(Services& services, Workers& workers) {
  if (!services.merging.merge_library_into)
    services.merging.merge_library_into = [&workers](LibraryDb& db, const fs::path& other,
                                                     const MergeProgress& progress) {
      return marlun::merge_library_reporting(workers, db, other, progress);
    };
  // `volumes` is copied when the hook is installed, so a provider put into the services later does
  // not reach it. Without one, the call falls back to a Linux provider built on first use and kept
  // for the process.
  if (!services.merging.copy_library_subset)
    services.merging.copy_library_subset = [&workers, volumes = services.volumes](
                                               LibraryDb& db, const fs::path& target, const OtherLibraryScope& scope,
                                               const fs::path& temp_copy) -> Result<MergeReport> {
      static const platform::LinuxVolumeProvider system_volumes;
      return marlun::copy_library_subset(workers, db, target, scope, temp_copy, volumes ? *volumes : system_volumes);
    };
}

Result<MergePreview> preview_library_merge(LibraryDb& open_db, const fs::path& other) {
  // The refusals happen while the source opens, so a file that fails them returns here before
  // anything is counted.
  MergeSource source = TRY(open_merge_source(open_db, other));
  MergePreview p;
  p.folders = TRY(count_table_rows(source.conn, "folders"));
  p.vfolders = TRY(count_table_rows(source.conn, "vfolders"));
  p.items = TRY(count_table_rows(source.conn, "items"));
  return p;
}

void emit_merge_progress(Application& app, std::uint64_t& last, std::uint64_t done, std::uint64_t total) {
  // The final count skips the step test, so the end is reported even when it lies less than a step
  // after the last event.
  if (done != total) {
    // With a total of 1000 the step is 10: after an event at 10, counts 11 to 19 are silent and 20
    // is sent. With a total of 50 the division gives 0, so the step becomes 1.
    const std::uint64_t step = total / 100 == 0 ? 1 : total / 100;
    if (done < last + step) return;
  }
  last = done;
  (void)emit<LibraryEvents, "merge-progress">(app, {done, total});
}

// Without a report the counts are zero and the error list is empty. The values are given by
// position in the order MergeDone declares them; most are of one integer type, so a swapped pair
// would still compile.
MergeDone merge_done_payload(const std::optional<MergeReport>& report, const std::optional<std::string>& failed) {
  const MergeReport empty;
  const MergeReport& r = report ? *report : empty;
  std::optional<std::uint64_t> corrected;
  // A zero stays unset, which leaves the "corrected" key out of the JSON.
  if (r.corrected > 0) corrected = r.corrected;
  return MergeDone{corrected,
                   r.errors,
                   failed,
                   r.items_added,
                   r.items_merged,
                   r.smart_folders,
                   static_cast<std::uint64_t>(r.source_folders.size()),
                   r.tags,
                   r.vfolders};
}

void run_library_merge(Application& app, const SessionHandle& session, const fs::path& path) {
  // Whatever happens in the merge, the flag is cleared and "merge-done" sent:
  // the dialog waits for it, and a flag left set refuses every later merge.
  MergeDone done = merge_done_payload(std::nullopt, std::string("merge: stopped"));
  try {
    // The progress callback refers to this local, so it may be called only while the merge call
    // below is running.
    std::uint64_t last = 0;
    const auto merge = app.services().merging.merge_library_into;
    const MergeOutcome result =
        merge ? merge(session->db(), path,
                      [&](std::uint64_t d, std::uint64_t total) { emit_merge_progress(app, last, d, total); })
              : MergeOutcome{{}, CoreError::invalid_argument("merge is not available")};
    // The folders the merge reports are scanned only after it succeeded, in the same session that
    // it wrote to.
    if (!result.failed)
      for (std::int64_t id : result.report.source_folders) start_folder_scan(app, session, id);
    // A merge that returns a failure still hands on its report, so the counts and errors go out
    // beside the "failed" text.
    done = merge_done_payload(result.report,
                              result.failed ? std::optional<std::string>(result.failed->display()) : std::nullopt);
  } catch (const std::exception& e) {
    done = merge_done_payload(std::nullopt, std::string("merge: ") + e.what());
  } catch (...) {
    done = merge_done_payload(std::nullopt, std::string("merge: stopped"));
  }
  // The flag goes down before the event, so a page that starts another merge on "merge-done" is
  // not refused.
  if (Merging* merging = app.states().try_get<Merging>()) merging->merge_running.exchange(false);
  (void)emit<LibraryEvents, "merge-done">(app, done);
  (void)emit<RuntimeEvents, "library-changed">(app);
}

std::expected<void, std::string> start_library_merge(Application& app, const SessionHandle& session,
                                                     const fs::path& path) {
  Merging* merging = app.states().try_get<Merging>();
  if (merging == nullptr) return std::unexpected(state_not_managed("merging", "merge_library"));
  // The exchange sets the flag and returns its old value in one step, so of two calls at the same
  // moment only one gets past.
  if (merging->merge_running.exchange(true)) return std::unexpected(std::string("a merge is already running"));
  auto spawned = app.jobs().spawn("merge-library",
                                  [&app, session, path](std::stop_token) { run_library_merge(app, session, path); });
  if (!spawned) {
    // The job's body, which normally clears the flag, will not run when the spawn failed.
    merging->merge_running.exchange(false);
    return std::unexpected("thread: " + spawned.error());
  }
  return {};
}

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp replaces the six X's in place, so the template must be a writable string and
  // afterwards holds the real path.
  std::string templ = (base / (std::string(prefix) + "XXXXXX")).native();
  if (::mkdtemp(templ.data()) == nullptr) return fail(CoreError::io_last());
  return PrivateTempDir(fs::path(templ));
}

PrivateTempDir::~PrivateTempDir() {
  // An empty path marks a value that was moved from; the folder then belongs to the value it moved
  // into.
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::expected<MergeReport, std::string> add_to_registered_library(Application& app, const fs::path& target,
                                                                  const OtherLibraryScope& scope) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(std::string(kLibraryNotOpen));
  // This one handle serves the whole call, so the check against the open library and the copy
  // itself use the same session.
  SessionHandle session = state->session();
  std::optional<fs::path> entry_path;
  {
    // The lock covers only the registry lookup and is released before the copy, which may take
    // long. From here on the registry's spelling of the path is used, not the caller's.
    std::lock_guard lock(state->registry_lock);
    for (const auto& e : load_library_registry(state->data_dir).libraries)
      if (paths_equal(e.path.native(), target.native())) {
        entry_path = e.path;
        break;
      }
  }
  // This check comes first, so an open library that is not registered gives "library not found",
  // not "same library".
  if (!entry_path) return std::unexpected(std::string("library not found"));
  if (paths_equal(entry_path->native(), session->path().native())) return std::unexpected(std::string("same library"));
  const auto subset = app.services().merging.copy_library_subset;
  if (!subset) return std::unexpected(CoreError::invalid_argument("library copy is not available").display());
  // The copy holds the whole open library, lock hashes included: it lives in
  // a folder only this user can enter, and goes with it.
  auto dir = PrivateTempDir::create("marlun-quarn-export-");
  if (!dir) return std::unexpected(dir.error().display());
  Merging* merging = app.states().try_get<Merging>();
  // The counter tells apart copies named in the same millisecond of one process; it is 0 when the
  // Merging state is not managed.
  const std::uint64_t n = merging != nullptr ? merging->copies.fetch_add(1) : 0;
  const fs::path copy =
      dir->path() / fmt::format("marlun-quarn-export-{}-{}-{}.sqlite", ::getpid(), system_unix_ms(), n);
  // `dir` must stay alive until this call returns, since its destructor removes the copy, on the
  // error path too.
  auto report = subset(session->db(), *entry_path, scope, copy);
  if (!report) return std::unexpected(report.error().display());
  return std::move(*report);
}

std::expected<MergeReport, std::string> add_alone_to_other_library(Application& app, const fs::path& target,
                                                                   const OtherLibraryScope& scope) {
  Merging* merging = app.states().try_get<Merging>();
  if (merging == nullptr) return std::unexpected(state_not_managed("merging", "add_to_other_library"));
  if (merging->copy_running.exchange(true)) return std::unexpected(std::string("already running"));
  // Clears the flag on return and when the copy throws. It is built only after the exchange has
  // succeeded, so a refused call does not clear the flag of the run in progress.
  struct Clear {
    std::atomic<bool>& running;
    ~Clear() { running.exchange(false); }
  } clear{merging->copy_running};
  return add_to_registered_library(app, target, scope);
}

// ---- Commands ----

CommandResult<MergePreview> merge_library_preview(CallContext& ctx, const MergeLibraryPreviewArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(preview_library_merge(session->db(), args.path));
}

// The reply means only that the job has started; the merge's own outcome comes later with
// "merge-done".
CommandResult<Null> merge_library(CallContext& ctx, const MergeLibraryArgs& args) {
  SessionHandle session = TRY(ctx.session());
  TRY_VOID(start_library_merge(ctx.app(), session, args.path));
  return Null{};
}

// Unlike merge_library, this replies once the copy is finished, with the source folders given as a
// count.
CommandResult<OtherLibraryReport> add_to_other_library(CallContext& ctx, const AddToOtherLibraryArgs& args) {
  const MergeReport report = TRY(add_alone_to_other_library(ctx.app(), args.target, args.scope));
  return OtherLibraryReport{report.items_added,
                            report.items_merged,
                            report.vfolders,
                            report.tags,
                            static_cast<std::uint64_t>(report.source_folders.size()),
                            report.errors};
}

}  // namespace marlun::app

// ---- The scope of a copy into another library ----

namespace {

using marlun::app::OtherLibraryScope;

constexpr std::string_view kScopeTag = "kind";
// The order must match OtherLibraryScope::Kind: reading casts the index found here to the enum,
// and writing uses the enum as the index.
constexpr std::string_view kScopeKinds[] = {"vFolder", "tagGroups", "items"};
constexpr auto kVFolderScope = marlun::json::record<OtherLibraryScope>(
    "struct variant OtherLibraryScope::VFolder", marlun::json::field<&OtherLibraryScope::id>("id"));
constexpr auto kIdsScope = marlun::json::record<OtherLibraryScope>("struct variant OtherLibraryScope::Ids",
                                                                   marlun::json::field<&OtherLibraryScope::ids>("ids"));

}  // namespace

marlun::json::Decoded<OtherLibraryScope> marlun::json::Codec<OtherLibraryScope>::read(const Value& v,
                                                                                      const Source& src) {
  auto kind = read_internal_tag(v, src, kScopeTag, kScopeKinds, "internally tagged enum OtherLibraryScope");
  if (!kind) return std::unexpected(std::move(kind.error()));
  app::OtherLibraryScope scope;
  scope.kind = static_cast<app::OtherLibraryScope::Kind>(*kind);
  // Everything but the kind was set aside until the kind was known.
  const Source aside = src.set_aside();
  // Index 0, "vFolder", takes "id"; the other two share "ids". So {"kind": "items", "ids": [4, 7]}
  // gives index 2 and fills `ids`, while `id` keeps its default.
  auto r = *kind == 0 ? decode_fields(scope, kVFolderScope, v, aside, kScopeTag, 1)
                      : decode_fields(scope, kIdsScope, v, aside, kScopeTag, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return scope;
}

void marlun::json::Codec<OtherLibraryScope>::write(Writer& w, const app::OtherLibraryScope& scope) {
  w.begin_object();
  w.key(kScopeTag);
  w.value(kScopeKinds[static_cast<std::size_t>(scope.kind)]);
  write_members(w, scope.kind == app::OtherLibraryScope::Kind::VFolder ? kVFolderScope : kIdsScope, scope);
  w.end_object();
}

std::string marlun::json::Codec<OtherLibraryScope>::ts(TsTypes& t) {
  static constexpr int kIdentity = 0;
  return t.declare(
      "OtherLibraryScope", &kIdentity,
      [](TsTypes& types) {
        return ts_tagged_object(kScopeTag, kScopeKinds[0], ts_object(kVFolderScope, types)) + " | " +
               ts_tagged_object(kScopeTag, kScopeKinds[1], ts_object(kIdsScope, types)) + " | " +
               ts_tagged_object(kScopeTag, kScopeKinds[2], ts_object(kIdsScope, types));
      },
      TsTypes::Kind::Alias);
}
